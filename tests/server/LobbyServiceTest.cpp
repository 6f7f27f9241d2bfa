// lobbyd as the service runs it: the command lines of its systemd unit with a configuration
// file, reloaded on SIGHUP while clients stay connected, checked with --check-config.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "LobbyTestClient.h"
#include "LobbydProcess.h"
#include "TestSupport.h"

namespace corvelle::test {
namespace {

const QByteArray kFingerprint = "0123456789abcdef0123456789abcdef";

// The unit's command line for `key` (ExecStart, ExecStartPre), run from the build with the
// test's configuration file in place of the installed one.
QStringList UnitCommand(const QString& key, const QString& config) {
    QFile unit(LOBBYD_UNIT);
    if (!unit.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : unit.readAll().split('\n')) {
        if (!line.startsWith((key + "=").toUtf8())) continue;
        QStringList words = QString::fromUtf8(line.mid(key.size() + 1)).split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.first() != "/usr/bin/lobbyd") return {};
        words.first() = LOBBYD_PATH;
        for (QString& word : words)
            if (word == "--config=/etc/lobbyd/lobbyd.conf") word = "--config=" + config;
        return words;
    }
    return {};
}

// Runs a command to its end: exit code and output.
std::pair<int, QByteArray> RunToEnd(QStringList command) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = command.takeFirst();
    process.start(program, command);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

class LobbyServiceTest : public ::testing::Test {
protected:
    void Write(const QString& name, const QByteArray& text) {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    QByteArray Motd(LobbyTestClient& client) {
        client.Send("motd\r\n");
        return client.Next("MOTD");
    }

    QTemporaryDir dir_{QString::fromStdString((ConfigRoot() / "service-XXXXXX").string())};
};

TEST_F(LobbyServiceTest, ReloadsTheMotdAndTheUpdateOrderOnHangupKeepingItsClients) {
    const QByteArray settings =
        "listen = 127.0.0.1\nport = 0\nmotd-file = " + Path("motd.txt").toUtf8() + "\n";
    Write("motd.txt", "First message\n");
    Write("lobbyd.conf", settings);
    const QStringList check = UnitCommand("ExecStartPre", Path("lobbyd.conf"));
    ASSERT_TRUE(check.contains("--check-config")) << "the unit checks the settings before it starts";
    const auto [checked, said] = RunToEnd(check);
    EXPECT_EQ(checked, 0) << said.toStdString();

    const QStringList start = UnitCommand("ExecStart", Path("lobbyd.conf"));
    ASSERT_FALSE(start.isEmpty());
    LobbydProcess lobbyd;
    ASSERT_TRUE(lobbyd.Start(start.first(), start.mid(1))) << lobbyd.Output().toStdString();
    LobbyTestClient alice;
    ASSERT_TRUE(alice.Connect(QHostAddress::LocalHost, lobbyd.port()));
    ASSERT_EQ(alice.Login("Alice", kFingerprint), "\r\nOK\r\n");
    EXPECT_EQ(Motd(alice), "\r\nFirst message\r\n");

    Write("motd.txt", "Second message\r\nin two lines\n");
    Write("lobbyd.conf", settings + "update-fingerprint = " + kFingerprint +
                             "\nupdate-file = vantor.exe\nupdate-url = ftp://127.0.0.1/vantor.exe\n"
                             "update-destination = $VANTOR\\vantor.exe\n");
    qsizetype from = lobbyd.Output().size();
    lobbyd.Signal(SIGHUP);
    ASSERT_TRUE(lobbyd.WaitForOutput("reloaded the message of the day", from))
        << lobbyd.Output().toStdString();

    EXPECT_TRUE(alice.connected());
    EXPECT_EQ(Motd(alice), "\r\nSecond message\r\nin two lines\r\n");
    LobbyTestClient bob;
    ASSERT_TRUE(bob.Connect(QHostAddress::LocalHost, lobbyd.port()));
    ASSERT_EQ(bob.Login("Bob", "ffffffffffffffffffffffffffffffff"), "\r\nOK\r\n");
    EXPECT_EQ(Motd(bob), "\r\nSecond message\r\nin two lines\r\n");
    EXPECT_TRUE(
        bob.Take("FETCHWELL", "\r\nvantor.exe\r\n-URL=ftp://127.0.0.1/vantor.exe\r\n-MD5=" + kFingerprint +
                                  "\r\n-REMOTEDIR=$VANTOR\\vantor.exe\r\n-EXECUTE=NO\r\n-DESC=update\r\n"));
    EXPECT_TRUE(alice.Take("PLAYERLISTADD", "\r\nBob\r\n"));

    // A broken file is reported, and what runs stays as it was.
    Write("lobbyd.conf", settings + "motd = x\n");
    from = lobbyd.Output().size();
    lobbyd.Signal(SIGHUP);
    ASSERT_TRUE(lobbyd.WaitForOutput("not reloaded", from)) << lobbyd.Output().toStdString();
    EXPECT_TRUE(lobbyd.Output().mid(from).contains("lobbyd.conf:4: motd and"))
        << lobbyd.Output().toStdString();
    EXPECT_EQ(Motd(alice), "\r\nSecond message\r\nin two lines\r\n");
    EXPECT_TRUE(alice.connected() && bob.connected() && lobbyd.running());
    const auto [refused, why] = RunToEnd(check);
    EXPECT_NE(refused, 0);
    EXPECT_TRUE(why.contains("lobbyd.conf:4: motd and")) << why.toStdString();
}

TEST_F(LobbyServiceTest, TheHelpNamesTheProgramAndWhatItIs) {
    // As a user starts it from its folder, and as the man page's maker runs it.
    for (const QString& program : {QStringLiteral("./lobbyd"), QStringLiteral(LOBBYD_PATH)}) {
        SCOPED_TRACE(program.toStdString());
        QProcess process;
        process.setWorkingDirectory(QFileInfo(LOBBYD_PATH).absolutePath());
        process.start(program, {"--help"});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        const QByteArray help = process.readAllStandardOutput();
        EXPECT_TRUE(help.startsWith("Usage: lobbyd [options]\n")) << help.toStdString();
        EXPECT_TRUE(help.contains("lobbyd, the lobby server for the strategy game Vantor"))
            << help.toStdString();
        EXPECT_FALSE(help.contains("development")) << help.toStdString();
    }
}

TEST_F(LobbyServiceTest, TheUnitIsOneSystemdAccepts) {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty()) GTEST_SKIP() << "no systemd-analyze";
    QFile unit(LOBBYD_UNIT);
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    Write("lobbyd.service", unit.readAll().replace("/usr/bin/lobbyd", LOBBYD_PATH));
    const auto [code, said] = RunToEnd({"systemd-analyze", "verify", "--man=no", Path("lobbyd.service")});
    EXPECT_EQ(code, 0) << said.toStdString();
    EXPECT_FALSE(said.contains("lobbyd.service:")) << said.toStdString();
}

}  // namespace
}  // namespace corvelle::test
