// The kernel resolves the rest beneath the folder itself (openat2 with RESOLVE_BENEATH): every
// step out of it, through ".." or a link, fails there, whatever the text of the path says.
#include "FolderGuard.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "FileDescriptor.h"

namespace {

// The descriptor of `rest` beneath `folder`, or -1 with errno set: EXDEV or ELOOP when the
// resolution would leave the folder, ENOENT when something on the way does not exist.
int OpenBeneath(int folder, const QByteArray& rest) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, rest.constData(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere raced a ".."; the kernel asks to try again.
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
    return -1;
}

// The path the kernel has for an open descriptor: every link already followed.
QString PathOf(int fd) {
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return QString();
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n)));
}

bool LeavesFolder(int error) { return error == EXDEV || error == ELOOP; }

bool IsBelow(const QString& path, const QString& folder) {
    return path == folder ||
           path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Where the kernel has no openat2 (before 5.6, or a filter forbids it) or no /proc: resolve
// every link as the file system has them, then compare with the folder's own real path.
QString ResolveByComparing(const QString& path, const QString& folder, const QString& rest) {
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty()) return path;
    QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        const qsizetype cut = rest.lastIndexOf(QLatin1Char('/'));
        const QString name = rest.mid(cut + 1);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return path;
        const QString parent =
            cut < 0 ? realFolder : QFileInfo(folder + QLatin1Char('/') + rest.left(cut)).canonicalFilePath();
        if (parent.isEmpty()) return path;
        real = parent + QLatin1Char('/') + name;
    }
    return IsBelow(real, realFolder) ? real : QString();
}

}  // namespace

QString ResolveInsideFolder(const QString& path, const QString& folder) {
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The system would read such a path only up to the NUL: it names another file.
    if (path.contains(QChar(0)) || folder.contains(QChar(0))) return QString();
    if (path == folder) return path;
    if (!path.startsWith(prefix)) return QString();
    const QString rest = path.mid(prefix.size());
    if (rest.isEmpty()) return path;

    const FileDescriptor top(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) return path;  // no folder: nothing can be written there
    const QString realFolder = PathOf(top.get());
    if (realFolder.isEmpty()) return ResolveByComparing(path, folder, rest);

    const FileDescriptor whole(OpenBeneath(top.get(), QFile::encodeName(rest)));
    if (whole.valid()) return PathOf(whole.get());
    if (errno == ENOSYS || errno == EPERM) return ResolveByComparing(path, folder, rest);
    if (LeavesFolder(errno)) return QString();
    if (errno != ENOENT) return path;

    // Nothing there yet: the file goes into its folder, which must lie inside.
    const qsizetype cut = rest.lastIndexOf(QLatin1Char('/'));
    const QString name = rest.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return path;
    if (cut < 0) return realFolder + QLatin1Char('/') + name;
    const FileDescriptor parent(OpenBeneath(top.get(), QFile::encodeName(rest.left(cut))));
    if (parent.valid()) return PathOf(parent.get()) + QLatin1Char('/') + name;
    return LeavesFolder(errno) ? QString() : path;
}
