#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

class WaveOutput;

// The program's short sounds: wave resources played by name through the system's sound output
// (WaveOutput.h), each loaded once. The output cannot say whether a sound is still audible
// (Qt's reports "playing" for ever without a device), so the player keeps its own clock from
// each wave's length: a sound counts as
// playing until its length has passed since it started, or until another one stopped it.
// Without an audio device everything is silent and nothing waits.
class SoundPlayer : public QObject {
    Q_OBJECT

public:
    // The waves the windows and controls play; loaded when the player is first asked to play,
    // measure or stop, not when it is made: the settings make it before the first window shows,
    // and the sound system must not hold that window up.
    static const QStringList& KnownWaves();

    explicit SoundPlayer(QObject* parent = nullptr);
    ~SoundPlayer() override;

    // The program's one player, made on first use and owned by the application object.
    static SoundPlayer& Instance();

    // Stops whatever plays, starts the wave and returns at once.
    bool PlayAsync(const QString& name);
    // Starts the wave only when no other sound of this player is playing; returns at once.
    bool PlayIfIdle(const QString& name);
    // Stops whatever plays, plays the wave and returns when it has ended, at most its length
    // later. Meanwhile user input waits (paint and timers go on, so the pressed look shows).
    bool PlaySync(const QString& name);
    void StopAll();

    // By the player's own clock.
    bool IsPlaying() const;
    // Milliseconds until the sound playing now ends; 0 when none plays.
    int RemainingMs() const;
    // The wave's length in milliseconds, from its header; -1 for a missing or unreadable wave.
    int LengthMs(const QString& name);
    bool HasAudioDevice() {
        OpenDevice();
        return hasDevice_;
    }

    // Start-up holds the output back until its first window has painted itself: opening it
    // loads the sound system, which must not hold that picture up. Meanwhile sounds run by the
    // player's clock as always but are not heard; on release the one still playing by that
    // clock is started. A synchronous sound, or asking for the device, opens the output at
    // once even while it is held.
    void HoldOutput() { outputHeld_ = true; }
    void ReleaseOutput();

    // Muted (the player's setting), nothing plays and nothing waits: every call returns at once
    // and starts nothing.
    void SetMuted(bool muted);
    bool Muted() const { return muted_; }

signals:
    // A wave was started (also without a device, where it is started silently).
    void started(const QString& name);

private:
    struct Wave {
        bool playable = false;  // loaded into the output; never without a device
        int lengthMs = -1;
    };

    void OpenDevice();
    // Reads the wave's length; loads it into the output when that is open.
    Wave* Load(const QString& name);
    // Whether the wave sounds (the clock runs either way).
    bool Start(const QString& name, Wave& wave);

    WaveOutput* output_;
    QHash<QString, Wave> waves_;
    QElapsedTimer clock_;
    qint64 busyUntilMs_ = 0;
    bool deviceOpened_ = false;
    bool hasDevice_ = false;
    bool muted_ = false;
    bool outputHeld_ = false;
    QString heldWave_;  // the last one started while the output was held
};

// The length in milliseconds of a RIFF/WAVE file's sound data; -1 when the bytes are not a
// well-formed wave with a "fmt " chunk before its "data" chunk.
int WaveLengthMs(const QByteArray& bytes);
