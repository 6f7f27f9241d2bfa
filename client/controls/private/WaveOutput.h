// The sound output of SoundPlayer: short waves started, stopped and reported failed, whatever
// the system plays them with (WaveOutputQt.cpp: Qt Multimedia; WaveOutputWindows.cpp:
// PlaySound). Timing, muting and who may interrupt whom are SoundPlayer's.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class WaveOutput : public QObject {
    Q_OBJECT

public:
    explicit WaveOutput(QObject* parent = nullptr);
    ~WaveOutput() override;

    // Whether the machine has an audio output at all.
    bool HasDevice() const;
    // Makes the wave ready to play under its name; `bytes` are its RIFF/WAVE file.
    void Load(const QString& name, const QByteArray& bytes);
    // Stops whatever this output plays and starts the wave, returning at once. False when it
    // cannot sound (not loaded, refused).
    bool Play(const QString& name);
    void StopAll();

signals:
    // A wave that was started could not be played after all.
    void failed(const QString& name);

private:
    struct Waves;
    std::unique_ptr<Waves> waves_;
};
