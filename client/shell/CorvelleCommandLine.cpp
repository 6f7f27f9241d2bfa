#include "CorvelleCommandLine.h"

CorvelleCommandLine ParseCommandLine(const QStringList& arguments) {
    CorvelleCommandLine line;
    line.debug = arguments.join(u' ').contains(QLatin1StringView("-debug"));
    line.help = arguments.contains(QLatin1StringView("--help"));
    line.version = arguments.contains(QLatin1StringView("--version"));
    return line;
}

QString HelpText() {
    return QStringLiteral(
        "Usage: corvelle [-debug]\n"
        "The Vantor lobby client: log in to a lobby server, chat, and join game rooms.\n"
        "\n"
        "  -debug     show every command sent and everything received in the lobby window\n"
        "  --help     show this text and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "The server and player name are set in the Configure dialog (OPTIONS) and kept in\n"
        "the per-user settings (section \"connection\"); a server may carry \":port\".\n");
}

QString VersionText() { return QStringLiteral("corvelle %1\n").arg(QStringLiteral(CORVELLE_VERSION)); }
