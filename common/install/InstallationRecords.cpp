#include "InstallationRecords.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include "Md5Fingerprint.h"

namespace {

constexpr auto kPathEntry = "Path";

// Qt's Unix settings reader looks for machine-wide files in its built-in folder only; the
// XDG base directory rule says $XDG_CONFIG_DIRS comes first, and tests rely on that.
void ApplyXdgSystemPath() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QByteArray dirs = qgetenv("XDG_CONFIG_DIRS");
    const QString first = QString::fromLocal8Bit(dirs).split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
    if (!first.isEmpty()) QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, first);
#endif
}

std::unique_ptr<QSettings> OpenSystemStore(const QString& organisation, const QString& application) {
    ApplyXdgSystemPath();
    return std::make_unique<QSettings>(QSettings::SystemScope, organisation, application);
}

}  // namespace

std::vector<InstallationRecord> ReadInstallationRecords(QSettings& store) {
    std::vector<InstallationRecord> records;
    for (const QString& name : store.childGroups()) {
        InstallationRecord record;
        record.name = name;
        const QVariant path = store.value(name + QLatin1Char('/') + QLatin1String(kPathEntry));
        record.hasPath = path.isValid() && path.canConvert<QString>();
        if (record.hasPath) record.path = path.toString();
        records.push_back(std::move(record));
    }
    return records;
}

std::unique_ptr<QSettings> OpenInstallationStore() {
    return OpenSystemStore(QStringLiteral("Quellmark"), QStringLiteral("Vantor"));
}

std::unique_ptr<QSettings> OpenPublicBetaStore() {
    return OpenSystemStore(QStringLiteral("Quellmark, Ltd."), QStringLiteral("Vantor Public Beta"));
}

QString GameExecutablePath(const QString& installationDirectory) {
    return installationDirectory + QLatin1Char('/') + QStringLiteral("vantor.exe");
}

std::string DiscoverGameFingerprint(QSettings& installationStore) {
    std::string fingerprint;
    for (const InstallationRecord& record : ReadInstallationRecords(installationStore)) {
        if (!record.hasPath) continue;
        fingerprint = Md5FileFingerprint(QFile::encodeName(GameExecutablePath(record.path)).toStdString());
    }
    return fingerprint;
}

QString DiscoverGameDirectory(QSettings& installationStore, QSettings& publicBetaStore) {
    QStringList names = installationStore.childGroups();
    if (names.isEmpty()) names = publicBetaStore.childGroups();
    QString directory;
    for (const QString& name : names) {
        const QVariant path = installationStore.value(name + QLatin1Char('/') + QLatin1String(kPathEntry));
        if (path.isValid()) directory = path.toString();
    }
    return directory;
}
