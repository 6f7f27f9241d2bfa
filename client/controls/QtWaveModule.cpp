// The wave output on Qt Multimedia, as a module of its own: WaveOutputQt.cpp loads it when the
// first sound needs the output, so Qt Multimedia and the sound server's libraries behind it are
// neither loaded nor held in memory before then.
#include <QAudioDevice>
#include <QHash>
#include <QMediaDevices>
#include <QObject>
#include <QSoundEffect>

#include "QtWaveModule.h"

namespace {

class SoundEffects : public QtWaveBackend {
public:
    explicit SoundEffects(std::function<void(const QString&)> failed) : failed_(std::move(failed)) {}

    bool HasDevice() override { return !QMediaDevices::audioOutputs().isEmpty(); }

    // QSoundEffect reads the wave itself, from the resource's URL.
    void Load(const QString& name, const QUrl& source) override {
        if (effects_.contains(name)) return;
        auto* effect = new QSoundEffect(&owner_);
        effect->setSource(source);
        QObject::connect(effect, &QSoundEffect::statusChanged, &owner_, [this, effect, name] {
            if (effect->status() == QSoundEffect::Error && failed_) failed_(name);
        });
        effects_.insert(name, effect);
    }

    bool Play(const QString& name) override {
        QSoundEffect* effect = effects_.value(name);
        if (!effect) return false;
        StopAll();
        effect->play();
        return effect->status() != QSoundEffect::Error;
    }

    void StopAll() override {
        for (QSoundEffect* effect : std::as_const(effects_)) effect->stop();
    }

private:
    std::function<void(const QString&)> failed_;
    QObject owner_;  // the effects' parent: they go with the output
    QHash<QString, QSoundEffect*> effects_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) QtWaveBackend* CorvelleMakeQtWaveBackend(
    std::function<void(const QString&)> failed) {
    return new SoundEffects(std::move(failed));
}
