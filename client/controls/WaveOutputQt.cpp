#include <QAudioDevice>
#include <QHash>
#include <QMediaDevices>
#include <QSoundEffect>

#include "CorvelleResources.h"
#include "WaveOutput.h"

struct WaveOutput::Waves {
    QHash<QString, QSoundEffect*> effects;
};

WaveOutput::WaveOutput(QObject* parent) : QObject(parent), waves_(std::make_unique<Waves>()) {}

WaveOutput::~WaveOutput() = default;

bool WaveOutput::HasDevice() const { return !QMediaDevices::audioOutputs().isEmpty(); }

// QSoundEffect reads the wave itself, from the resource's URL.
void WaveOutput::Load(const QString& name, const QByteArray&) {
    if (waves_->effects.contains(name)) return;
    auto* effect = new QSoundEffect(this);
    effect->setSource(ResourceWaveUrl(name));
    connect(effect, &QSoundEffect::statusChanged, this, [this, effect, name] {
        if (effect->status() == QSoundEffect::Error) emit failed(name);
    });
    waves_->effects.insert(name, effect);
}

bool WaveOutput::Play(const QString& name) {
    QSoundEffect* effect = waves_->effects.value(name);
    if (!effect) return false;
    StopAll();
    effect->play();
    return effect->status() != QSoundEffect::Error;
}

void WaveOutput::StopAll() {
    for (QSoundEffect* effect : std::as_const(waves_->effects)) effect->stop();
}
