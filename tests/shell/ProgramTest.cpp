#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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

// What the program loads before its first line runs: not the sound system, which would hold up
// the first window and stay in memory for a player who never hears a sound.
TEST(CorvelleProgram, StartsWithoutTheSoundSystem) {
    QProcess program;
    QProcessEnvironment environment = Environment();
    environment.insert("LD_TRACE_LOADED_OBJECTS", "1");
    program.setProcessEnvironment(environment);
    program.start(CORVELLE_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(20000));
    const QByteArray loaded = program.readAllStandardOutput();
    EXPECT_TRUE(loaded.contains("libQt6Widgets")) << loaded.constData();
    EXPECT_FALSE(loaded.contains("libQt6Multimedia")) << loaded.constData();
    EXPECT_FALSE(loaded.contains("libpulse")) << loaded.constData();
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
    // The window's first sound, once it has painted, loads the sound output the program found.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            maps.close();
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcorvelle_wave_qt");
        },
        10000));
    program.terminate();
    program.waitForFinished(10000);
}

}  // namespace
