// The game's records where its installer writes them on Windows: the registry, in both views,
// with the INI store's records after them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "InstallationRecordWriter.h"
#include "InstallationRecords.h"
#include "Md5Fingerprint.h"
#include "Printers.h"

namespace corvelle::test {
namespace {

const QString kGameKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Vantor");
const QString kBetaKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quellmark, Ltd.\\Vantor Public Beta");

class SystemRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(games.isValid());
        RemoveAll();
    }
    void TearDown() override { RemoveAll(); }

    static void RemoveAll() {
        for (const QString& key : {kGameKey, kBetaKey})
            for (QSettings::Format view : {QSettings::Registry64Format, QSettings::Registry32Format})
                QSettings(key, view).remove(QString());
        RemoveInstallationRecords();
    }

    static void WriteRegistry(const QString& key, QSettings::Format view, const QString& name,
                              const QVariant& path) {
        QSettings store(key, view);
        store.setValue(name + QStringLiteral("/Path"), path);
        store.sync();
        ASSERT_EQ(store.status(), QSettings::NoError);
    }

    QString MakeInstallation(const QString& name, const QByteArray& executable) {
        return MakeGameInstallation(games.filePath(name), executable);
    }

    QTemporaryDir games;
};

TEST_F(SystemRecordsTest, BothViewsSortedAndMergedThenTheIniStore) {
    const QString native = MakeInstallation("native", "native game");
    const QString wow = MakeInstallation("wow", "32-bit game");
    // The game is a 32-bit program: its installer writes to the 32-bit view.
    WriteRegistry(kGameKey, QSettings::Registry32Format, "Retail", wow);
    WriteRegistry(kGameKey, QSettings::Registry64Format, "retail", native);
    WriteRegistry(kGameKey, QSettings::Registry64Format, "Beta", QStringLiteral("C:\\Games\\Beta"));
    WriteRegistry(kGameKey, QSettings::Registry64Format, "Numbered", 7);  // a REG_DWORD is no path

    auto store = OpenInstallationStore();
    const InstallationRecords records = GameRecords(*store);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "Beta");
    EXPECT_EQ(records[1].name, "Numbered");
    EXPECT_FALSE(records[1].hasPath);
    EXPECT_EQ(records[2].name.toLower(), "retail") << "one record for the key in both views";
    EXPECT_EQ(records[2].path, wow) << "the 32-bit view's, read last";
    EXPECT_EQ(DiscoverGameFingerprint(*store), Md5Fingerprint("32-bit game", 11));

    // A record in the INI store decides over the registry's.
    const QString ini = MakeInstallation("ini", "ini game");
    WriteInstallationRecord("Zeta", ini);
    store = OpenInstallationStore();
    EXPECT_EQ(GameRecords(*store).back().path, ini);
    EXPECT_EQ(DiscoverGameFingerprint(*store), Md5Fingerprint("ini game", 8));
}

TEST_F(SystemRecordsTest, TheBetasRecordsComeFromItsOwnKey) {
    WriteRegistry(kBetaKey, QSettings::Registry32Format, "Beta", QStringLiteral("C:\\Games\\Beta"));
    auto beta = OpenPublicBetaStore();
    const InstallationRecords records = PublicBetaRecords(*beta);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Beta");
    EXPECT_EQ(records[0].path, "C:\\Games\\Beta");
    auto store = OpenInstallationStore();
    EXPECT_TRUE(GameRecords(*store).empty());
}

TEST_F(SystemRecordsTest, NoKeyAtAll) {
    auto store = OpenInstallationStore();
    EXPECT_TRUE(GameRecords(*store).empty());
    EXPECT_EQ(DiscoverGameFingerprint(*store), "");
}

}  // namespace
}  // namespace corvelle::test
