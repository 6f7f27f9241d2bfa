#include "LobbyOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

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
QString ReadConfigFile(const QString& path, const QStringList& keys, ConfigFile& config) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("%1: %2").arg(path, file.errorString());
    const QByteArray text = file.read(kMaxConfigSize + 1);
    if (text.size() > kMaxConfigSize) return QStringLiteral("%1: larger than 1 MiB").arg(path);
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

// What the options' values build: the settings, and the parts checked together at the end.
struct Draft {
    LobbyOptions options;
    UpdateOrder update;
};

// Takes an option's value into the draft; the reason when it cannot (the caller names the
// option's origin in front of it).
using Take = QString (*)(const QString& value, Draft& draft);

// One of lobbyd's options, everything the command line, the configuration file and --help
// know of it.
struct Option {
    const char* name;
    const char* letter;        // its one-letter form, or nullptr
    const char* value;         // its value's name in --help; nullptr: a switch
    const char* defaultValue;  // taken when it is not given; nullptr: none
    const char* help;
    bool setting;  // a key of the configuration file (by its name); not so the program's own options
    Take take;     // nullptr: what it does is read elsewhere
};

QString Seconds(const QString& value, double most, int& ms, const QString& refusal) {
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > most) return refusal;
    ms = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
    return {};
}

QString Rate(const QString& value, double& rate) {
    bool ok = false;
    rate = value.toDouble(&ok);
    if (!ok || !(rate > 0) || rate > kMaxRate) return QStringLiteral("a rate above 0, at most a million");
    return {};
}

template <typename Number>
QString Whole(const QString& value, Number least, Number most, Number& number, const QString& refusal) {
    bool ok = false;
    const qlonglong read = value.toLongLong(&ok);
    if (!ok || read < least || read > most) return refusal;
    number = static_cast<Number>(read);
    return {};
}

constexpr int kMaxInt = std::numeric_limits<int>::max();

// In the order of --help, which is also the order they are checked in.
const Option kOptions[] = {
    {"help", "h", nullptr, nullptr, "Show this help.", false, nullptr},
    {"version", nullptr, nullptr, nullptr, "Show the version.", false, nullptr},
    {"port", nullptr, "port", "4500", "TCP port (default 4500; 0: any free port).", true,
     [](const QString& value, Draft& draft) {
         bool ok = false;
         const uint port = value.toUInt(&ok);
         if (!ok || port > 65535) return QStringLiteral("not a port number");
         draft.options.port = static_cast<quint16>(port);
         return QString();
     }},
    {"listen", nullptr, "address", nullptr, "Address to listen on (default: every address).", true,
     [](const QString& value, Draft& draft) {
         return draft.options.listenAddress.setAddress(value)
                    ? QString()
                    : QStringLiteral("not an address: %1").arg(value);
     }},
    {"name", nullptr, "text", "lobbyd", "Server name in the identification (default lobbyd).", true,
     [](const QString& value, Draft& draft) {
         const QByteArray name = value.toUtf8();
         if (name.isEmpty() || !Unfit(name).isEmpty())
             return QStringLiteral("a text without control characters or \"<\"");
         draft.options.lobby.identification = name + " " CORVELLE_VERSION;
         return QString();
     }},
    {"motd", nullptr, "text", nullptr, "Message of the day.", true,
     [](const QString& value, Draft& draft) {
         draft.options.lobby.motd = MotdLines(value.toUtf8());
         return QString();
     }},
    {"motd-file", nullptr, "path", nullptr, "File holding the message of the day.", true,
     [](const QString& value, Draft& draft) {
         QFile file(value);
         if (!file.open(QIODevice::ReadOnly))
             return QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
         const QByteArray text = file.read(kMaxMotdSize + 1);
         if (text.size() > kMaxMotdSize) return QStringLiteral("larger than 64 KiB");
         draft.options.lobby.motd = MotdLines(text);
         return QString();
     }},
    {"lobby-url", nullptr, "url", nullptr, "The lobby's web page (default: none).", true,
     [](const QString& value, Draft& draft) {
         draft.options.lobby.lobbyUrl = value.toUtf8();
         return Unfit(draft.options.lobby.lobbyUrl);
     }},
    {"idle-timeout", nullptr, "seconds", "120",
     "Seconds of silence before a client is dropped (default 120).", true,
     [](const QString& value, Draft& draft) {
         return Seconds(value, 86400, draft.options.idleTimeoutMs,
                        QStringLiteral("seconds above 0, at most a day"));
     }},
    {"login-timeout", nullptr, "seconds", "30",
     "Seconds from the connect to the login before a client is dropped (default 30).", true,
     [](const QString& value, Draft& draft) {
         return Seconds(value, 3600, draft.options.loginTimeoutMs,
                        QStringLiteral("seconds above 0, at most an hour"));
     }},
    {"max-clients", nullptr, "count", "4000", "Most connections at once (default 4000).", true,
     [](const QString& value, Draft& draft) {
         return Whole(value, 1, kMaxInt, draft.options.maxClients, QStringLiteral("a count of at least 1"));
     }},
    {"max-per-address", nullptr, "count", "32",
     "Most connections at once from one address, an IPv6 one counting by its /64 (default 32).", true,
     [](const QString& value, Draft& draft) {
         return Whole(value, 1, kMaxInt, draft.options.maxPerAddress,
                      QStringLiteral("a count of at least 1"));
     }},
    {"max-output", nullptr, "bytes", "4194304",
     "Bytes queued for a client that does not read before it is dropped (default 4194304).", true,
     [](const QString& value, Draft& draft) {
         return Whole<qsizetype>(value, 4096, std::numeric_limits<qsizetype>::max(), draft.options.maxOutput,
                                 QStringLiteral("at least 4096 bytes"));
     }},
    {"command-rate", nullptr, "count", "50",
     "Commands per second a client may send; faster clients are slowed (default 50).", true,
     [](const QString& value, Draft& draft) { return Rate(value, draft.options.commandRate); }},
    {"chat-rate", nullptr, "count", "20",
     "Chat lines per second from one address, all its clients together, in bursts of four seconds' worth; "
     "more wait their turn (default 20).",
     true, [](const QString& value, Draft& draft) { return Rate(value, draft.options.chatRate); }},
    {"flush-delay", nullptr, "ms", "2",
     "Milliseconds a message may wait to leave together with the next ones (default 2).", true,
     [](const QString& value, Draft& draft) {
         return Whole(value, 0, 1000, draft.options.flushDelayMs, QStringLiteral("0 to 1000 milliseconds"));
     }},
    {"write-threads", nullptr, "count", "4",
     "Threads that help write a message to many clients at once (default 4; 0: none).", true,
     [](const QString& value, Draft& draft) {
         return Whole(value, 0, 64, draft.options.writeThreads, QStringLiteral("0 to 64"));
     }},
    // The update order's parts are checked once it is known that all of them are there.
    {"update-fingerprint", nullptr, "md5", nullptr,
     "Fingerprint of the current game; a login with another one gets the update order.", true,
     [](const QString& value, Draft& draft) {
         draft.update.fingerprint = value.toUtf8();
         return QString();
     }},
    {"update-file", nullptr, "name", nullptr, "Name of the update file, as fetchwell shows it.", true,
     [](const QString& value, Draft& draft) {
         draft.update.file = value.toUtf8();
         return QString();
     }},
    {"update-url", nullptr, "url", nullptr, "ftp:// address of the update file.", true,
     [](const QString& value, Draft& draft) {
         draft.update.url = value.toUtf8();
         return QString();
     }},
    {"update-destination", nullptr, "template", nullptr,
     "Fetchwell's destination, a path macro and the path, e.g. $VANTOR\\vantor.exe.", true,
     [](const QString& value, Draft& draft) {
         draft.update.destination = value.toUtf8();
         return QString();
     }},
    {"update-execute", nullptr, nullptr, nullptr, "Let fetchwell run the received file (default: not).", true,
     [](const QString&, Draft& draft) {
         draft.update.execute = true;
         return QString();
     }},
    {"config", nullptr, "path", nullptr,
     "Configuration file: one \"key = value\" line per option, the key being the option's name without the "
     "dashes (switches take yes or no); options given here override it. Default " LOBBYD_DEFAULT_CONFIG
     ", when it exists.",
     false, nullptr},
    {"check-config", nullptr, nullptr, nullptr,
     "Check the configuration file and the options, say what is wrong, and exit (0 when all is well).", false,
     nullptr},
};

QCommandLineOption CommandLineOption(const Option& option) {
    QStringList names;
    if (option.letter) names.append(QString::fromLatin1(option.letter));
    names.append(QString::fromLatin1(option.name));
    const QString help = QString::fromUtf8(option.help);
    if (!option.value) return QCommandLineOption(names, help);
    return QCommandLineOption(names, help, QString::fromLatin1(option.value),
                              option.defaultValue ? QString::fromLatin1(option.defaultValue) : QString());
}

// The update order goes with all four of its parts or none; an error text when it cannot.
QString CheckUpdateOrder(const QCommandLineParser& parser, const ConfigFile& config, Draft& draft) {
    const QStringList parts = {"update-fingerprint", "update-file", "update-url", "update-destination"};
    const auto given =
        std::count_if(parts.begin(), parts.end(), [&](const QString& part) { return parser.isSet(part); });
    if (given == 0) {
        if (parser.isSet("update-execute"))
            return config.Origin("update-execute") + QStringLiteral(": only with an update order");
        return {};
    }
    if (given != parts.size())
        return QStringLiteral(
            "the update order needs all of --update-fingerprint, --update-file, --update-url and "
            "--update-destination");
    const UpdateOrder& order = draft.update;
    if (!IsFingerprint(order.fingerprint))
        return config.Origin("update-fingerprint") + QStringLiteral(": 32 lowercase hexadecimal digits");
    // The client skips lines of two characters or fewer, and the file name is the first line.
    if (order.file.size() <= 2)
        return config.Origin("update-file") + QStringLiteral(": longer than two characters");
    if (const QString why = UnfitOption(order.file); !why.isEmpty())
        return config.Origin("update-file") + QStringLiteral(": ") + why;
    if (!order.url.startsWith("ftp://"))
        return config.Origin("update-url") + QStringLiteral(": an ftp:// address");
    if (const QString why = UnfitOption(order.url); !why.isEmpty())
        return config.Origin("update-url") + QStringLiteral(": ") + why;
    if (const QString why = UnfitOption(order.destination); !why.isEmpty())
        return config.Origin("update-destination") + QStringLiteral(": ") + why;
    draft.options.lobby.update = order;
    return {};
}

bool IsSwitch(const QString& key) {
    for (const Option& option : kOptions)
        if (key == QLatin1String(option.name)) return !option.value;
    return false;
}
}  // namespace

OptionsOutcome ParseLobbyOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "lobbyd, the lobby server for the strategy game Vantor: Corvelle clients log in to it, chat, "
        "see who is there and find and open game rooms; it can send outdated installations an update "
        "order. Runs as a service (lobbyd.service) or by hand.\n\n"
        "SIGHUP reads the message of the day and the update order again (from the configuration file, "
        "the message file and the options) without dropping a client; SIGTERM stops it."));
    QStringList keys;
    for (const Option& option : kOptions) {
        parser.addOption(CommandLineOption(option));
        if (option.setting) keys.append(QString::fromLatin1(option.name));
    }

    if (!parser.parse(arguments)) return Failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return Failure(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    OptionsOutcome outcome;
    if (parser.isSet("help")) {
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
    if (parser.isSet("version")) {
        outcome.action = OptionsOutcome::Action::Version;
        outcome.text = QStringLiteral("lobbyd " CORVELLE_VERSION);
        return outcome;
    }

    // The file's settings go in front of the command line's, so that the command line wins;
    // the file's message of the day gives way to either message option given here.
    ConfigFile config;
    const QString path =
        parser.isSet("config") ? parser.value("config") : QStringLiteral(LOBBYD_DEFAULT_CONFIG);
    if (parser.isSet("config") || QFile::exists(path)) {
        if (const QString why = ReadConfigFile(path, keys, config); !why.isEmpty()) return Failure(why);
    }
    if (parser.isSet("motd") || parser.isSet("motd-file")) {
        config.values.remove("motd");
        config.values.remove("motd-file");
    }
    QStringList merged = {arguments.value(0)};
    for (auto it = config.values.cbegin(); it != config.values.cend(); ++it) {
        if (parser.isSet(it.key())) continue;
        if (IsSwitch(it.key())) {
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

    if (parser.isSet("motd") && parser.isSet("motd-file"))
        return Failure(config.Origin("motd") + QStringLiteral(" and ") + config.Origin("motd-file") +
                       QStringLiteral(": give one of them"));
    Draft draft;
    for (const Option& option : kOptions) {
        const QString name = QString::fromLatin1(option.name);
        if (!option.take || (!option.defaultValue && !parser.isSet(name))) continue;
        if (const QString why = option.take(parser.value(name), draft); !why.isEmpty())
            return Failure(config.Origin(name) + QStringLiteral(": ") + why);
    }
    // The message of the day is checked as the lines it becomes, wherever it came from.
    if (const QString why = Unfit(QByteArray(draft.options.lobby.motd).replace("\r\n", " "), true);
        !why.isEmpty())
        return Failure(QStringLiteral("message of the day: ") + why);
    if (const QString why = CheckUpdateOrder(parser, config, draft); !why.isEmpty()) return Failure(why);
    outcome.options = std::move(draft.options);
    outcome.options.configPath = config.path;
    outcome.action =
        parser.isSet("check-config") ? OptionsOutcome::Action::CheckConfig : OptionsOutcome::Action::Run;
    return outcome;
}

}  // namespace corvelle::lobbyd
