// The file steps under the update on Windows: a whole replace or none, also when another
// program holds the installed file open (the game running).
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "InstallFiles.h"
#include "Printers.h"

namespace corvelle::test {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool Stage(StagedFile& staged, const QString& destination, const QByteArray& bytes) {
    return staged.Create(destination) &&
           ::_write(staged.fd(), bytes.constData(), static_cast<unsigned>(bytes.size())) == bytes.size();
}

// Another program with the file open as a running program has its executable: it lets others
// read it, never write, rename or delete it.
class HeldOpen {
public:
    explicit HeldOpen(const QString& path)
        : handle_(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() {
        if (held()) ::CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

class InstallFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QTemporaryDir folder;
    const std::atomic<bool> running{false};
};

TEST_F(InstallFilesTest, CommitReplacesWholeAndLeavesNothingBeside) {
    const QString target = folder.filePath("vantor.exe");
    WriteAll(target, "old");
    EXPECT_EQ(InspectDestination(target), DestinationAccess::Writable);
    StagedFile staged;
    ASSERT_TRUE(Stage(staged, target, "new build"));
    EXPECT_EQ(ReadAll(target), "old");  // invisible until committed
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(ReadAll(target), "new build");
    EXPECT_EQ(Entries(folder.path()), QStringList({"vantor.exe"}));

    const QString fresh = folder.filePath("map.dat");
    EXPECT_EQ(InspectDestination(fresh), DestinationAccess::Absent);
    ASSERT_TRUE(Stage(staged, fresh, "first"));
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(ReadAll(fresh), "first");
}

TEST_F(InstallFilesTest, AFileInUseOrReadOnlyIsNeverHalfReplaced) {
    const QString target = folder.filePath("vantor.exe");
    WriteAll(target, "old");
    {
        const HeldOpen game(target);
        ASSERT_TRUE(game.held());
        EXPECT_EQ(InspectDestination(target), DestinationAccess::Locked);
    }
    // The game starts while the download runs.
    StagedFile staged;
    ASSERT_TRUE(Stage(staged, target, "new build"));
    {
        const HeldOpen game(target);
        ASSERT_TRUE(game.held());
        EXPECT_FALSE(staged.Commit());
        EXPECT_TRUE(staged.DestinationInUse());
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Entries(folder.path()), QStringList({"vantor.exe"})) << "the staged file is gone";

    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    EXPECT_EQ(InspectDestination(target), DestinationAccess::Locked);
    EXPECT_EQ(InspectDestination(folder.path()), DestinationAccess::Locked) << "a folder";
}

TEST_F(InstallFilesTest, TheBackupKeepsTheOldBytesAndRestoresThem) {
    const QString target = folder.filePath("vantor.exe");
    const QString backup = folder.filePath("fwl.tmp");
    WriteAll(target, "old");
    WriteAll(backup, "an older backup");
    bool started = false;
    ASSERT_TRUE(MakeBackup(target, backup, running, [&] { started = true; }));
    EXPECT_TRUE(started);
    EXPECT_EQ(ReadAll(backup), "old");
    EXPECT_FALSE(MakeBackup(target, target, running)) << "the file as its own backup";

    StagedFile staged;
    ASSERT_TRUE(Stage(staged, target, "new build"));
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(ReadAll(backup), "old") << "replaced, never changed in place";

    ASSERT_TRUE(RestoreBackup(backup, target));
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(ReadAll(backup), "old");
}

TEST_F(InstallFilesTest, DiscardAndAKilledRunLeaveNothing) {
    const QString target = folder.filePath("map.dat");
    {
        StagedFile staged;
        ASSERT_TRUE(Stage(staged, target, "partial"));
        EXPECT_EQ(Entries(folder.path()).size(), 1u);
    }
    EXPECT_TRUE(Entries(folder.path()).isEmpty());

    WriteAll(folder.filePath(".map.dat.fetchwell-0abc"), "left by a killed run");
    WriteAll(folder.filePath(".map.dat.fetchwell-keep!"), "not that form");
    StagedFile staged;
    ASSERT_TRUE(Stage(staged, target, "new"));
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(Entries(folder.path()), QStringList({".map.dat.fetchwell-keep!", "map.dat"}));
}

}  // namespace
}  // namespace corvelle::test
