// The small parts of the test kit.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>

#include <cstring>

#include "Addresses.h"
#include "CompoundAddress.h"
#include "DPlay.h"
#include "InstallationRecordWriter.h"
#include "InstallationRecords.h"
#include "SystemRecords.h"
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

QString InstallationRecordsFile(const QString& organisation, const QString& application) {
    // The test main points the system's settings folder at the process's private one.
    return OpenIniSystemStore(organisation, application)->fileName();
}

QString WriteInstallationRecord(const QString& installation, const QString& path, const QString& organisation,
                                const QString& application) {
    const QString records = InstallationRecordsFile(organisation, application);
    QDir().mkpath(QFileInfo(records).path());
    QSettings store(records, QSettings::IniFormat);
    if (path.isNull())
        store.setValue(installation + QStringLiteral("/Version"), 1);
    else
        store.setValue(installation + QStringLiteral("/Path"), path);
    return records;
}

QString WriteInstallationRecordsFile(const QByteArray& ini, const QString& organisation,
                                     const QString& application) {
    const QString records = InstallationRecordsFile(organisation, application);
    QDir().mkpath(QFileInfo(records).path());
    QFile file(records);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(ini);
    return records;
}

QString MakeGameInstallation(const QString& folder, const QByteArray& executable) {
    QDir().mkpath(folder);
    if (!executable.isNull()) {
        QFile file(GameExecutablePath(folder));
        if (file.open(QIODevice::WriteOnly)) file.write(executable);
    }
    return folder;
}

void RemoveInstallationRecords() {
    const QString system = qEnvironmentVariable("XDG_CONFIG_DIRS");
    QDir(system).removeRecursively();
    QDir().mkpath(system);
}

UrlCatcher::UrlCatcher(const QStringList& schemes) : schemes_(schemes), oldBrowser_(qgetenv("BROWSER")) {
    qputenv("BROWSER", "/bin/true");
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "Open");
}

UrlCatcher::~UrlCatcher() {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    qputenv("BROWSER", oldBrowser_);
}

}  // namespace corvelle::test
