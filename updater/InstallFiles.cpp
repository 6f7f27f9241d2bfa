#include "InstallFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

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

QString HiddenSibling(const QString& destination) {
    const QFileInfo info(destination);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".fetchwell-") +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

}  // namespace

bool MakeBackup(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                const std::function<void()>& started) {
    FileDescriptor source(::open(Native(from).constData(), O_RDWR | O_CLOEXEC));
    if (!source.valid()) return false;
    struct stat sourceStat {};
    struct stat targetStat {};
    if (::fstat(source.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) return false;
    // Truncating the backup would otherwise empty the installed file itself.
    if (::stat(Native(to).constData(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino)
        return false;
    FileDescriptor target(::open(Native(to).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!target.valid()) return false;
    if (started) started();
    if (CopyContents(source.get(), target.get(), cancel)) return true;
    ::unlink(Native(to).constData());
    return false;
}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Create(const QString& destination) {
    Discard();
    const QFileInfo target(destination);
    if (destination.isEmpty() || target.fileName().isEmpty() || target.isDir()) return false;
    // A link stays a link: its target is what gets replaced, as writing through it would.
    destination_ = target.isSymLink() && !target.canonicalFilePath().isEmpty() ? target.canonicalFilePath()
                                                                               : destination;
    const QByteArray folder = Native(QFileInfo(destination_).path());
    struct stat existing {};
    const bool exists = ::stat(Native(destination_).constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t stagingMode = exists ? 0600 : 0666;
    fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, stagingMode);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        namedPath_ = HiddenSibling(destination_);
        fd_ = ::open(Native(namedPath_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, stagingMode);
        if (fd_ < 0) namedPath_.clear();
    }
    if (fd_ < 0) return false;
    // A new file gets what the umask leaves of 0666; a replacement the original's permissions.
    finalMode_ = exists ? static_cast<int>(existing.st_mode & 07777) : -1;
    return true;
}

QString StagedFile::readablePath() const {
    if (!namedPath_.isEmpty()) return namedPath_;
    return fd_ < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

bool StagedFile::Commit() {
    if (fd_ < 0 || ::fsync(fd_) != 0) return false;
    if (finalMode_ >= 0) ::fchmod(fd_, static_cast<mode_t>(finalMode_));
    QString linked = namedPath_;
    if (linked.isEmpty()) {
        // An unnamed file gets a name first; a rename then replaces the destination in one step.
        const QByteArray self = Native(readablePath());
        for (int attempt = 0; attempt < 8 && linked.isEmpty(); ++attempt) {
            const QString candidate = HiddenSibling(destination_);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, Native(candidate).constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                linked = candidate;
            else if (errno != EEXIST)
                return false;
        }
        if (linked.isEmpty()) return false;
    }
    if (::rename(Native(linked).constData(), Native(destination_).constData()) != 0) {
        ::unlink(Native(linked).constData());
        namedPath_.clear();
        Discard();
        return false;
    }
    namedPath_.clear();
    ::close(fd_);
    fd_ = -1;
    return true;
}

void StagedFile::Discard() {
    if (!namedPath_.isEmpty()) ::unlink(Native(namedPath_).constData());
    namedPath_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RestoreBackup(const QString& backup, const QString& destination) {
    FileDescriptor source(::open(Native(backup).constData(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return false;
    StagedFile staged;
    const std::atomic<bool> never{false};
    return staged.Create(destination) && CopyContents(source.get(), staged.fd(), never) && staged.Commit();
}
