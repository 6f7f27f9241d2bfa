// lobbyd's command line and configuration file: what they accept, which one wins, and the
// texts refused before they reach a client.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "LobbyOptions.h"
#include "Printers.h"
#include "TestSupport.h"

namespace corvelle::lobbyd {
namespace {

using Action = OptionsOutcome::Action;

OptionsOutcome Parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("lobbyd"));
    return ParseLobbyOptions(arguments);
}

const QStringList kUpdate = {"--update-fingerprint", "0123456789abcdef0123456789abcdef",
                             "--update-file",        "vantor.exe",
                             "--update-url",         "ftp://127.0.0.1/vantor.exe",
                             "--update-destination", "$VANTOR\\vantor.exe"};

TEST(LobbyOptionsTest, Defaults) {
    const OptionsOutcome outcome = Parse({});
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    EXPECT_EQ(outcome.options.port, 4500);
    EXPECT_EQ(outcome.options.listenAddress, QHostAddress(QHostAddress::Any));
    EXPECT_GT(outcome.options.idleTimeoutMs, 30'000);
    // A client logs in at once; a few players may share one address behind a router.
    EXPECT_GE(outcome.options.loginTimeoutMs, 5'000);
    EXPECT_LE(outcome.options.loginTimeoutMs, 60'000);
    EXPECT_GE(outcome.options.maxPerAddress, 8);
    EXPECT_LT(outcome.options.maxPerAddress, outcome.options.maxClients / 10);
    EXPECT_GE(outcome.options.chatRate, 5);
    EXPECT_TRUE(outcome.options.lobby.identification.startsWith("lobbyd "));
    EXPECT_TRUE(outcome.options.lobby.motd.isEmpty());
    EXPECT_FALSE(outcome.options.lobby.update.has_value());
    EXPECT_EQ(Parse({"--help"}).action, Action::Help);
    EXPECT_TRUE(Parse({"--help"}).text.contains("--update-destination"));
    EXPECT_EQ(Parse({"--version"}).action, Action::Version);
}

TEST(LobbyOptionsTest, AcceptedValues) {
    const OptionsOutcome outcome = Parse(
        QStringList{"--port", "0", "--listen", "127.0.0.1", "--name", "Test Lobby", "--motd", "one\ntwo\r\n",
                    "--lobby-url", "http://127.0.0.1/", "--idle-timeout", "0.25", "--command-rate", "7.5"} +
        kUpdate + QStringList{"--update-execute"});
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    const LobbyOptions& options = outcome.options;
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.listenAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(options.lobby.identification.startsWith("Test Lobby "));
    EXPECT_EQ(options.lobby.motd, "one\r\ntwo\r\n");
    EXPECT_EQ(options.lobby.lobbyUrl, "http://127.0.0.1/");
    EXPECT_EQ(options.idleTimeoutMs, 250);
    EXPECT_DOUBLE_EQ(options.commandRate, 7.5);
    ASSERT_TRUE(options.lobby.update.has_value());
    EXPECT_EQ(options.lobby.update->destination, "$VANTOR\\vantor.exe");
    EXPECT_TRUE(options.lobby.update->execute);
}

TEST(LobbyOptionsTest, MotdFromAFile) {
    QTemporaryDir dir(QString::fromStdString((test::ConfigRoot() / "motd-XXXXXX").string()));
    QFile file(dir.filePath("motd.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Line one\r\nLine two\n\tindented\n");
    file.close();
    const OptionsOutcome outcome = Parse({"--motd-file", file.fileName()});
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    EXPECT_EQ(outcome.options.lobby.motd, "Line one\r\nLine two\r\n\tindented\r\n");

    EXPECT_EQ(Parse({"--motd-file", dir.filePath("missing")}).action, Action::Error);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64 * 1024 + 1, 'm'));
    file.close();
    EXPECT_EQ(Parse({"--motd-file", file.fileName()}).action, Action::Error);
}

TEST(LobbyOptionsTest, RefusedValues) {
    auto update = [](int index, const QString& value) {
        QStringList arguments = kUpdate;
        arguments[index] = value;
        return arguments;
    };
    const QStringList cases[] = {
        {"--port", "65536"},
        {"--port", "x"},
        {"--listen", "nowhere"},
        {"--idle-timeout", "0"},
        {"--max-clients", "0"},
        {"--max-output", "100"},
        {"--command-rate", "-1"},
        {"--command-rate", "inf"},
        {"--login-timeout", "0"},
        {"--login-timeout", "x"},
        {"--max-per-address", "0"},
        {"--chat-rate", "0"},
        {"--chat-rate", "1e400"},
        {"--name", ""},
        {"--motd", "a <b> c"},
        {"--motd", "bell\a"},
        {"--motd", "x", "--motd-file", "y"},
        {"--lobby-url", "http://x/<"},
        {"stray"},
        {"--unknown"},
        {"--update-execute"},
        kUpdate.mid(0, 6),
        update(1, "0123456789ABCDEF0123456789ABCDEF"),
        update(1, "0123"),
        update(3, "ab"),
        update(3, "vantor -x.exe"),
        update(5, "http://127.0.0.1/vantor.exe"),
        update(5, "ftp://127.0.0.1/a -b"),
        update(7, "$VANTOR\\a -b"),
        update(7, "$VANTOR\\a\nb"),
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const OptionsOutcome outcome = Parse(arguments);
        EXPECT_EQ(outcome.action, Action::Error);
        EXPECT_FALSE(outcome.text.isEmpty());
    }
}

class LobbyConfigFileTest : public ::testing::Test {
protected:
    QString Write(const QByteArray& text, const QString& name = "lobbyd.conf") {
        QFile file(dir_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }
    OptionsOutcome WithFile(const QByteArray& text, QStringList arguments = {}) {
        return Parse(QStringList{"--config", Write(text)} + arguments);
    }

    QTemporaryDir dir_{QString::fromStdString((test::ConfigRoot() / "conf-XXXXXX").string())};
};

TEST_F(LobbyConfigFileTest, EveryOptionIsAKey) {
    const QString motd = Write("from a file\n", "motd.txt");
    // One line per option of --help that is a setting.
    const QList<std::pair<QString, QString>> keys = {
        {"port", "4600"},
        {"listen", "127.0.0.1"},
        {"name", "Conf Lobby"},
        {"motd-file", motd},
        {"lobby-url", "http://127.0.0.1/conf"},
        {"idle-timeout", "30"},
        {"login-timeout", "4.5"},
        {"max-clients", "17"},
        {"max-per-address", "6"},
        {"chat-rate", "3"},
        {"max-output", "65536"},
        {"command-rate", "9"},
        {"flush-delay", "5"},
        {"write-threads", "2"},
        {"update-fingerprint", "0123456789abcdef0123456789abcdef"},
        {"update-file", "vantor.exe"},
        {"update-url", "ftp://127.0.0.1/vantor.exe"},
        {"update-destination", "$VANTOR\\vantor.exe"},
        {"update-execute", "yes"},
    };
    QStringList named = {"motd"};  // the other message option, which cannot stand with motd-file
    QByteArray text = "# a comment\r\n\n";
    for (const auto& [key, value] : keys) {
        text += "  " + key.toUtf8() + " =  " + value.toUtf8() + "  \r\n";
        named.append(key);
    }
    const QRegularExpression option("^  (?:-h, )?--([a-z-]+)", QRegularExpression::MultilineOption);
    for (const auto& match : option.globalMatch(Parse({"--help"}).text)) {
        const QString name = match.captured(1);
        if (!QStringList{"help", "version", "config", "check-config"}.contains(name)) {
            EXPECT_TRUE(named.contains(name)) << name.toStdString() << " has no key in this test";
        }
    }

    const OptionsOutcome outcome = WithFile(text);
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    const LobbyOptions& options = outcome.options;
    EXPECT_EQ(options.port, 4600);
    EXPECT_EQ(options.listenAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(options.lobby.identification.startsWith("Conf Lobby "));
    EXPECT_EQ(options.lobby.motd, "from a file\r\n");
    EXPECT_EQ(options.lobby.lobbyUrl, "http://127.0.0.1/conf");
    EXPECT_EQ(options.idleTimeoutMs, 30'000);
    EXPECT_EQ(options.loginTimeoutMs, 4'500);
    EXPECT_EQ(options.maxClients, 17);
    EXPECT_EQ(options.maxPerAddress, 6);
    EXPECT_DOUBLE_EQ(options.chatRate, 3);
    EXPECT_EQ(options.maxOutput, 65536);
    EXPECT_DOUBLE_EQ(options.commandRate, 9);
    EXPECT_EQ(options.flushDelayMs, 5);
    EXPECT_EQ(options.writeThreads, 2);
    ASSERT_TRUE(options.lobby.update.has_value());
    EXPECT_EQ(options.lobby.update->destination, "$VANTOR\\vantor.exe");
    EXPECT_TRUE(options.lobby.update->execute);
    EXPECT_EQ(options.configPath, dir_.filePath("lobbyd.conf"));

    EXPECT_EQ(WithFile("motd = one line, # not a comment\n").options.lobby.motd,
              "one line, # not a comment\r\n");
    EXPECT_EQ(WithFile("update-execute = no\n" + text.replace("update-execute = ", "#"))
                  .options.lobby.update->execute,
              false);
}

TEST_F(LobbyConfigFileTest, TheCommandLineWins) {
    const QString motd = Write("from the file\n", "motd.txt");
    const QByteArray text = "port = 4600\nname = Conf\nmotd-file = " + motd.toUtf8() + "\n";
    OptionsOutcome outcome = WithFile(text, {"--port", "4700", "--motd", "from the command line"});
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    EXPECT_EQ(outcome.options.port, 4700);
    EXPECT_TRUE(outcome.options.lobby.identification.startsWith("Conf "));
    EXPECT_EQ(outcome.options.lobby.motd, "from the command line\r\n");
    // A bad value that the command line replaces does not count.
    outcome = WithFile("port = many\n", {"--port", "1"});
    EXPECT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();

    EXPECT_EQ(WithFile(text, {"--check-config"}).action, Action::CheckConfig);
}

TEST_F(LobbyConfigFileTest, FaultsNameTheFileAndTheLine) {
    struct Case {
        QByteArray text;
        QString said;
    };
    const Case cases[] = {
        {"port = 1\nbogus = 2\n", ":2: unknown key \"bogus\""},
        {"\n\nport\n", ":3: not a \"key = value\" line"},
        {"port = 1\nport = 2\n", ":2: \"port\" again (first on line 1)"},
        {"# ok\nport = 70000\n", ":2: port: not a port number"},
        {"help = yes\n", ":1: unknown key \"help\""},
        {"config = /elsewhere\n", ":1: unknown key \"config\""},
        {"motd = a\nmotd-file = b\n", ":1: motd and "},
        {"update-execute = perhaps\n", ":1: update-execute: yes or no"},
        {"lobby-url = http://x/<\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const OptionsOutcome outcome = WithFile(c.text);
        EXPECT_EQ(outcome.action, Action::Error);
        EXPECT_TRUE(outcome.text.contains(c.said)) << outcome.text.toStdString();
        EXPECT_EQ(WithFile(c.text, {"--check-config"}).action, Action::Error);
    }
    // A file named on the command line must be there; the default one may be missing.
    const OptionsOutcome missing = Parse({"--config", dir_.filePath("missing.conf")});
    EXPECT_EQ(missing.action, Action::Error);
    EXPECT_TRUE(missing.text.contains("missing.conf")) << missing.text.toStdString();
}

}  // namespace
}  // namespace corvelle::lobbyd
