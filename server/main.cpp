// lobbyd: the development lobby server.
#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "LobbyOptions.h"
#include "LobbyServer.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
int g_signalPipe[2] = {-1, -1};

// The handler only passes the signal's number on; the event loop acts on it.
void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

// Every client is a descriptor; take what the system allows, and say when that is too few.
void RaiseOpenFilesLimit(int maxClients) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    constexpr rlim_t kOwnDescriptors = 64;  // the listener, the event set, the log, Qt's own
    if (limit.rlim_cur < static_cast<rlim_t>(maxClients) + kOwnDescriptors)
        std::fprintf(stderr,
                     "lobbyd: the open files limit (%llu) holds fewer than --max-clients %d clients\n",
                     static_cast<unsigned long long>(limit.rlim_cur), maxClients);
}
}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Fixed thresholds: large buffers are mapped and unmapped, not kept in the heap after use.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    QCoreApplication app(argc, argv);
    using corvelle::lobbyd::OptionsOutcome;
    const OptionsOutcome outcome = corvelle::lobbyd::ParseLobbyOptions(app.arguments());
    switch (outcome.action) {
        case OptionsOutcome::Action::Help:
        case OptionsOutcome::Action::Version:
            std::fputs(qPrintable(outcome.text + '\n'), stdout);
            return 0;
        case OptionsOutcome::Action::Error:
            std::fprintf(stderr, "lobbyd: %s (see --help)\n", qPrintable(outcome.text));
            return 2;
        case OptionsOutcome::Action::CheckConfig:
            std::printf("lobbyd: the settings are good (%s)\n", outcome.options.configPath.isEmpty()
                                                                    ? "no configuration file"
                                                                    : qPrintable(outcome.options.configPath));
            return 0;
        case OptionsOutcome::Action::Run:
            break;
    }
    RaiseOpenFilesLimit(outcome.options.maxClients);
    std::signal(SIGPIPE, SIG_IGN);

    corvelle::lobbyd::LobbyServer server(outcome.options);
    QString error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "lobbyd: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    if (::pipe(g_signalPipe) != 0) return 1;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&server, &app] {
        char signal = 0;
        if (::read(g_signalPipe[0], &signal, 1) != 1) return;
        if (signal != SIGHUP) {
            std::fputs("lobbyd: stopping\n", stderr);
            QCoreApplication::quit();
            return;
        }
        // The same reading as at start-up; a bad file leaves the running settings as they are.
        const OptionsOutcome reload = corvelle::lobbyd::ParseLobbyOptions(app.arguments());
        if (reload.action == OptionsOutcome::Action::Run)
            server.Reload(reload.options);
        else
            std::fprintf(stderr, "lobbyd: not reloaded: %s\n", qPrintable(reload.text));
    });
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGHUP, OnSignal);
    return app.exec();
}
