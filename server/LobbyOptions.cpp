#include "LobbyOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace corvelle::lobbyd {

namespace {
constexpr qint64 kMaxMotdSize = 64 * 1024;
// Rates beyond this are no limit at all; an infinite one would make the token arithmetic NaN.
constexpr double kMaxRate = 1e6;

// Why `text` cannot travel in a payload, or an empty text when it can.
QString Unfit(const QByteArray& text, bool allowTabs = false) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '<') return QStringLiteral("holds \"<\", which clients take for a message marker");
        if ((byte < 0x20 && !(allowTabs && c == '\t')) || byte == 0x7F)
            return QStringLiteral("holds a control character");
    }
    return {};
}

// Fetchwell cuts an option's value before the first " -".
QString UnfitOption(const QByteArray& text) {
    if (text.isEmpty()) return QStringLiteral("is empty");
    if (text.contains(" -")) return QStringLiteral("holds \" -\", where fetchwell would cut it");
    return Unfit(text);
}

// The message of the day as CR LF ended lines, whatever the line ends of the source.
QByteArray MotdLines(QByteArray text) {
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    if (text.endsWith('\n')) text.chop(1);
    if (text.isEmpty()) return {};
    text.replace("\n", "\r\n");
    return text + "\r\n";
}

bool IsFingerprint(const QByteArray& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

OptionsOutcome Failure(const QString& text) {
    OptionsOutcome outcome;
    outcome.text = text;
    return outcome;
}

// Options that are not settings, and so have no key in the configuration file.
const QStringList kCommandOnly = {"help", "version", "config", "check-config"};

// The configuration file's settings: "key = value" lines, "#" comments and blank lines.
struct ConfigFile {
    QString path;
    QHash<QString, QString> values;
    QHash<QString, int> lines;  // where each key stands, for the error texts

    // "FILE:LINE: key" for a key from the file, "--key" for one from the command line.
    QString Origin(const QString& key) const {
        if (!values.contains(key)) return "--" + key;
        return QStringLiteral("%1:%2: %3").arg(path).arg(lines.value(key)).arg(key);
    }
};

constexpr qint64 kMaxConfigSize = 1024 * 1024;

// Reads the file into `config`; an error text when it cannot be used.
QString ReadConfigFile(const QString& path, const QList<QCommandLineOption>& options, ConfigFile& config) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("%1: %2").arg(path, file.errorString());
    const QByteArray text = file.read(kMaxConfigSize + 1);
    if (text.size() > kMaxConfigSize) return QStringLiteral("%1: larger than 1 MiB").arg(path);
    QStringList keys;
    for (const QCommandLineOption& option : options)
        for (const QString& name : option.names())
            if (name.size() > 1 && !kCommandOnly.contains(name)) keys.append(name);
    config.path = path;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        if (line.endsWith('\r')) line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const qsizetype equals = trimmed.indexOf('=');
        const QString where = QStringLiteral("%1:%2").arg(path).arg(number);
        if (equals < 0) return where + QStringLiteral(": not a \"key = value\" line");
        const QString key = QString::fromUtf8(trimmed.left(equals).trimmed());
        if (!keys.contains(key)) return where + QStringLiteral(": unknown key \"%1\"").arg(key);
        if (config.values.contains(key))
            return where +
                   QStringLiteral(": \"%1\" again (first on line %2)").arg(key).arg(config.lines[key]);
        config.values.insert(key, QString::fromUtf8(trimmed.sliced(equals + 1).trimmed()));
        config.lines.insert(key, number);
    }
    return {};
}

// A yes/no value of the file, for the options that are switches.
std::optional<bool> Switch(const QString& value) {
    const QString folded = value.toLower();
    if (folded == "yes" || folded == "true" || folded == "on" || folded == "1") return true;
    if (folded == "no" || folded == "false" || folded == "off" || folded == "0") return false;
    return std::nullopt;
}
}  // namespace

OptionsOutcome ParseLobbyOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "lobbyd, the lobby server for the strategy game Vantor: Corvelle clients log in to it, chat, "
        "see who is there and find and open game rooms; it can send outdated installations an update "
        "order. Runs as a service (lobbyd.service) or by hand."));
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port (default 4500; 0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("4500"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default: every address)."),
                                    QStringLiteral("address"));
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("Server name in the identification (default lobbyd)."),
                                  QStringLiteral("text"), QStringLiteral("lobbyd"));
    const QCommandLineOption motd(QStringLiteral("motd"), QStringLiteral("Message of the day."),
                                  QStringLiteral("text"));
    const QCommandLineOption motdFile(QStringLiteral("motd-file"),
                                      QStringLiteral("File holding the message of the day."),
                                      QStringLiteral("path"));
    const QCommandLineOption lobbyUrl(QStringLiteral("lobby-url"),
                                      QStringLiteral("The lobby's web page (default: none)."),
                                      QStringLiteral("url"));
    const QCommandLineOption idle(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds of silence before a client is dropped (default 120)."),
        QStringLiteral("seconds"), QStringLiteral("120"));
    const QCommandLineOption login(
        QStringLiteral("login-timeout"),
        QStringLiteral("Seconds from the connect to the login before a client is dropped (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption maxClients(QStringLiteral("max-clients"),
                                        QStringLiteral("Most connections at once (default 4000)."),
                                        QStringLiteral("count"), QStringLiteral("4000"));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-per-address"),
        QStringLiteral("Most connections at once from one address, an IPv6 one counting by its /64 "
                       "(default 32)."),
        QStringLiteral("count"), QStringLiteral("32"));
    const QCommandLineOption maxOutput(
        QStringLiteral("max-output"),
        QStringLiteral(
            "Bytes queued for a client that does not read before it is dropped (default 4194304)."),
        QStringLiteral("bytes"), QStringLiteral("4194304"));
    const QCommandLineOption rate(
        QStringLiteral("command-rate"),
        QStringLiteral("Commands per second a client may send; faster clients are slowed (default 50)."),
        QStringLiteral("count"), QStringLiteral("50"));
    const QCommandLineOption chatRate(
        QStringLiteral("chat-rate"),
        QStringLiteral("Chat lines per second from one address, all its clients together, in bursts of "
                       "four seconds' worth; more wait their turn (default 20)."),
        QStringLiteral("count"), QStringLiteral("20"));
    const QCommandLineOption flushDelay(
        QStringLiteral("flush-delay"),
        QStringLiteral("Milliseconds a message may wait to leave together with the next ones (default 2)."),
        QStringLiteral("ms"), QStringLiteral("2"));
    const QCommandLineOption writeThreads(
        QStringLiteral("write-threads"),
        QStringLiteral("Threads that help write a message to many clients at once (default 4; 0: none)."),
        QStringLiteral("count"), QStringLiteral("4"));
    const QCommandLineOption updateFingerprint(
        QStringLiteral("update-fingerprint"),
        QStringLiteral("Fingerprint of the current game; a login with another one gets the update order."),
        QStringLiteral("md5"));
    const QCommandLineOption updateFile(QStringLiteral("update-file"),
                                        QStringLiteral("Name of the update file, as fetchwell shows it."),
                                        QStringLiteral("name"));
    const QCommandLineOption updateUrl(QStringLiteral("update-url"),
                                       QStringLiteral("ftp:// address of the update file."),
                                       QStringLiteral("url"));
    const QCommandLineOption updateDestination(
        QStringLiteral("update-destination"),
        QStringLiteral("Fetchwell's destination, a path macro and the path, e.g. $VANTOR\\vantor.exe."),
        QStringLiteral("template"));
    const QCommandLineOption updateExecute(
        QStringLiteral("update-execute"),
        QStringLiteral("Let fetchwell run the received file (default: not)."));
    const QCommandLineOption configPath(
        QStringLiteral("config"),
        QStringLiteral("Configuration file: one \"key = value\" line per option, the key being the option's "
                       "name without the dashes (switches take yes or no); options given here override "
                       "it. Default " LOBBYD_DEFAULT_CONFIG ", when it exists."),
        QStringLiteral("path"));
    const QCommandLineOption checkConfig(
        QStringLiteral("check-config"),
        QStringLiteral("Check the configuration file and the options, say what is wrong, and exit (0 when "
                       "all is well)."));
    const QList<QCommandLineOption> all = {help,          version,      port,
                                           listen,        name,         motd,
                                           motdFile,      lobbyUrl,     idle,
                                           login,         maxClients,   maxPerAddress,
                                           maxOutput,     rate,         chatRate,
                                           flushDelay,    writeThreads, updateFingerprint,
                                           updateFile,    updateUrl,    updateDestination,
                                           updateExecute, configPath,   checkConfig};
    parser.addOptions(all);
    parser.setApplicationDescription(
        parser.applicationDescription() +
        QStringLiteral("\n\nSIGHUP reads the message of the day and the update order "
                       "again (from the configuration file, the message file and "
                       "the options) without dropping a client; SIGTERM stops it."));

    if (!parser.parse(arguments)) return Failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return Failure(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    OptionsOutcome outcome;
    if (parser.isSet(help)) {
        outcome.action = OptionsOutcome::Action::Help;
        // The parser names the program as it was started ("./lobbyd", a build folder); the help,
        // and the man page made from it, name it as it is installed.
        outcome.text = parser.helpText();
        if (const qsizetype lineEnd = outcome.text.indexOf('\n');
            outcome.text.startsWith("Usage: ") && lineEnd > 0) {
            const qsizetype options = outcome.text.indexOf(QStringLiteral(" [options]"));
            if (options > 0 && options < lineEnd)
                outcome.text.replace(7, options - 7, QStringLiteral("lobbyd"));
        }
        return outcome;
    }
    if (parser.isSet(version)) {
        outcome.action = OptionsOutcome::Action::Version;
        outcome.text = QStringLiteral("lobbyd " CORVELLE_VERSION);
        return outcome;
    }

    // The file's settings go in front of the command line's, so that the command line wins;
    // the file's message of the day gives way to either message option given here.
    ConfigFile config;
    const QString path =
        parser.isSet(configPath) ? parser.value(configPath) : QStringLiteral(LOBBYD_DEFAULT_CONFIG);
    if (parser.isSet(configPath) || QFile::exists(path)) {
        if (const QString why = ReadConfigFile(path, all, config); !why.isEmpty()) return Failure(why);
    }
    if (parser.isSet(motd) || parser.isSet(motdFile)) {
        config.values.remove("motd");
        config.values.remove("motd-file");
    }
    QStringList merged = {arguments.value(0)};
    for (auto it = config.values.cbegin(); it != config.values.cend(); ++it) {
        if (parser.isSet(it.key())) continue;
        if (it.key() == updateExecute.names().first()) {
            const std::optional<bool> on = Switch(it.value());
            if (!on) return Failure(config.Origin(it.key()) + QStringLiteral(": yes or no"));
            if (*on) merged.append("--" + it.key());
        } else {
            merged.append("--" + it.key() + "=" + it.value());
        }
    }
    for (auto it = config.values.begin(); it != config.values.end();)
        it = parser.isSet(it.key()) ? config.values.erase(it) : std::next(it);
    merged += arguments.mid(1);
    if (!parser.parse(merged)) return Failure(parser.errorText());
    const auto origin = [&config](const QCommandLineOption& option) {
        return config.Origin(option.names().first());
    };

    LobbyOptions& options = outcome.options;
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535) return Failure(origin(port) + QStringLiteral(": not a port number"));
    options.port = static_cast<quint16>(portValue);
    if (parser.isSet(listen) && !options.listenAddress.setAddress(parser.value(listen)))
        return Failure(origin(listen) + QStringLiteral(": not an address: %1").arg(parser.value(listen)));

    const double idleSeconds = parser.value(idle).toDouble(&ok);
    if (!ok || !(idleSeconds > 0) || idleSeconds > 86400)
        return Failure(origin(idle) + QStringLiteral(": seconds above 0, at most a day"));
    options.idleTimeoutMs = std::max(1, static_cast<int>(std::lround(idleSeconds * 1000)));
    const double loginSeconds = parser.value(login).toDouble(&ok);
    if (!ok || !(loginSeconds > 0) || loginSeconds > 3600)
        return Failure(origin(login) + QStringLiteral(": seconds above 0, at most an hour"));
    options.loginTimeoutMs = std::max(1, static_cast<int>(std::lround(loginSeconds * 1000)));
    options.maxClients = parser.value(maxClients).toInt(&ok);
    if (!ok || options.maxClients < 1)
        return Failure(origin(maxClients) + QStringLiteral(": a count of at least 1"));
    options.maxPerAddress = parser.value(maxPerAddress).toInt(&ok);
    if (!ok || options.maxPerAddress < 1)
        return Failure(origin(maxPerAddress) + QStringLiteral(": a count of at least 1"));
    options.maxOutput = parser.value(maxOutput).toLongLong(&ok);
    if (!ok || options.maxOutput < 4096)
        return Failure(origin(maxOutput) + QStringLiteral(": at least 4096 bytes"));
    options.commandRate = parser.value(rate).toDouble(&ok);
    if (!ok || !(options.commandRate > 0) || options.commandRate > kMaxRate)
        return Failure(origin(rate) + QStringLiteral(": a rate above 0, at most a million"));
    options.chatRate = parser.value(chatRate).toDouble(&ok);
    if (!ok || !(options.chatRate > 0) || options.chatRate > kMaxRate)
        return Failure(origin(chatRate) + QStringLiteral(": a rate above 0, at most a million"));

    options.flushDelayMs = parser.value(flushDelay).toInt(&ok);
    if (!ok || options.flushDelayMs < 0 || options.flushDelayMs > 1000)
        return Failure(origin(flushDelay) + QStringLiteral(": 0 to 1000 milliseconds"));

    options.writeThreads = parser.value(writeThreads).toInt(&ok);
    if (!ok || options.writeThreads < 0 || options.writeThreads > 64)
        return Failure(origin(writeThreads) + QStringLiteral(": 0 to 64"));

    LobbyConfig& lobby = options.lobby;
    const QByteArray serverName = parser.value(name).toUtf8();
    if (serverName.isEmpty() || !Unfit(serverName).isEmpty())
        return Failure(origin(name) + QStringLiteral(": a text without control characters or \"<\""));
    lobby.identification = serverName + " " CORVELLE_VERSION;

    if (parser.isSet(motd) && parser.isSet(motdFile))
        return Failure(origin(motd) + QStringLiteral(" and ") + origin(motdFile) +
                       QStringLiteral(": give one of them"));
    QByteArray motdText = parser.value(motd).toUtf8();
    if (parser.isSet(motdFile)) {
        QFile file(parser.value(motdFile));
        if (!file.open(QIODevice::ReadOnly))
            return Failure(origin(motdFile) +
                           QStringLiteral(": %1: %2").arg(file.fileName(), file.errorString()));
        motdText = file.read(kMaxMotdSize + 1);
        if (motdText.size() > kMaxMotdSize)
            return Failure(origin(motdFile) + QStringLiteral(": larger than 64 KiB"));
    }
    lobby.motd = MotdLines(motdText);
    if (const QString why = Unfit(QByteArray(lobby.motd).replace("\r\n", " "), true); !why.isEmpty())
        return Failure(QStringLiteral("message of the day: ") + why);

    lobby.lobbyUrl = parser.value(lobbyUrl).toUtf8();
    if (const QString why = Unfit(lobby.lobbyUrl); !why.isEmpty())
        return Failure(origin(lobbyUrl) + QStringLiteral(": ") + why);

    const int updateParts = parser.isSet(updateFingerprint) + parser.isSet(updateFile) +
                            parser.isSet(updateUrl) + parser.isSet(updateDestination);
    if (updateParts != 0 && updateParts != 4)
        return Failure(
            QStringLiteral("the update order needs all of --update-fingerprint, --update-file, --update-url "
                           "and --update-destination"));
    if (updateParts == 4) {
        UpdateOrder order;
        order.fingerprint = parser.value(updateFingerprint).toUtf8();
        order.file = parser.value(updateFile).toUtf8();
        order.url = parser.value(updateUrl).toUtf8();
        order.destination = parser.value(updateDestination).toUtf8();
        order.execute = parser.isSet(updateExecute);
        if (!IsFingerprint(order.fingerprint))
            return Failure(origin(updateFingerprint) + QStringLiteral(": 32 lowercase hexadecimal digits"));
        // The client skips lines of two characters or fewer, and the file name is the first line.
        if (order.file.size() <= 2)
            return Failure(origin(updateFile) + QStringLiteral(": longer than two characters"));
        if (const QString why = UnfitOption(order.file); !why.isEmpty())
            return Failure(origin(updateFile) + QStringLiteral(": ") + why);
        if (!order.url.startsWith("ftp://"))
            return Failure(origin(updateUrl) + QStringLiteral(": an ftp:// address"));
        if (const QString why = UnfitOption(order.url); !why.isEmpty())
            return Failure(origin(updateUrl) + QStringLiteral(": ") + why);
        if (const QString why = UnfitOption(order.destination); !why.isEmpty())
            return Failure(origin(updateDestination) + QStringLiteral(": ") + why);
        lobby.update = std::move(order);
    } else if (parser.isSet(updateExecute)) {
        return Failure(origin(updateExecute) + QStringLiteral(": only with an update order"));
    }
    outcome.options.configPath = config.path;
    outcome.action =
        parser.isSet(checkConfig) ? OptionsOutcome::Action::CheckConfig : OptionsOutcome::Action::Run;
    return outcome;
}

}  // namespace corvelle::lobbyd
