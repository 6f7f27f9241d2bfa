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

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

// Every client is a descriptor; take what the system allows.
void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Fixed thresholds: large buffers are mapped and unmapped, not kept in the heap after use.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    // Qt's plain poll loop: the GLib one rebuilds its list of descriptors whenever a socket's
    // write notification toggles, which costs a thousand clients most of the server's time.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const corvelle::lobbyd::OptionsOutcome outcome = corvelle::lobbyd::ParseLobbyOptions(app.arguments());
    using Action = corvelle::lobbyd::OptionsOutcome::Action;
    if (outcome.action == Action::Help || outcome.action == Action::Version) {
        std::fputs(qPrintable(outcome.text + '\n'), stdout);
        return 0;
    }
    if (outcome.action == Action::Error) {
        std::fprintf(stderr, "lobbyd: %s (see --help)\n", qPrintable(outcome.text));
        return 2;
    }
    RaiseOpenFilesLimit();
    std::signal(SIGPIPE, SIG_IGN);

    corvelle::lobbyd::LobbyServer server(outcome.options);
    QString error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "lobbyd: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    if (::pipe(g_signalPipe) != 0) return 1;
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [] {
        std::fputs("lobbyd: stopping\n", stderr);
        QCoreApplication::quit();
    });
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    return app.exec();
}
