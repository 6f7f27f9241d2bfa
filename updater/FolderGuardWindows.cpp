// Windows: the real path of what exists (links and junctions followed, as the file system
// does), compared with the folder's real path regardless of letter case.
#include <windows.h>

#include <QDir>
#include <QString>

#include <string>

#include "FolderGuard.h"

namespace {

// The path the file system reaches `path` by, every junction and symbolic link on the way
// followed; empty when nothing is there. QFileInfo::canonicalFilePath only mends the letter
// case on Windows and leaves links as they are, so the system's own answer is taken.
QString RealPath(const QString& path) {
    const HANDLE file = ::CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return QString();
    std::wstring real(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= real.size()) {
        real.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    ::CloseHandle(file);
    if (length == 0 || length >= real.size()) return QString();
    QString text = QString::fromWCharArray(real.data(), static_cast<qsizetype>(length));
    if (text.startsWith(QLatin1String("\\\\?\\UNC\\")))
        text = QLatin1String("\\\\") + text.mid(8);
    else if (text.startsWith(QLatin1String("\\\\?\\")))
        text = text.mid(4);
    return QDir::fromNativeSeparators(text);
}

bool IsBelow(const QString& path, const QString& folder) {
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.compare(folder, Qt::CaseInsensitive) == 0 || path.startsWith(prefix, Qt::CaseInsensitive);
}

}  // namespace

QString ResolveInsideFolder(const QString& path, const QString& folder) {
    if (path.contains(QChar(0)) || folder.contains(QChar(0))) return QString();
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (path == folder) return path;
    if (!path.startsWith(prefix, Qt::CaseInsensitive)) return QString();
    const QString rest = path.mid(prefix.size());
    if (rest.isEmpty()) return path;
    const QString realFolder = RealPath(folder);
    if (realFolder.isEmpty()) return path;  // no folder: nothing can be written there

    QString real = RealPath(path);
    if (real.isEmpty()) {
        // Nothing there yet: the file goes into its folder, which must lie inside.
        const qsizetype cut = rest.lastIndexOf(u'/');
        const QString name = rest.mid(cut + 1);
        if (name.isEmpty() || name == u"." || name == u"..") return path;
        const QString parent = cut < 0 ? realFolder : RealPath(prefix + rest.left(cut));
        if (parent.isEmpty()) return path;
        real = parent + u'/' + name;
    }
    return IsBelow(real, realFolder) ? real : QString();
}
