// Between WaveOutputQt.cpp and the module it loads at the first sound (QtWaveModule.cpp): the
// wave output the module makes. Plain virtual calls and Qt's own types, so the module needs
// nothing from the program that loads it.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QtWaveBackend {
public:
    virtual ~QtWaveBackend() = default;

    virtual bool HasDevice() = 0;
    // Makes the wave at `source` ready to play under its name.
    virtual void Load(const QString& name, const QUrl& source) = 0;
    virtual bool Play(const QString& name) = 0;
    virtual void StopAll() = 0;
};

// The module's one entry point, found by the name below; `failed` hears of a wave that was
// started but could not be played after all.
using MakeQtWaveBackend = QtWaveBackend* (*)(std::function<void(const QString&)> failed);
inline constexpr char kMakeQtWaveBackendSymbol[] = "CorvelleMakeQtWaveBackend";
