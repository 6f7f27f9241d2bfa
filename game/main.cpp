// The stand-in game. A room's launch starts it with its connection settings in the
// environment; "--register" records this program in the session layer's application registry
// under the game's application GUID, so that launches start it.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DPlay.h"
#include "DirectPlayObject.h"
#include "DirectPlayRegistry.h"
#include "StandInGame.h"

namespace {

constexpr GUID kGameApplicationGuid{
    0x419E7280, 0xDF04, 0x11CF, {0x98, 0x4F, 0x00, 0xA0, 0x24, 0x32, 0xAE, 0xEB}};

int Register(const QString& program, const QStringList& arguments) {
    QSettings store(QSettings::UserScope, QStringLiteral("Corvelle"), QStringLiteral("dplay"));
    store.beginGroup(QStringLiteral("applications/") + dplay::GuidKey(kGameApplicationGuid));
    store.setValue(QStringLiteral("program"), program);
    if (arguments.isEmpty())
        store.remove(QStringLiteral("arguments"));
    else
        store.setValue(QStringLiteral("arguments"), arguments);
    store.endGroup();
    store.sync();
    if (store.status() != QSettings::NoError) {
        std::fprintf(stderr, "vantor-standin: could not write %s\n", qPrintable(store.fileName()));
        return 1;
    }
    std::printf("registered %s in %s\n", qPrintable(program), qPrintable(store.fileName()));
    return 0;
}

// The settings a launch left in the environment; empty when this run was not started so.
std::vector<std::uint8_t> ConnectionSettings() {
    IDirectPlayLobbyA* lobby = nullptr;
    if (DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0) != DP_OK) return {};
    std::vector<std::uint8_t> settings;
    DWORD size = 0;
    if (lobby->GetConnectionSettings(0, nullptr, &size) == DPERR_BUFFERTOOSMALL) {
        settings.assign(size, 0);
        if (lobby->GetConnectionSettings(0, settings.data(), &size) != DP_OK) settings.clear();
    }
    lobby->Release();
    const auto* connection = reinterpret_cast<const DPLCONNECTION*>(settings.data());
    if (settings.size() < sizeof(DPLCONNECTION) || connection->lpSessionDesc == nullptr) return {};
    return settings;
}

// --help, --version and --register open no window, so they must work without a display:
// only a run that shows the game needs the window system.
bool NeedsWindows(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        for (const char* quiet : {"-h", "--help", "-?", "--help-all", "-v", "--version", "--register"})
            if (std::strcmp(arg, quiet) == 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::unique_ptr<QCoreApplication> app;
    if (NeedsWindows(argc, argv))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-standin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVELLE_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in game started by a game room's launch."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Also write the event lines to <file> (or VANTOR_STANDIN_LOG); {player} in it is the "
                       "player's name."),
        QStringLiteral("file"));
    const QCommandLineOption joinTimeoutOption(QStringLiteral("join-timeout"),
                                               QStringLiteral("How long a join keeps trying, in ms."),
                                               QStringLiteral("ms"), QStringLiteral("20000"));
    const QCommandLineOption registerOption(
        QStringLiteral("register"),
        QStringLiteral("Register this program for launches; later arguments are passed to it then."));
    const QCommandLineOption debugOption(
        QStringLiteral("debug"),
        QStringLiteral("Write the session layer's log (refused frames, link changes) to standard error."));
    parser.addOptions({logOption, joinTimeoutOption, registerOption, debugOption});
    parser.process(*app);

    if (parser.isSet(registerOption))
        return Register(QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath(),
                        parser.positionalArguments());

    std::vector<std::uint8_t> settings = ConnectionSettings();
    if (settings.empty()) {
        std::fprintf(stderr, "vantor-standin: must be started from a game room.\n");
        return 2;
    }
    if (parser.isSet(debugOption))
        dplay::SetSessionLog([](const std::string& line) {
            std::fprintf(stderr, "vantor-standin: session: %s\n", line.c_str());
        });
    StandInGame::Options options;
    options.logPath = parser.value(logOption);
    if (options.logPath.isEmpty()) options.logPath = qEnvironmentVariable("VANTOR_STANDIN_LOG");
    options.joinTimeoutMs = parser.value(joinTimeoutOption).toInt();
    StandInGame game(std::move(settings), options);
    if (!game.Start()) return 3;
    game.show();
    return app->exec();
}
