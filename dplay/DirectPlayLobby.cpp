// The lobby object, the entry points and the layer's settings store (the parts that use Qt).
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CompoundAddress.h"
#include "ConnectionSettings.h"
#include "DPlay.h"
#include "DirectPlayObject.h"
#include "DirectPlayRegistry.h"
#include "ProgramStart.h"

namespace dplay {
namespace {

class Lobby final : public IDirectPlayLobby2A {
public:
    DWORD AddRef() override { return ++references_; }
    DWORD Release() override {
        const DWORD left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (object == nullptr) return DPERR_INVALIDPARAMS;
        *object = nullptr;
        if (iid != IID_IDirectPlayLobby2A) return DPERR_NOINTERFACE;
        AddRef();
        *object = static_cast<IDirectPlayLobby2A*>(this);
        return DP_OK;
    }

    HRESULT CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count, void* address,
                                  DWORD* size) override {
        return BuildCompoundAddress(elements, count, address, size);
    }

    HRESULT RunApplication(DWORD, DWORD* appId, const DPLCONNECTION* connection, AutoResetEvent*) override {
        if (connection == nullptr || connection->lpSessionDesc == nullptr) return DPERR_INVALIDPARAMS;
        const std::string encoded = EncodeConnection(*connection);
        if (encoded.empty()) return DPERR_INVALIDPARAMS;
        const std::optional<RegisteredApplication> app =
            FindApplication(connection->lpSessionDesc->guidApplication);
        if (!app) return DPERR_UNKNOWNAPPLICATION;

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kConnectionVariable), QString::fromLatin1(encoded));
        environment.insert(QString::fromLatin1(kPortVariable), QString::number(app->port));
        // Started straight from its argument list: no shell ever sees these texts.
        QList<QByteArray> arguments;
        for (const QString& argument : app->arguments) arguments.push_back(QFile::encodeName(argument));
        const qint64 pid = process::StartDetached(
            {app->program, arguments, app->arguments, app->workingFolder, environment.toStringList()});
        if (pid == 0) return DPERR_CANTCREATEPROCESS;
        if (appId) *appId = static_cast<DWORD>(pid);
        return DP_OK;
    }

    HRESULT GetConnectionSettings(DWORD appId, void* data, DWORD* size) override {
        if (size == nullptr) return DPERR_INVALIDPARAMS;
        if (appId != 0) return DPERR_INVALIDPARAMS;
        const char* text = std::getenv(kConnectionVariable);
        if (text == nullptr || *text == '\0') return DPERR_NOTLOBBIED;
        return DecodeConnection(text, data, size);
    }

private:
    ~Lobby() override = default;
    std::atomic<DWORD> references_{1};
};

QSettings Store() {
    return QSettings(QSettings::UserScope, QStringLiteral("Corvelle"), QStringLiteral("dplay"));
}

std::uint32_t Milliseconds(const QSettings& store, const char* key, std::uint32_t fallback) {
    bool ok = false;
    const uint value = store.value(QLatin1String(key)).toUInt(&ok);
    return ok && value > 0 && value <= 600000 ? value : fallback;
}

std::uint16_t Port(const QString& text, std::uint16_t fallback) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok && value > 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

std::uint16_t NextPort(std::uint16_t port) {
    return port == 65535 ? port : static_cast<std::uint16_t>(port + 1);
}

}  // namespace

QString GuidKey(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return QString::fromLatin1(text);
}

namespace {

std::mutex sessionLogMutex;
std::function<void(const std::string&)> sessionLog;

}  // namespace

void SetSessionLog(std::function<void(const std::string& line)> sink) {
    const std::lock_guard<std::mutex> lock(sessionLogMutex);
    sessionLog = std::move(sink);
}

SessionConfig LoadSessionConfig() {
    QSettings store = Store();
    SessionConfig config = LoadSessionConfig(store);
    const std::lock_guard<std::mutex> lock(sessionLogMutex);
    config.log = sessionLog;
    return config;
}

SessionConfig LoadSessionConfig(QSettings& store) {
    SessionConfig config;
    config.port = Port(store.value(QStringLiteral("session/port")).toString(), config.port);
    config.bindAddress = store.value(QStringLiteral("session/bindAddress")).toString().toStdString();
    config.enumTimeoutMs = Milliseconds(store, "session/enumTimeout", config.enumTimeoutMs);
    config.joinTimeoutMs = Milliseconds(store, "session/joinTimeout", config.joinTimeoutMs);
    config.peerTimeoutMs = Milliseconds(store, "session/peerTimeout", config.peerTimeoutMs);
    if (const char* port = std::getenv(kPortVariable))
        config.port = Port(QString::fromLatin1(port), config.port);
    if (const char* bind = std::getenv(kBindVariable)) config.bindAddress = bind;
    config.mapPorts = store.value(QStringLiteral("session/mapPorts"), true).toBool();
    config.router = store.value(QStringLiteral("session/router")).toString().toStdString();
    if (const char* map = std::getenv(kPortMapVariable)) config.mapPorts = std::string(map) != "0";
    if (const char* router = std::getenv(kRouterVariable)) config.router = router;
    config.turnServer = store.value(QStringLiteral("turn/server")).toString().toStdString();
    config.turnUser = store.value(QStringLiteral("turn/user")).toString().toStdString();
    config.turnPassword = store.value(QStringLiteral("turn/password")).toString().toStdString();
    // The game's ports: the default one next to ours, and each registered program's.
    config.mappedPorts.push_back(NextPort(config.port));
    store.beginGroup(QStringLiteral("applications"));
    for (const QString& application : store.childGroups()) {
        const std::uint16_t port = Port(store.value(application + QStringLiteral("/port")).toString(), 0);
        if (port != 0) config.mappedPorts.push_back(port);
    }
    store.endGroup();
    return config;
}

std::optional<RegisteredApplication> FindApplication(const GUID& application) {
    QSettings store = Store();
    return FindApplication(store, application);
}

std::optional<RegisteredApplication> FindApplication(QSettings& store, const GUID& application) {
    store.beginGroup(QStringLiteral("applications/") + GuidKey(application));
    RegisteredApplication app;
    app.program = store.value(QStringLiteral("program")).toString();
    if (app.program.isEmpty()) return std::nullopt;
    app.arguments = store.value(QStringLiteral("arguments")).toStringList();
    app.workingFolder = store.value(QStringLiteral("workingFolder")).toString();
    store.endGroup();
    const SessionConfig own = LoadSessionConfig(store);
    store.beginGroup(QStringLiteral("applications/") + GuidKey(application));
    // By default a started program's sessions use the next port, so that it can host its own
    // session on the machine that hosts the room.
    app.port = Port(store.value(QStringLiteral("port")).toString(), NextPort(own.port));
    return app;
}

}  // namespace dplay

HRESULT DirectPlayLobbyCreateA(GUID*, IDirectPlayLobbyA** lobby, void* outer, void*, DWORD) {
    if (lobby == nullptr) return DPERR_INVALIDPARAMS;
    *lobby = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *lobby = new dplay::Lobby;
    return DP_OK;
}

HRESULT CoInitialize(void*) { return S_OK; }

void CoUninitialize() {}

HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD, const GUID& iid, void** object) {
    if (object == nullptr) return DPERR_INVALIDPARAMS;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (clsid != CLSID_DirectPlay) return REGDB_E_CLASSNOTREG;
    if (iid != IID_IDirectPlay3A) return DPERR_NOINTERFACE;
    *object = dplay::CreateDirectPlay(dplay::LoadSessionConfig());
    return DP_OK;
}
