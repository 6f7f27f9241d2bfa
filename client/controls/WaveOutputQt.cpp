// The wave output outside Windows: Qt Multimedia, from a module loaded when the output is first
// needed (QtWaveModule.cpp). Linked in, Qt Multimedia and the sound server's libraries would be
// loaded, relocated and held in memory before the first window, even by a player who never
// hears a sound.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QtGlobal>

#include "CorvelleResources.h"
#include "QtWaveModule.h"
#include "WaveOutput.h"

namespace {

// Once per process; the module stays loaded, as what it made may outlive any one output.
MakeQtWaveBackend FindModule() {
    static const MakeQtWaveBackend make = [] {
        // Beside the program's libraries, where it is installed (and built, for corvelle);
        // tests and benchmarks find it by their run path.
        const QByteArray beside =
            QFile::encodeName(QCoreApplication::applicationDirPath() +
                              QStringLiteral("/" CORVELLE_MODULE_DIR_FROM_PROGRAM "/" CORVELLE_WAVE_MODULE));
        void* module = ::dlopen(beside.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) module = ::dlopen(CORVELLE_WAVE_MODULE, RTLD_NOW | RTLD_LOCAL);
        void* entry = module ? ::dlsym(module, kMakeQtWaveBackendSymbol) : nullptr;
        if (!entry) qWarning("No sound output: %s", ::dlerror());
        return reinterpret_cast<MakeQtWaveBackend>(entry);
    }();
    return make;
}

}  // namespace

struct WaveOutput::Waves {
    explicit Waves(WaveOutput& output) : output(output) {}

    // Made at the first call; none when the module is missing, and then nothing sounds.
    QtWaveBackend* Backend() {
        if (!moduleTried) {
            moduleTried = true;
            // The backend and its reports go with this output.
            if (const MakeQtWaveBackend make = FindModule())
                backend.reset(make([this](const QString& name) { emit output.failed(name); }));
        }
        return backend.get();
    }

    WaveOutput& output;
    bool moduleTried = false;
    std::unique_ptr<QtWaveBackend> backend;
};

WaveOutput::WaveOutput(QObject* parent) : QObject(parent), waves_(std::make_unique<Waves>(*this)) {}

WaveOutput::~WaveOutput() = default;

bool WaveOutput::HasDevice() const {
    QtWaveBackend* backend = waves_->Backend();
    return backend && backend->HasDevice();
}

void WaveOutput::Load(const QString& name, const QByteArray&) {
    if (QtWaveBackend* backend = waves_->Backend()) backend->Load(name, ResourceWaveUrl(name));
}

bool WaveOutput::Play(const QString& name) {
    QtWaveBackend* backend = waves_->Backend();
    return backend && backend->Play(name);
}

// Nothing plays before the output is first needed, so stopping does not load it.
void WaveOutput::StopAll() {
    if (waves_->backend) waves_->backend->StopAll();
}
