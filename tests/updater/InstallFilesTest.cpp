// The file steps under the update: what they replace, what they keep, what they refuse.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InstallFiles.h"
#include "Printers.h"
#include "ReceivedFile.h"
#include "UpdaterFixture.h"

namespace corvelle::test {
namespace {

ino_t Inode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

bool Stage(StagedFile& staged, const QString& destination, const QByteArray& bytes) {
    return staged.Create(destination) &&
           ::write(staged.fd(), bytes.constData(), bytes.size()) == bytes.size();
}

class InstallFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QTemporaryDir folder;
    const std::atomic<bool> running{false};
};

TEST_F(InstallFilesTest, CommitReplacesWholeAndKeepsWhatTheOriginalWas) {
    const QString target = folder.filePath("vantor.exe");
    WriteAll(target, "old");
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup);
    const QFileDevice::Permissions readOnly = QFileInfo(target).permissions();
    const QString link = folder.filePath("current.exe");
    ASSERT_TRUE(QFile::link(target, link));

    StagedFile staged;
    ASSERT_TRUE(Stage(staged, link, "new build"));
    EXPECT_EQ(ReadAll(QStringLiteral("/proc/self/fd/%1").arg(staged.fd())), "new build");
    EXPECT_EQ(ReadAll(target), "old");  // invisible until committed
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(ReadAll(target), "new build");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(target).permissions(), readOnly);
    EXPECT_EQ(Entries(folder.path()), QStringList({"current.exe", "vantor.exe"}));
}

TEST_F(InstallFilesTest, DiscardLeavesNothing) {
    const QString target = folder.filePath("map.dat");
    {
        StagedFile staged;
        ASSERT_TRUE(Stage(staged, target, "unfinished"));
    }
    EXPECT_EQ(Entries(folder.path()), QStringList());
    StagedFile refused;
    EXPECT_FALSE(refused.Create(folder.path() + "/"));
    EXPECT_FALSE(refused.Create(folder.path()));
    EXPECT_FALSE(refused.Create(QString()));
    EXPECT_FALSE(refused.Create(folder.filePath("missing/map.dat")));
}

TEST_F(InstallFilesTest, BackupNeverHarmsTheOriginal) {
    const QString original = folder.filePath("patch.exe");
    const QString backup = folder.filePath("fwl.tmp");
    WriteAll(original, Pattern(3 << 20, 'b'));
    ASSERT_TRUE(MakeBackup(original, backup, running));
    EXPECT_EQ(ReadAll(backup), ReadAll(original));

    // The destination named as its own backup: copying would truncate the only copy.
    EXPECT_FALSE(MakeBackup(original, original, running));
    EXPECT_EQ(ReadAll(original), Pattern(3 << 20, 'b'));

    const std::atomic<bool> cancelled{true};
    QFile::remove(backup);
    EXPECT_FALSE(MakeBackup(original, backup, cancelled));
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_FALSE(MakeBackup(folder.filePath("none"), backup, running));

    WriteAll(backup, "the old one");
    ASSERT_TRUE(RestoreBackup(backup, original));
    EXPECT_EQ(ReadAll(original), "the old one");
}

// The backup is a second name of the installed file: nothing is copied, and since an update
// only ever replaces the installed file whole, the backup keeps the old bytes.
TEST_F(InstallFilesTest, BackupIsALinkThatKeepsTheOldBytes) {
    const QString original = folder.filePath("patch.exe");
    const QString backup = folder.filePath("fwl.tmp");
    const QString elsewhere = folder.filePath("elsewhere");
    WriteAll(original, "old build");
    WriteAll(elsewhere, "not the game's");
    ASSERT_TRUE(QFile::link(elsewhere, backup));  // an old backup name that points away
    ASSERT_TRUE(MakeBackup(original, backup, running));
    EXPECT_EQ(ReadAll(elsewhere), "not the game's");
    EXPECT_EQ(Inode(backup), Inode(original));
    ASSERT_TRUE(MakeBackup(original, backup, running));  // already the backup: kept

    StagedFile staged;
    ASSERT_TRUE(Stage(staged, original, "new build"));
    ASSERT_TRUE(staged.Commit());
    EXPECT_EQ(ReadAll(original), "new build");
    EXPECT_EQ(ReadAll(backup), "old build");
    ASSERT_TRUE(RestoreBackup(backup, original));
    EXPECT_EQ(ReadAll(original), "old build");
}

// What arrives in pieces of every size, across the 1 MiB writes, lands whole, fingerprinted
// without being read back; more than the eight pieces in turn, so every piece is filled again
// only once it is both written and fingerprinted.
TEST_F(InstallFilesTest, ReceivedBytesAreWrittenAndFingerprinted) {
    const QByteArray bytes = Pattern((21 << 20) + 12345, 'r');
    const QString path = folder.filePath("received");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        ReceivedFile received(fd, running);
        const qsizetype sizes[] = {1, 16384, (1 << 20) - 16385, 1 << 20, 3 << 20, 7};
        qsizetype at = 0;
        for (int i = 0; at < bytes.size(); ++i) {
            const qsizetype n = std::min(sizes[i % 6], bytes.size() - at);
            ASSERT_TRUE(received.Append(bytes.constData() + at, static_cast<std::size_t>(n)));
            at += n;
        }
        EXPECT_EQ(QString::fromStdString(received.Finish()), FingerprintOf(bytes));
    }
    ::close(fd);
    EXPECT_EQ(ReadAll(path), bytes);

    // A file that takes nothing: the failure is told (the writes are the writer thread's, so a
    // few more pieces may be taken first), and no fingerprint is made.
    const int readOnly = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ReceivedFile refused(readOnly, running);
    bool taken = true;
    for (int i = 0; i < 64 && taken; ++i) taken = refused.Append(bytes.constData(), 1 << 20);
    EXPECT_FALSE(taken);
    EXPECT_EQ(refused.Finish(), "");
    ::close(readOnly);

    const std::atomic<bool> cancelled{true};
    const int fresh = ::open(QFile::encodeName(path).constData(), O_RDWR | O_TRUNC | O_CLOEXEC);
    ReceivedFile stopped(fresh, cancelled);
    stopped.Append(bytes.constData(), 100);
    EXPECT_EQ(stopped.Finish(), "");
    ::close(fresh);
}

}  // namespace
}  // namespace corvelle::test
