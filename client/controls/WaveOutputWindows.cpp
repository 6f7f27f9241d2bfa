#include <windows.h>
// After windows.h.
#include <mmsystem.h>

#include <QHash>

#include "WaveOutput.h"

// PlaySound plays one sound of the program at a time, from the wave's bytes in memory, which
// stay here as long as the output.
struct WaveOutput::Waves {
    QHash<QString, QByteArray> bytes;
};

WaveOutput::WaveOutput(QObject* parent) : QObject(parent), waves_(std::make_unique<Waves>()) {}

WaveOutput::~WaveOutput() { StopAll(); }

bool WaveOutput::HasDevice() const { return ::waveOutGetNumDevs() > 0; }

void WaveOutput::Load(const QString& name, const QByteArray& bytes) {
    if (!waves_->bytes.contains(name)) waves_->bytes.insert(name, bytes);
}

// Always asynchronous: a synchronous sound is SoundPlayer's wait by its own clock, during which
// the windows still paint.
bool WaveOutput::Play(const QString& name) {
    const auto found = waves_->bytes.constFind(name);
    if (found == waves_->bytes.cend()) return false;
    const bool started = ::PlaySoundW(reinterpret_cast<LPCWSTR>(found->constData()), nullptr,
                                      SND_MEMORY | SND_ASYNC | SND_NODEFAULT) != FALSE;
    if (!started) emit failed(name);
    return started;
}

void WaveOutput::StopAll() { ::PlaySoundW(nullptr, nullptr, 0); }
