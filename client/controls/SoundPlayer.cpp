#include "SoundPlayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <utility>

#include "CorvelleResources.h"
#include "WaveOutput.h"

namespace {

quint32 ReadU32(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}

}  // namespace

int WaveLengthMs(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return -1;
    quint32 byteRate = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = ReadU32(bytes, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size()) return -1;
            byteRate = ReadU32(bytes, body + 8);
        } else if (id == "data") {
            if (byteRate == 0) return -1;
            // A truncated file plays only what it holds.
            const quint64 held = std::min<quint64>(size, static_cast<quint64>(bytes.size() - body));
            return static_cast<int>(held * 1000 / byteRate);
        }
        // Chunks are padded to an even size.
        at = body + static_cast<qsizetype>(size) + (size & 1);
        if (at < body) return -1;
    }
    return -1;
}

const QStringList& SoundPlayer::KnownWaves() {
    static const QStringList names{"WAVE_THUNK", "WAVE_HOLLOW", "WAVE_FOCUSBUTTON", "WAVE_BUTTONDOWN"};
    return names;
}

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent), output_(new WaveOutput(this)) { clock_.start(); }

namespace {

QByteArray ReadWave(const QString& name) {
    QFile file(ResourceWavePath(name));
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

void SoundPlayer::OpenDevice() {
    if (deviceOpened_) return;
    deviceOpened_ = true;
    hasDevice_ = output_->HasDevice();
    for (const QString& name : KnownWaves()) Load(name);
    if (!hasDevice_) return;
    // Waves measured while the output was held.
    for (auto wave = waves_.begin(); wave != waves_.end(); ++wave) {
        if (wave->lengthMs < 0 || wave->playable) continue;
        output_->Load(wave.key(), ReadWave(wave.key()));
        wave->playable = true;
    }
}

void SoundPlayer::ReleaseOutput() {
    if (!outputHeld_) return;
    outputHeld_ = false;
    const QString held = std::exchange(heldWave_, QString());
    if (held.isEmpty() || !IsPlaying()) return;
    OpenDevice();
    const Wave* wave = Load(held);
    if (wave && wave->playable) output_->Play(held);
}

SoundPlayer::~SoundPlayer() = default;

SoundPlayer& SoundPlayer::Instance() {
    static QPointer<SoundPlayer> instance;
    if (!instance) instance = new SoundPlayer(QCoreApplication::instance());
    return *instance;
}

void SoundPlayer::SetMuted(bool muted) {
    if (muted) StopAll();
    muted_ = muted;
}

SoundPlayer::Wave* SoundPlayer::Load(const QString& name) {
    if (!outputHeld_) OpenDevice();
    auto found = waves_.find(name);
    if (found == waves_.end()) {
        Wave wave;
        const QByteArray bytes = ReadWave(name);
        wave.lengthMs = WaveLengthMs(bytes);
        if (wave.lengthMs >= 0 && deviceOpened_ && hasDevice_) {
            output_->Load(name, bytes);
            wave.playable = true;
        }
        found = waves_.insert(name, wave);
    }
    return found->lengthMs < 0 ? nullptr : &*found;
}

bool SoundPlayer::Start(const QString& name, Wave& wave) {
    const bool sounding = wave.playable && output_->Play(name);
    if (outputHeld_ && !deviceOpened_) heldWave_ = name;
    busyUntilMs_ = clock_.elapsed() + wave.lengthMs;
    emit started(name);
    return sounding;
}

bool SoundPlayer::IsPlaying() const { return clock_.elapsed() < busyUntilMs_; }

int SoundPlayer::RemainingMs() const {
    return static_cast<int>(std::max<qint64>(0, busyUntilMs_ - clock_.elapsed()));
}

int SoundPlayer::LengthMs(const QString& name) {
    const Wave* wave = Load(name);
    return wave ? wave->lengthMs : -1;
}

void SoundPlayer::StopAll() {
    output_->StopAll();
    busyUntilMs_ = 0;
}

bool SoundPlayer::PlayAsync(const QString& name) {
    Wave* wave = muted_ ? nullptr : Load(name);
    if (!wave) return false;
    StopAll();
    Start(name, *wave);
    return true;
}

bool SoundPlayer::PlayIfIdle(const QString& name) {
    if (IsPlaying()) return false;
    Wave* wave = muted_ ? nullptr : Load(name);
    if (!wave) return false;
    Start(name, *wave);
    return true;
}

bool SoundPlayer::PlaySync(const QString& name) {
    if (muted_) return false;
    // Whether it sounds decides whether it waits, so the output opens now even if held.
    OpenDevice();
    Wave* wave = Load(name);
    if (!wave) return false;
    StopAll();
    if (!Start(name, *wave)) {
        // Nothing sounds, so there is nothing to wait for.
        busyUntilMs_ = 0;
        return true;
    }
    // The wait runs events: neither this player nor its output may outlive it unchecked.
    QPointer<SoundPlayer> self = this;
    QEventLoop loop;
    QTimer::singleShot(wave->lengthMs, &loop, &QEventLoop::quit);
    // The output's own "playing" ends when its data is handed over, not when it is heard, so
    // only the clock ends the wait; a wave that fails ends it at once.
    connect(output_, &WaveOutput::failed, &loop, [&loop, name](const QString& failed) {
        if (failed == name) loop.quit();
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    if (self) busyUntilMs_ = std::min(busyUntilMs_, clock_.elapsed());
    return true;
}
