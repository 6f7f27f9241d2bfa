// The layer's settings store (dplay.conf): the session settings and the application registry
// read from a file of the input's bytes, as RunApplication and every session object read them.
#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DirectPlayObject.h"
#include "DirectPlayRegistry.h"
#include "SessionConfig.h"

namespace {

constexpr GUID kGame{0x419E7280, 0xDF04, 0x11CF, {0x98, 0x4F, 0x00, 0xA0, 0x24, 0x32, 0xAE, 0xEB}};

QString StoreFolder() {
    static const QString folder = [] {
        char pattern[] = "/tmp/fuzz-dplay-settings-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return QString::fromLocal8Bit(made);
    }();
    return folder;
}

std::optional<GUID> GuidFromKey(const QString& key) {
    const QUuid uuid(QStringLiteral("{") + key + QStringLiteral("}"));
    if (uuid.isNull()) return std::nullopt;
    GUID g{uuid.data1, uuid.data2, uuid.data3, {}};
    for (int i = 0; i < 8; ++i) g.Data4[i] = uuid.data4[i];
    return g;
}

void CheckApplication(QSettings& store, const GUID& application) {
    const std::optional<dplay::RegisteredApplication> app = dplay::FindApplication(store, application);
    if (app && (app->program.isEmpty() || app->port == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The environment overrides the store; the store alone is fuzzed here.
    for (const char* name :
         {"CORVELLE_DPLAY_PORT", "CORVELLE_DPLAY_BIND", "CORVELLE_DPLAY_PORTMAP", "CORVELLE_DPLAY_ROUTER"})
        ::unsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A file of its own each time: the settings class caches what it read of a file by name.
    static std::uint64_t runs = 0;
    const QString path = StoreFolder() + QStringLiteral("/dplay-%1.conf").arg(++runs);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    {
        QSettings store(path, QSettings::IniFormat);
        const dplay::SessionConfig config = dplay::LoadSessionConfig(store);
        if (config.port == 0) std::abort();
        for (std::uint32_t ms : {config.enumTimeoutMs, config.joinTimeoutMs, config.peerTimeoutMs})
            if (ms == 0 || ms > 600000) std::abort();
        for (std::uint16_t port : config.mappedPorts)
            if (port == 0) std::abort();
        CheckApplication(store, kGame);
        store.beginGroup(QStringLiteral("applications"));
        const QStringList keys = store.childGroups();
        store.endGroup();
        for (const QString& key : keys.mid(0, 8))
            if (const std::optional<GUID> application = GuidFromKey(key))
                CheckApplication(store, *application);
    }
    QFile::remove(path);
    return 0;
}
