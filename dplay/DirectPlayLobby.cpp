// The lobby object, the entry points and the layer's settings store (the parts that use Qt).
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CompoundAddress.h"
#include "ConnectionSettings.h"
#include "DPlay.h"
#include "DirectPlayObject.h"
#include "DirectPlayRegistry.h"

namespace dplay {
namespace {

// Texts as the C strings exec takes, all made before the fork (the child may not allocate).
class CStrings {
public:
    explicit CStrings(const QStringList& texts) {
        for (const QString& text : texts) bytes_.push_back(QFile::encodeName(text));
        for (QByteArray& b : bytes_) pointers_.push_back(b.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

// In the started program: every descriptor above the standard three closes at exec. Marked
// rather than closed, so the pipe that tells the caller exec failed stays open until then.
void CloseInheritedDescriptors(int highest) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd <= highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Starts the program detached (a grandchild in a session of its own, so nobody has to wait for
// it), holding none of the caller's descriptors: standard input, output and error are
// /dev/null, since the program outlives the caller and logs where its own settings say, and
// the caller's terminal or the pipes it writes to are not the program's. The pid once exec
// succeeded; 0 when the program could not be started.
qint64 StartDetached(const QString& program, const QStringList& arguments, const QString& workingFolder,
                     const QProcessEnvironment& environment) {
    QString executable = program;
    if (!program.contains(QLatin1Char('/')))
        executable = QStandardPaths::findExecutable(
            program, environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (executable.isEmpty()) return 0;
    const QByteArray path = QFile::encodeName(executable);
    const QByteArray folder = QFile::encodeName(workingFolder);
    CStrings argv(QStringList{program} + arguments);
    CStrings envp(environment.toStringList());
    rlimit limit{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                            : 1024;

    // The grandchild's pid comes back through the pipe; then an errno only when exec failed.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // A caller without standard descriptors got the pipe among 0-2; it moves up first.
            int failed = report[1];
            if (failed <= 2 && (failed = ::fcntl(failed, F_DUPFD_CLOEXEC, 3)) < 0) ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
            CloseInheritedDescriptors(highest);
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &reset, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (folder.isEmpty() || ::chdir(folder.constData()) == 0)
                ::execve(path.constData(), argv.get(), envp.get());
            const int error = errno;
            [[maybe_unused]] ssize_t w = ::write(failed, &error, sizeof error);
            ::_exit(127);
        }
        [[maybe_unused]] ssize_t w = ::write(report[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    ::close(report[1]);
    qint64 started = 0;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        pid_t grandchild = -1;
        int error = 0;
        if (::read(report[0], &grandchild, sizeof grandchild) == sizeof grandchild && grandchild > 0) {
            ssize_t n;
            while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            if (n == 0) started = grandchild;  // the pipe closed at exec
        }
    }
    ::close(report[0]);
    return started;
}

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
        const qint64 pid = StartDetached(app->program, app->arguments, app->workingFolder, environment);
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
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return QString::fromLatin1(text);
}

SessionConfig LoadSessionConfig() {
    QSettings store = Store();
    return LoadSessionConfig(store);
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
