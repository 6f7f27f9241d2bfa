// Every option of the real lobbyd, given on the command line and in a configuration file: a
// good value is taken and a bad one refused with its origin named; the effects that a client
// or the log sees; and --help, word for word.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "LobbyTestClient.h"
#include "LobbydProcess.h"
#include "TestSupport.h"

namespace corvelle::test {
namespace {

struct Outcome {
    int code = -1;
    QByteArray out;  // standard output
    QByteArray err;  // standard error
};

Outcome RunLobbyd(const QStringList& arguments) {
    QProcess process;
    process.start(LOBBYD_PATH, arguments);
    Outcome run;
    if (!process.waitForFinished(10000)) return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

class LobbydOptionsTest : public ::testing::Test {
protected:
    QString Write(const QString& name, const QByteArray& text) {
        QFile file(dir_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    QTemporaryDir dir_{QString::fromStdString((ConfigRoot() / "options-XXXXXX").string())};
};

TEST_F(LobbydOptionsTest, TheHelpIsAsItWas) {
    QFile expected(QStringLiteral(LOBBYD_HELP));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const Outcome help = RunLobbyd({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.toStdString(), expected.readAll().toStdString());
    const Outcome version = RunLobbyd({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith("lobbyd ")) << version.out.toStdString();
}

TEST_F(LobbydOptionsTest, EachSettingIsTakenOrRefusedFromEitherPlace) {
    const QString motd = Write("motd.txt", "hello\n");
    const QString empty = Write("empty.conf", "");
    const QByteArray update =
        "update-fingerprint = 0123456789abcdef0123456789abcdef\n"
        "update-file = vantor.exe\nupdate-url = ftp://127.0.0.1/vantor.exe\n"
        "update-destination = $VANTOR\\vantor.exe\n";
    struct Case {
        QString key;
        QString good;
        QString bad;
        QByteArray refusal;
        QByteArray alongside = {};  // the settings it stands with (less its own), in the file
    };
    const Case cases[] = {
        {"port", "4600", "65536", "not a port number"},
        {"listen", "127.0.0.1", "nowhere", "not an address: nowhere"},
        {"name", "Test Lobby", "a<b", "a text without control characters or \"<\""},
        {"motd", "welcome", "a <b>", "message of the day: holds \"<\""},
        {"motd-file", motd, dir_.filePath("missing.txt"), "missing.txt"},
        {"lobby-url", "http://127.0.0.1/", "http://x/<", "holds \"<\""},
        {"idle-timeout", "0.5", "0", "seconds above 0, at most a day"},
        {"login-timeout", "4.5", "3601", "seconds above 0, at most an hour"},
        {"max-clients", "17", "0", "a count of at least 1"},
        {"max-per-address", "6", "x", "a count of at least 1"},
        {"max-output", "65536", "4095", "at least 4096 bytes"},
        {"command-rate", "7.5", "inf", "a rate above 0, at most a million"},
        {"chat-rate", "3", "0", "a rate above 0, at most a million"},
        {"flush-delay", "5", "1001", "0 to 1000 milliseconds"},
        {"write-threads", "0", "65", "0 to 64"},
        {"update-fingerprint", "fedcba9876543210fedcba9876543210", "0123", "32 lowercase hexadecimal digits",
         update},
        {"update-file", "game.exe", "ab", "longer than two characters", update},
        {"update-url", "ftp://127.0.0.1/game.exe", "http://127.0.0.1/", "an ftp:// address", update},
        {"update-destination", "$VANTOR\\game.exe", "$VANTOR\\a -b", "holds \" -\"", update},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QList<QByteArray> others = c.alongside.split('\n');
        others.removeIf(
            [&](const QByteArray& line) { return line.isEmpty() || line.startsWith(c.key.toUtf8() + " ="); });
        c.alongside = others.isEmpty() ? QByteArray() : others.join('\n') + '\n';
        const QString alongside = Write("alongside.conf", c.alongside);
        const QString option = "--" + c.key;
        Outcome run = RunLobbyd({"--check-config", "--config=" + alongside, option + "=" + c.good});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith("lobbyd: the settings are good")) << run.out.toStdString();
        run = RunLobbyd({"--check-config", "--config=" + alongside, option + "=" + c.bad});
        EXPECT_EQ(run.code, 2);
        // The message's text is checked once both places are merged, so it names neither.
        const bool named = c.key != "motd";
        EXPECT_TRUE(run.err.startsWith("lobbyd: " + option.toUtf8() + ": ") || !named)
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.refusal)) << run.err.toStdString();

        const QString good =
            Write("good.conf", c.alongside + c.key.toUtf8() + " = " + c.good.toUtf8() + "\n");
        run = RunLobbyd({"--check-config", "--config=" + good});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        const QByteArray line = QByteArray::number(c.alongside.count('\n') + 1);
        const QString bad = Write("bad.conf", c.alongside + c.key.toUtf8() + " = " + c.bad.toUtf8() + "\n");
        run = RunLobbyd({"--check-config", "--config=" + bad});
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.contains("bad.conf:" + line + ": " + c.key.toUtf8() + ": ") || !named)
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.refusal)) << run.err.toStdString();
    }
    // The switch, and the settings that only stand together.
    const Outcome alone = RunLobbyd({"--check-config", "--config=" + empty, "--update-execute"});
    EXPECT_EQ(alone.code, 2);
    EXPECT_TRUE(alone.err.contains("--update-execute: only with an update order")) << alone.err.toStdString();
    const Outcome onOff = RunLobbyd(
        {"--check-config", "--config=" + Write("switch.conf", update + "update-execute = perhaps\n")});
    EXPECT_EQ(onOff.code, 2);
    EXPECT_TRUE(onOff.err.contains("switch.conf:5: update-execute: yes or no")) << onOff.err.toStdString();
    const Outcome part = RunLobbyd({"--check-config", "--config=" + empty, "--update-file=vantor.exe"});
    EXPECT_EQ(part.code, 2);
    EXPECT_TRUE(part.err.contains("the update order needs all of")) << part.err.toStdString();
    const Outcome both = RunLobbyd(
        {"--check-config", "--config=" + empty, "--motd=x", "--motd-file=" + dir_.filePath("missing")});
    EXPECT_EQ(both.code, 2);
    EXPECT_TRUE(both.err.contains("--motd and --motd-file: give one of them")) << both.err.toStdString();
    for (const QString& word : {QStringLiteral("--bogus"), QStringLiteral("stray")}) {
        const Outcome unknown = RunLobbyd({"--config=" + empty, word});
        EXPECT_EQ(unknown.code, 2) << word.toStdString();
    }
}

// What the settings do in a running lobbyd, from the file and from the command line alike.
TEST_F(LobbydOptionsTest, TheSettingsReachTheClientsAndTheLog) {
    QTcpServer probe;  // a port that is free now
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString motd = Write("motd.txt", "From the file\n");
    const QList<std::pair<QString, QString>> settings = {
        {"listen", "127.0.0.1"},
        {"port", QString::number(port)},
        {"name", "Options Lobby"},
        {"motd-file", motd},
        {"lobby-url", "http://127.0.0.1/lobby"},
        {"max-clients", "3"},
        {"max-per-address", "2"},
        {"login-timeout", "0.3"},
        {"update-fingerprint", "0123456789abcdef0123456789abcdef"},
        {"update-file", "vantor.exe"},
        {"update-url", "ftp://127.0.0.1/vantor.exe"},
        {"update-destination", "$VANTOR\\vantor.exe"},
        {"update-execute", "yes"},
    };
    QByteArray file;
    QStringList commandLine = {"--config=" + Write("empty.conf", "")};
    for (const auto& [key, value] : settings) {
        file += key.toUtf8() + " = " + value.toUtf8() + "\n";
        commandLine.append("--" + key + (key == "update-execute" ? QString() : "=" + value));
    }
    const QList<std::pair<const char*, QStringList>> places = {
        {"file", {"--config=" + Write("lobbyd.conf", file)}}, {"command line", commandLine}};
    for (const auto& [place, arguments] : places) {
        SCOPED_TRACE(place);
        LobbydProcess lobbyd;
        ASSERT_TRUE(lobbyd.Start(LOBBYD_PATH, arguments)) << lobbyd.Output().toStdString();
        EXPECT_EQ(lobbyd.port(), port);
        EXPECT_TRUE(lobbyd.Output().contains("listening on 127.0.0.1:")) << lobbyd.Output().toStdString();

        LobbyTestClient alice;
        ASSERT_TRUE(alice.Connect(QHostAddress::LocalHost, port));
        EXPECT_TRUE(alice.Next("SERVER IDENT").startsWith("\r\nOptions Lobby ")) << alice.raw().toStdString();
        ASSERT_EQ(alice.Login("Alice", "ffffffffffffffffffffffffffffffff"), "\r\nOK\r\n");
        EXPECT_TRUE(alice.Take("FETCHWELL",
                               "\r\nvantor.exe\r\n-URL=ftp://127.0.0.1/vantor.exe\r\n-MD5="
                               "0123456789abcdef0123456789abcdef\r\n-REMOTEDIR=$VANTOR\\vantor.exe"
                               "\r\n-EXECUTE=YES\r\n-DESC=update\r\n"));
        alice.Send("motd\r\n");
        EXPECT_EQ(alice.Next("MOTD"), "\r\nFrom the file\r\n");
        alice.Send("LOBBYURL\r\n");
        EXPECT_EQ(alice.Next("LOBBYURL"), "\r\nhttp://127.0.0.1/lobby\r\n");

        // A client that never logs in is dropped after 0.3 s; then a second one from the
        // address may come, a third from it is one too many, and so is a fourth overall.
        LobbyTestClient silent;
        ASSERT_TRUE(silent.Connect(QHostAddress::LocalHost, port));
        EXPECT_TRUE(silent.WaitClosed(3000));
        EXPECT_TRUE(lobbyd.WaitForOutput("disconnected: no login within 0.3 s"))
            << lobbyd.Output().toStdString();
        LobbyTestClient bob;
        ASSERT_TRUE(bob.Connect(QHostAddress::LocalHost, port));
        ASSERT_EQ(bob.Login("Bob", "0123456789abcdef0123456789abcdef"), "\r\nOK\r\n");
        LobbyTestClient carol;
        carol.Connect(QHostAddress::LocalHost, port);
        EXPECT_TRUE(lobbyd.WaitForOutput("2 clients from 127.0.0.1 already"))
            << lobbyd.Output().toStdString();
        LobbyTestClient dave;
        ASSERT_TRUE(dave.Connect(QHostAddress::LocalHost, port, QHostAddress("127.0.0.2")));
        ASSERT_EQ(dave.Login("Dave", "0123456789abcdef0123456789abcdef"), "\r\nOK\r\n");
        LobbyTestClient erin;
        erin.Connect(QHostAddress::LocalHost, port, QHostAddress("127.0.0.3"));
        EXPECT_TRUE(lobbyd.WaitForOutput(": 3 clients already")) << lobbyd.Output().toStdString();
    }
}

}  // namespace
}  // namespace corvelle::test
