// The small parts of the test kit.
#include <QDesktopServices>
#include <QDir>
#include <QSettings>
#include <QTcpServer>

#include <cstring>

#include "Addresses.h"
#include "CompoundAddress.h"
#include "DPlay.h"
#include "InstallationRecordWriter.h"
#include "UrlCatcher.h"

namespace corvelle::test {

quint16 RefusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes
}

std::vector<std::uint8_t> CompoundAddress(const std::string& host) {
    char inet[200] = {};
    std::strncpy(inet, host.c_str(), sizeof inet - 1);
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&DPSPGUID_TCPIP)},
        {DPAID_INet, sizeof inet, inet}};
    DWORD size = 0;
    dplay::BuildCompoundAddress(elements, 2, nullptr, &size);
    std::vector<std::uint8_t> address(size);
    dplay::BuildCompoundAddress(elements, 2, address.data(), &size);
    return address;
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
