// Windows: the real path of what exists (links and junctions followed, as the file system
// does), compared with the folder's real path regardless of letter case.
#include <QFileInfo>

#include "FolderGuard.h"

namespace {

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
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty()) return path;  // no folder: nothing can be written there

    QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        // Nothing there yet: the file goes into its folder, which must lie inside.
        const qsizetype cut = rest.lastIndexOf(u'/');
        const QString name = rest.mid(cut + 1);
        if (name.isEmpty() || name == u"." || name == u"..") return path;
        const QString parent = cut < 0 ? realFolder : QFileInfo(prefix + rest.left(cut)).canonicalFilePath();
        if (parent.isEmpty()) return path;
        real = parent + u'/' + name;
    }
    return IsBelow(real, realFolder) ? real : QString();
}
