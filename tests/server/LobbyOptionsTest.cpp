// lobbyd's command line: what it accepts, and the texts it refuses before they reach a client.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "LobbyOptions.h"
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

}  // namespace
}  // namespace corvelle::lobbyd
