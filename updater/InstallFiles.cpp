#include "InstallFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "FileDescriptor.h"
#include "StagedName.h"

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// The kernel copies without a trip through user space where it can; big blocks keep the
// cancel flag responsive without costing throughput.
bool CopyContents(int from, int to, const std::atomic<bool>& cancel) {
    constexpr std::size_t kBlock = 8u << 20;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        if (cancel.load()) return false;
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kBlock, 0);
            if (n == 0) return true;
            if (n > 0) continue;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
            kernelCopy = false;
            buffer.resize(1u << 20);
        }
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// A killed run leaves its named staged file behind. Such a file is this user's, bears the
// destination's hidden name with a random tail, and is no longer locked by the run that made it.
void RemoveLeftovers(const QString& destination) {
    for (const QString& name : StagedNamesBeside(destination)) {
        const QByteArray path = Native(name);
        FileDescriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        ::unlink(path.constData());
    }
}

// After a rename: the folder's entry is what a power cut would otherwise lose. The rename has
// happened either way, so a failure here changes nothing for the caller.
void SyncFolderOf(const QString& path) {
    FileDescriptor folder(
        ::open(Native(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
}

// Gives `from` the name `to` in one rename, through a fresh hidden name beside `to`.
bool LinkInPlace(const QByteArray& from, int flags, const QString& to) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString candidate = HiddenSibling(to);
        if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, Native(candidate).constData(), flags) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(Native(candidate).constData(), Native(to).constData()) == 0) {
            SyncFolderOf(to);
            return true;
        }
        ::unlink(Native(candidate).constData());
        return false;
    }
    return false;
}

// The path the update works on: a link stays a link, and the file it points to is replaced,
// as writing through it would.
QString ResolvedDestination(const QString& destination) {
    const QFileInfo target(destination);
    return target.isSymLink() && !target.canonicalFilePath().isEmpty() ? target.canonicalFilePath()
                                                                       : destination;
}

}  // namespace

DestinationAccess InspectDestination(const QString& destination) {
    struct stat st {};
    const QByteArray path = Native(ResolvedDestination(destination));
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? DestinationAccess::Absent : DestinationAccess::Locked;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return DestinationAccess::Locked;
    // What opening for update would meet: permissions, ownership, a read-only mount, a program
    // that is running.
    FileDescriptor file(::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return file.valid() ? DestinationAccess::Writable : DestinationAccess::Locked;
}

bool MakeBackup(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                const std::function<void()>& started) {
    if (cancel.load()) return false;
    FileDescriptor source(::open(Native(from).constData(), O_RDWR | O_CLOEXEC));
    if (!source.valid()) return false;
    struct stat sourceStat {};
    struct stat targetStat {};
    if (::fstat(source.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) return false;
    if (::lstat(Native(to).constData(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino) {
        // The destination named as its own backup: replacing the backup would lose the only copy.
        if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) return false;
        if (started) started();
        return true;  // the backup already is a second name of the installed file
    }
    if (started) started();
    // The old backup's name goes first, so a link there is never written through.
    if (::unlink(Native(to).constData()) != 0 && errno != ENOENT) return false;
    if (::link(Native(from).constData(), Native(to).constData()) == 0) return true;
    FileDescriptor target(::open(Native(to).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!target.valid()) return false;
    if (CopyContents(source.get(), target.get(), cancel)) return true;
    ::unlink(Native(to).constData());
    return false;
}

void StartWriteBack(int fd, long long offset, std::size_t length) {
    ::sync_file_range(fd, offset, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Create(const QString& destination) {
    Discard();
    const QFileInfo target(destination);
    if (destination.isEmpty() || target.fileName().isEmpty() || target.isDir()) return false;
    destination_ = ResolvedDestination(destination);
    RemoveLeftovers(destination_);
    const QByteArray folder = Native(QFileInfo(destination_).path());
    struct stat existing {};
    replacing_ = ::stat(Native(destination_).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    owner_ = existing.st_uid;
    group_ = existing.st_gid;
    mode_ = existing.st_mode & 07777;
    // A replacement stays private until it gets the original's permissions at Seal; a new file
    // gets what the umask leaves of 0666.
    const mode_t stagingMode = replacing_ ? 0600 : 0666;
    fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, stagingMode);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        namedPath_ = HiddenSibling(destination_);
        fd_ = ::open(Native(namedPath_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, stagingMode);
        if (fd_ < 0) namedPath_.clear();
    }
    if (fd_ < 0) return false;
    // Held for the file's life: it tells the next run's clean-up that this one is still at work.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    return true;
}

std::int64_t StagedFile::FreeSpace() const {
    struct statvfs disk {};
    if (fd_ < 0 || ::fstatvfs(fd_, &disk) != 0) return -1;
    return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
}

bool StagedFile::Seal() {
    if (fd_ < 0) return false;
    if (!sealed_) {
        if (replacing_) {
            // Only root may give a file away, and a group only to a member; the mode goes last,
            // as a change of owner clears the set-id bits.
            if (::fchown(fd_, owner_, group_) != 0) ::fchown(fd_, static_cast<uid_t>(-1), group_);
            ::fchmod(fd_, mode_);
        }
        sealed_ = ::fsync(fd_) == 0;
    }
    return sealed_;
}

bool StagedFile::Commit() {
    if (!Seal()) return false;
    bool installed = false;
    if (namedPath_.isEmpty()) {
        // An unnamed file gets a name first; a rename then replaces the destination in one step.
        installed =
            LinkInPlace(Native(QStringLiteral("/proc/self/fd/%1").arg(fd_)), AT_SYMLINK_FOLLOW, destination_);
    } else if (::rename(Native(namedPath_).constData(), Native(destination_).constData()) == 0) {
        namedPath_.clear();
        SyncFolderOf(destination_);
        installed = true;
    }
    Discard();
    return installed;
}

void StagedFile::Discard() {
    if (!namedPath_.isEmpty()) ::unlink(Native(namedPath_).constData());
    namedPath_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    sealed_ = false;
}

bool RestoreBackup(const QString& backup, const QString& destination) {
    if (LinkInPlace(Native(backup), 0, ResolvedDestination(destination))) return true;
    FileDescriptor source(::open(Native(backup).constData(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return false;
    StagedFile staged;
    const std::atomic<bool> never{false};
    return staged.Create(destination) && CopyContents(source.get(), staged.fd(), never) && staged.Commit();
}
