#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "InstallationRecordWriter.h"
#include "InstallationRecords.h"
#include "Md5Fingerprint.h"
#include "Printers.h"
#include "WineRegistry.h"

namespace corvelle::test {
namespace {

// A Wine prefix as Wine lays it out, without Wine: drive_c, the dosdevices links and a
// system.reg holding what the game's installer would have written.
class WinePrefixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        prefix = home.filePath(".wine");
        ASSERT_TRUE(QDir().mkpath(prefix + "/dosdevices"));
        ASSERT_TRUE(QDir().mkpath(prefix + "/drive_c/Program Files/Vantor"));
        ASSERT_TRUE(QFile::link("../drive_c", prefix + "/dosdevices/c:"));
        ASSERT_TRUE(QFile::link("/", prefix + "/dosdevices/z:"));
        driveC = QFileInfo(prefix + "/drive_c").canonicalFilePath();
        RemoveInstallationRecords();
    }
    void TearDown() override { qputenv("WINEPREFIX", QFile::encodeName(savedPrefix)); }

    void WriteSystemReg(const QByteArray& text) {
        QFile file(prefix + "/system.reg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    void WriteGame(const QString& folder, const QByteArray& content) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(GameExecutablePath(folder));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    const QString savedPrefix = qEnvironmentVariable("WINEPREFIX");
    QTemporaryDir home;
    QString prefix;
    QString driveC;
};

// The head of a system.reg as Wine writes it.
const QByteArray kHead = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";

TEST_F(WinePrefixTest, WindowsPathsMapThroughDosdevices) {
    ASSERT_TRUE(QDir().mkpath(driveC + "/Games/Vantor Gold"));
    struct Case {
        QString windows;
        QString expected;
    } cases[] = {
        {"C:\\Program Files\\Vantor", driveC + "/Program Files/Vantor"},
        {"c:/program files/VANTOR\\", driveC + "/Program Files/Vantor"},  // letter case as on Windows
        {"C:\\GAMES\\vantor gold\\New Folder", driveC + "/Games/Vantor Gold/New Folder"},
        {"C:\\Missing\\Games", driveC + "/Missing/Games"},
        {"C:\\..\\..\\Program Files\\.\\Vantor", driveC + "/Program Files/Vantor"},  // never above C:
        {"C:", driveC},
        {"Z:\\", "/"},
        {"D:\\Games", ""},  // the prefix has no drive D:
        {"C:Games", ""},    // relative to the drive's current folder
        {"\\\\server\\share\\Vantor", ""},
        {"Program Files\\Vantor", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapWinePath(prefix, c.windows), c.expected) << c.windows.toStdString();
    EXPECT_EQ(MapWinePath(home.filePath("no-prefix"), "C:\\Program Files"), "");
}

TEST_F(WinePrefixTest, RecordsOfBothViewsAndTheBetaKey) {
    const QByteArray reg =
        kHead +
        "[Software\\\\Quellmark\\\\Vantor] 1700000000\n"
        "#time=1da0000000000000\n"
        "\"Path\"=\"C:\\\\Not a record\"\n\n"
        "[Software\\\\Quellmark\\\\Vantor\\\\Retail] 1700000000\n"
        "#time=1da0000000000000\n"
        "\"Version\"=dword:00000001\n"
        "\"Path\"=\"C:\\\\Program Files\\\\Vantor\"\n\n"
        "[Software\\\\Quellmark\\\\Vantor\\\\Retail\\\\Maps] 1700000000\n"
        "\"Path\"=\"C:\\\\Not a record either\"\n\n"
        "[Software\\\\Quellmark\\\\Vantor\\\\NoPath] 1700000000\n"
        "\"Installed\"=hex:01,00,\\\n  00,00\n"
        "\"Path\"=hex(2):43,00,3a,00\n\n"
        "[Software\\\\Wow6432Node\\\\Quellmark\\\\Vantor\\\\Gold \\x00e9dition] 1700000000\r\n"
        "\"path\"=str(2):\"C:\\\\Games\\\\\\x00c9t\\xe9\"\r\n\r\n"
        "[Software\\\\Quellmark, Ltd.\\\\Vantor Public Beta\\\\Beta1] 1700000000\n"
        "\"Path\"=\"C:\\\\Beta\"\n"
        "[Software\\\\Other\\\\Vantor\\\\Elsewhere] 1700000000\n"
        "\"Path\"=\"C:\\\\Elsewhere\"\n";
    WriteSystemReg(reg);

    const InstallationRecords game = ReadWinePrefixRecords(prefix, RecordKey::Game);
    ASSERT_EQ(game.size(), 3u);
    EXPECT_EQ(game[0].name, QString::fromUtf8("Gold \u00e9dition"));  // sorted as Wine enumerates
    EXPECT_EQ(game[0].path, driveC + QString::fromUtf8("/Games/\u00c9t\u00e9"));
    EXPECT_TRUE(game[0].hasPath);
    EXPECT_EQ(game[1].name, "NoPath");
    EXPECT_FALSE(game[1].hasPath) << "a Path that is not a string";
    EXPECT_EQ(game[2].name, "Retail");
    EXPECT_EQ(game[2].path, driveC + "/Program Files/Vantor");

    const InstallationRecords beta = ReadWinePrefixRecords(prefix, RecordKey::PublicBeta);
    ASSERT_EQ(beta.size(), 1u);
    EXPECT_EQ(beta[0].name, "Beta1");
    EXPECT_EQ(beta[0].path, driveC + "/Beta");

    for (const QByteArray& notARegistry : {QByteArray("REGEDIT4\n") + reg.mid(kHead.size()), QByteArray()})
        EXPECT_TRUE(ReadWineRegistryRecords(notARegistry, RecordKey::Game, prefix).empty());
    EXPECT_TRUE(ReadWinePrefixRecords(home.filePath("no-prefix"), RecordKey::Game).empty());
}

TEST_F(WinePrefixTest, PrefixFromTheEnvironment) {
    qputenv("WINEPREFIX", QFile::encodeName(prefix));
    EXPECT_EQ(WinePrefixFolder(), prefix);
    qputenv("WINEPREFIX", "relative/prefix");
    EXPECT_EQ(WinePrefixFolder(), "") << "Wine refuses a relative prefix";
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("WINEPREFIX", "");
    EXPECT_EQ(WinePrefixFolder(), prefix) << "~/.wine";
    qputenv("HOME", savedHome);
}

// What both programs see: the prefix's records, then the store's, which decide.
TEST_F(WinePrefixTest, BothProgramsFindTheGameAndAStoredRecordDecides) {
    qputenv("WINEPREFIX", QFile::encodeName(prefix));
    const QString wineGame = driveC + "/Program Files/Vantor";
    WriteGame(wineGame, "wine game");
    WriteSystemReg(kHead +
                   "[Software\\\\Wow6432Node\\\\Quellmark\\\\Vantor\\\\Retail] 1700000000\n"
                   "\"Path\"=\"C:\\\\Program Files\\\\Vantor\"\n");
    EXPECT_EQ(DiscoverGameFingerprint(*OpenInstallationStore()), Md5Fingerprint("wine game", 9));
    EXPECT_EQ(DiscoverGameDirectory(*OpenInstallationStore(), *OpenPublicBetaStore()), wineGame);

    const QString nativeGame = home.filePath("native");
    WriteGame(nativeGame, "native game");
    WriteInstallationRecord("Alpha", nativeGame);  // sorts before "Retail", yet comes after it
    EXPECT_EQ(DiscoverGameFingerprint(*OpenInstallationStore()), Md5Fingerprint("native game", 11));
    EXPECT_EQ(DiscoverGameDirectory(*OpenInstallationStore(), *OpenPublicBetaStore()), nativeGame);
}

}  // namespace
}  // namespace corvelle::test
