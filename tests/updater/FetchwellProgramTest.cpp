// The fetchwell program itself, on the real display: started by the lobby client's
// "FETCHWELL" handler as the server ordered, driven with real key presses, and killed halfway.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include "LobbyClient.h"
#include "PayloadRules.h"
#include "Printers.h"
#include "UpdaterFixture.h"
#include "WaitUntil.h"

namespace corvelle::test {
namespace {

// Runs xdotool; its standard output, or a null text when it failed.
QString XDoTool(const QStringList& arguments, int timeoutMs = 15000) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The dialog's window, once shown; it has the input focus and the pointer, as a player's
// window would.
QString WaitForDialog() {
    const QString window = XDoTool({"search", "--sync", "--onlyvisible", "--name", "^fetchwell$"})
                               .section(QLatin1Char('\n'), 0, 0);
    if (window.isEmpty()) return window;
    XDoTool({"mousemove", "--window", window, "20", "20"});
    XDoTool({"windowfocus", "--sync", window});
    return window;
}

class FetchwellProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ASSERT_TRUE(folder.isValid());
        corvelleDir = folder.filePath("corvelle");
        gameDir = corvelleDir + "/game";
        ftpRoot = folder.filePath("ftp");
        installed = gameDir + "/patch.exe";
        WriteAll(ftpRoot + "/patch.exe", newBuild);
        WriteAll(installed, oldBuild);
        // The program starts in the lobby client's folder and shows on the real display.
        previousDir = QDir::currentPath();
        QDir::setCurrent(corvelleDir);
        previousPlatform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", "xcb");
        // libxkbcommon-x11 reads past a reply's string with strndup, which strict string
        // checks report in every X11 program; the later setting wins.
        previousAsan = qgetenv("ASAN_OPTIONS");
        if (!previousAsan.isEmpty()) qputenv("ASAN_OPTIONS", previousAsan + ":strict_string_checks=0");
    }
    void TearDown() override {
        if (!previousDir.isEmpty()) QDir::setCurrent(previousDir);
        if (!previousPlatform.isNull()) qputenv("QT_QPA_PLATFORM", previousPlatform);
        if (!previousAsan.isEmpty()) qputenv("ASAN_OPTIONS", previousAsan);
    }

    QTemporaryDir folder;
    QString corvelleDir, gameDir, ftpRoot, installed, previousDir;
    QByteArray previousPlatform, previousAsan;
    const QByteArray oldBuild = Pattern(100 * 1024, 'o');
    const QByteArray newBuild = Pattern(300 * 1024, 'n');
    ScriptedFtpServer server;
};

TEST_F(FetchwellProgramTest, LobbyOrderStartsAnUpdateThePlayerConfirms) {
    ASSERT_TRUE(server.Start("ftp_server.py", {ftpRoot}));
    // The order as a server writes it; the lobby client turns it into fetchwell's command line.
    const QByteArray payload =
        "\r\nVantor Patch 1.1\r\n-URL=ftp://127.0.0.1:" + QByteArray::number(server.port()) +
        "/patch.exe\r\n-MD5=" + FingerprintOf(newBuild).toLatin1() +
        "\r\n-EXECUTE=NO\r\n-REMOTEDIR=$CORVELLE\\game\\patch.exe\r\n-RESTART=NO\r\n";
    LobbyClient lobby;
    lobby.SetFetchwellProgram(QStringLiteral(FETCHWELL_PROGRAM));
    lobby.DispatchCommand("FETCHWELL", payload);

    ASSERT_FALSE(WaitForDialog().isEmpty());
    XDoTool({"key", "--clearmodifiers", "Return"});  // GO!, the default button
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(installed) == newBuild; }, 15000));
    EXPECT_TRUE(WaitUntil(
        [] {
            return XDoTool({"search", "--onlyvisible", "--name", "^fetchwell$"}, 2000).isNull();
        },
        10000));
    EXPECT_EQ(ReadAll(corvelleDir + "/fwl.tmp"), oldBuild);
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));

    // The same order again: the installed file is now the new one, so nothing shows.
    QProcess again;
    again.start(QStringLiteral(FETCHWELL_PROGRAM), {QString::fromLatin1(FetchwellArgumentText(payload))});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 0);

    // An order without -MD5= ends just as quietly.
    QProcess incomplete;
    incomplete.start(QStringLiteral(FETCHWELL_PROGRAM), {"-FILE=patch -URL=" + server.Url("patch.exe")});
    ASSERT_TRUE(incomplete.waitForFinished(10000));
    EXPECT_EQ(incomplete.exitCode(), 0);
}

// The lobby client ends every option with a blank, so whatever stands last carries one: a
// "-EXECUTE=NO " still leaves the file unopened, and a "-MD5=" with a blank still matches.
TEST_F(FetchwellProgramTest, TheLastOptionsBlankChangesNothing) {
    ASSERT_TRUE(server.Start("ftp_server.py", {ftpRoot}));
    // What the program opens goes through xdg-open; this one only notes it.
    const QString tools = folder.filePath("bin");
    const QString openedLog = folder.filePath("opened.log");
    WriteAll(tools + "/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + openedLog.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(tools + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", tools + ":" + environment.value("PATH"));
    const QString common = QStringLiteral("-FILE=patch -REMOTEDIR=$CORVELLE\\game\\patch.exe -URL=%1")
                               .arg(server.Url("patch.exe"));
    const QString md5 = "-MD5=" + FingerprintOf(newBuild);
    struct Row {
        const char* what;
        QString order;
        bool opened;
    } rows[] = {
        {"-EXECUTE=NO last", common + " " + md5 + " -EXECUTE=NO ", false},
        {"-MD5= last", common + " -EXECUTE=NO " + md5 + " ", false},
        {"-EXECUTE=YES last", common + " " + md5 + " -EXECUTE=YES ", true},  // the note works
    };
    for (const Row& row : rows) {
        WriteAll(installed, oldBuild);
        QFile::remove(openedLog);
        QProcess fetchwell;
        fetchwell.setProcessEnvironment(environment);
        fetchwell.start(QStringLiteral(FETCHWELL_PROGRAM), {row.order});
        ASSERT_TRUE(fetchwell.waitForStarted()) << row.what;
        ASSERT_FALSE(WaitForDialog().isEmpty()) << row.what;
        XDoTool({"key", "--clearmodifiers", "Return"});  // GO!
        EXPECT_TRUE(WaitUntil([&] { return ReadAll(installed) == newBuild; }, 10000)) << row.what;
        const bool ended = fetchwell.waitForFinished(10000);
        EXPECT_TRUE(ended) << row.what;
        if (!ended) fetchwell.kill();
        fetchwell.waitForFinished();
        if (row.opened) {
            EXPECT_TRUE(WaitUntil([&] { return QFile::exists(openedLog); }, 5000)) << row.what;
        } else {
            QThread::msleep(300);  // time for a launch that should not come
            EXPECT_FALSE(QFile::exists(openedLog)) << row.what;
        }
    }
}

TEST_F(FetchwellProgramTest, KilledMidTransferLeavesTheInstalledFile) {
    ASSERT_TRUE(server.Start("ftp_server.py", {ftpRoot, "--rate", "65536"}));
    QProcess fetchwell;
    fetchwell.start(QStringLiteral(FETCHWELL_PROGRAM),
                    {QStringLiteral("-FILE=patch -REMOTEDIR=$CORVELLE\\game\\patch.exe -URL=%1 -MD5=%2 ")
                         .arg(server.Url("patch.exe"), FingerprintOf(newBuild))});
    ASSERT_TRUE(fetchwell.waitForStarted());
    ASSERT_FALSE(WaitForDialog().isEmpty());
    XDoTool({"key", "--clearmodifiers", "space"});  // presses the button with the focus: GO!
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(corvelleDir + "/fwl.tmp") == oldBuild; }, 10000));
    QThread::msleep(1000);  // well into the five-second transfer
    ASSERT_EQ(fetchwell.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(fetchwell.processId()), SIGKILL);
    ASSERT_TRUE(fetchwell.waitForFinished(5000));
    EXPECT_EQ(ReadAll(installed), oldBuild);
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));
}

}  // namespace
}  // namespace corvelle::test
