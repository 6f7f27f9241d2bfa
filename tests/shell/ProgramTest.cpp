#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "LobbyPeer.h"
#include "Printers.h"

namespace {

QProcessEnvironment Environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    return environment;
}

TEST(CorvelleProgram, AnswersHelpAndVersionWithoutAWindowSystem) {
    for (const char* option : {"--help", "--version"}) {
        QProcess program;
        QProcessEnvironment environment = Environment();
        environment.insert("QT_QPA_PLATFORM", "no-such-platform");
        program.setProcessEnvironment(environment);
        program.start(CORVELLE_PROGRAM, {"-debug", option});
        ASSERT_TRUE(program.waitForFinished(10000)) << option;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << option;
        const QByteArray out = program.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith(option == QByteArray("--help") ? "Usage: corvelle" : "corvelle "))
            << out.constData();
    }
}

TEST(CorvelleProgram, StartsWithItsSettingsAndLogsIn) {
    corvelle::test::LobbyPeer peer;
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("config/Quellmark"));
    QFile settings(home.filePath("config/Quellmark/Corvelle.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[connection]\nserver=" + peer.Address().toUtf8() + "\nuserid=Ann\n");
    settings.close();

    QProcess program;
    QProcessEnvironment environment = Environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_CONFIG_DIRS", home.filePath("system"));  // no game installed
    program.setProcessEnvironment(environment);
    program.start(CORVELLE_PROGRAM, {});
    ASSERT_TRUE(peer.WaitForConnections(1, 20000));
    peer.SendMessage("HELLO", "\r\nlogin\r\n");
    EXPECT_TRUE(peer.WaitForReceived("login:Ann:\r\n", 10000));
    peer.SendMessage("HELLO", "\r\nOK\r\n");
    EXPECT_TRUE(peer.WaitForReceived("login:Ann:\r\nlist rooms\r\nlist players\r\n", 10000));
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    program.waitForFinished(10000);
}

}  // namespace
