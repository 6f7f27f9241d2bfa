#include "OpenUrl.h"

#include <QDesktopServices>
#include <QUrl>

void OpenUrl(QString url) {
    if (!BrowserAvailable()) return;
    if (!url.startsWith(QLatin1StringView("http://")) && !url.startsWith(QLatin1StringView("ftp://"))) return;
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid()) return;
    QDesktopServices::openUrl(address);
}
