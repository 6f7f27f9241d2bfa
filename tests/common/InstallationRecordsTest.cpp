#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "InstallationRecordWriter.h"
#include "InstallationRecords.h"
#include "Md5Fingerprint.h"
#include "Printers.h"
#include "TestSupport.h"

namespace corvelle::test {
namespace {

// Writes an installation store as a Linux user would: an INI file in the system folder.
class InstallationRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(games.isValid());
        RemoveInstallationRecords();
    }

    QString MakeInstallation(const QString& name, const QByteArray& executable) {
        return MakeGameInstallation(games.filePath(name), executable);
    }

    QTemporaryDir games;
};

TEST_F(InstallationRecordsTest, ClientRuleLastReadablePathDecides) {
    const QString first = MakeInstallation("first", "first game");
    const QString noExecutable = MakeInstallation("second", QByteArray());
    const std::string firstFingerprint = Md5Fingerprint("first game", 10);

    struct Case {
        const char* what;
        QStringList names;
        QStringList paths;  // empty string: no "Path" entry
        std::string expected;
    } cases[] = {
        {"second lacks Path", {"a", "b"}, {first, ""}, firstFingerprint},
        {"second has no executable", {"a", "b"}, {first, noExecutable}, ""},
        {"one installation", {"only"}, {first}, firstFingerprint},
    };
    for (const Case& c : cases) {
        RemoveInstallationRecords();
        for (int i = 0; i < c.names.size(); ++i)
            WriteInstallationRecord(c.names[i], c.paths[i].isEmpty() ? QString() : c.paths[i]);
        auto reread = OpenInstallationStore();
        EXPECT_EQ(DiscoverGameFingerprint(ReadInstallationRecords(*reread)), c.expected) << c.what;
    }
}

TEST_F(InstallationRecordsTest, NoStoreAtAll) {
    auto store = OpenInstallationStore();
    auto beta = OpenPublicBetaStore();
    EXPECT_TRUE(ReadInstallationRecords(*store).empty());
    EXPECT_EQ(DiscoverGameFingerprint(ReadInstallationRecords(*store)), "");
    EXPECT_EQ(DiscoverGameDirectory(ReadInstallationRecords(*store), ReadInstallationRecords(*beta)), "");
}

TEST_F(InstallationRecordsTest, StoreIsAnIniFileInTheSystemFolder) {
    // Groups are enumerated by name, not in file order.
    const QFileInfo file(WriteInstallationRecordsFile(
        "[Wine]\nPath=/home/p/.wine/drive_c/Games/Vantor\n\n[Retail]\nPath=/opt/vantor\n"));
    // Vantor.conf on Linux, Vantor.ini on Windows.
    ASSERT_EQ(file.path(),
              QDir::fromNativeSeparators(QString::fromStdString(SystemConfigDir().string())) + "/Quellmark");
    ASSERT_EQ(file.completeBaseName(), "Vantor");

    auto store = OpenInstallationStore();
    const auto records = ReadInstallationRecords(*store);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Retail");
    EXPECT_EQ(records[1].path, "/home/p/.wine/drive_c/Games/Vantor");
    auto beta = OpenPublicBetaStore();
    EXPECT_EQ(DiscoverGameDirectory(ReadInstallationRecords(*store), ReadInstallationRecords(*beta)),
              "/home/p/.wine/drive_c/Games/Vantor")
        << "Wine sorts last";
}

// Qt's INI reader files the keys of a group named [General] at the top level; to the game
// it is just another installation.
TEST_F(InstallationRecordsTest, AGroupNamedGeneralIsARecordLikeAnyOther) {
    const QString retail = MakeInstallation("retail", "retail game");
    const QString general = MakeInstallation("general", "general game");
    struct Case {
        const char* what;
        QByteArray ini;
        QString directory;
        std::string fingerprint;
    } cases[] = {
        {"only [General]", "[General]\nPath=" + general.toUtf8() + "\n", general,
         Md5Fingerprint("general game", 12)},
        {"[General] sorts before [Retail]",
         "[Retail]\nPath=" + retail.toUtf8() + "\n[General]\nPath=" + general.toUtf8() + "\n", retail,
         Md5Fingerprint("retail game", 11)},
        {"[General] sorts after [Beta]",
         "[Beta]\nPath=" + retail.toUtf8() + "\n[General]\nPath=" + general.toUtf8() + "\n", general,
         Md5Fingerprint("general game", 12)},
        {"[General 2] sorts before [General], as Qt orders the groups",
         "[General]\nPath=" + general.toUtf8() + "\n[General 2]\nPath=" + retail.toUtf8() + "\n", general,
         Md5Fingerprint("general game", 12)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QFile::exists(WriteInstallationRecordsFile(c.ini)));
        auto store = OpenInstallationStore();
        auto beta = OpenPublicBetaStore();
        EXPECT_EQ(DiscoverGameFingerprint(ReadInstallationRecords(*store)), c.fingerprint) << c.what;
        EXPECT_EQ(DiscoverGameDirectory(ReadInstallationRecords(*store), ReadInstallationRecords(*beta)),
                  c.directory)
            << c.what;
    }
}

TEST_F(InstallationRecordsTest, UpdaterRuleLooksBetaNamesUpUnderTheMainStore) {
    WritePublicBetaRecord("Beta1", "/opt/beta");
    auto store = OpenInstallationStore();
    auto beta = OpenPublicBetaStore();
    EXPECT_EQ(DiscoverGameDirectory(ReadInstallationRecords(*store), ReadInstallationRecords(*beta)), "")
        << "only the beta store: its names are not in the main one";

    WriteInstallationRecord("Beta1", "/opt/main-beta1");
    WriteInstallationRecord("Other", "/opt/other");
    store = OpenInstallationStore();
    EXPECT_EQ(DiscoverGameDirectory(ReadInstallationRecords(*store), ReadInstallationRecords(*beta)),
              "/opt/other")
        << "main store wins, last readable Path";
}

}  // namespace
}  // namespace corvelle::test
