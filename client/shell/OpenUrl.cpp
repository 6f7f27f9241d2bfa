#include "OpenUrl.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace {
// $BROWSER is a colon-separated list of commands, each possibly with arguments ("%s" for the
// address); one whose program exists is enough.
bool BrowserVariableNamesProgram() {
    const QString browsers = qEnvironmentVariable("BROWSER");
    for (const QString& entry : browsers.split(u':', Qt::SkipEmptyParts)) {
        const QString program = entry.trimmed().section(u' ', 0, 0);
        if (program.isEmpty()) continue;
        if (program.contains(u'/')) {
            const QFileInfo file(program);
            if (file.isFile() && file.isExecutable()) return true;
        } else if (!QStandardPaths::findExecutable(program).isEmpty()) {
            return true;
        }
    }
    return false;
}
}  // namespace

bool BrowserAvailable() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return BrowserVariableNamesProgram() ||
           !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
#endif
}

void OpenUrl(QString url) {
    if (!BrowserAvailable()) return;
    if (!url.startsWith(QLatin1StringView("http://")) && !url.startsWith(QLatin1StringView("ftp://"))) return;
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid()) return;
    QDesktopServices::openUrl(address);
}
