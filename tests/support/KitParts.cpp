// The small parts of the test kit.
#include <QDesktopServices>
#include <QDir>
#include <QSettings>
#include <QTcpServer>

#include "Addresses.h"
#include "InstallationRecordWriter.h"
#include "UrlCatcher.h"

namespace corvelle::test {

quint16 RefusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes
}

QString WriteInstallationRecord(const QString& installation, const QString& path, const QString& organisation,
                                const QString& application) {
    // The test main points XDG_CONFIG_DIRS at the process's private folder.
    const QString records = qEnvironmentVariable("XDG_CONFIG_DIRS") + u'/' + organisation + u'/' +
                            application + QStringLiteral(".conf");
    QDir().mkpath(QFileInfo(records).path());
    QSettings store(records, QSettings::IniFormat);
    store.setValue(installation + QStringLiteral("/Path"), path);
    return records;
}

UrlCatcher::UrlCatcher() : oldBrowser_(qgetenv("BROWSER")) {
    qputenv("BROWSER", "/bin/true");
    for (const char* scheme : {"http", "https", "ftp"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

UrlCatcher::~UrlCatcher() {
    for (const char* scheme : {"http", "https", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
    qputenv("BROWSER", oldBrowser_);
}

}  // namespace corvelle::test
