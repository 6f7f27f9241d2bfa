#include "InstallationRecords.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>

#include "Md5Fingerprint.h"
#include "WineRegistry.h"

namespace {

constexpr auto kPathEntry = "Path";
const QString kGeneralGroup = QStringLiteral("General");

// Where a group named `name` stands among `names` in a store's order: groups come in the order
// of their keys, "name/entry".
qsizetype GroupPosition(const QStringList& names, const QString& name) {
    const QString key = name + QLatin1Char('/');
    const auto after = std::find_if(names.begin(), names.end(),
                                    [&](const QString& other) { return other + QLatin1Char('/') > key; });
    return after - names.begin();
}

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

InstallationRecords ReadInstallationRecords(QSettings& store) {
    QStringList names = store.childGroups();
    // Qt's INI reader maps a group named [General] onto the top level (and writes a group of
    // that name as [%General]); the top level's keys are that record.
    qsizetype topLevel = -1;
#if !defined(Q_OS_WIN)
    if (!store.childKeys().isEmpty()) {
        topLevel = GroupPosition(names, kGeneralGroup);
        names.insert(topLevel, kGeneralGroup);
    }
#endif
    InstallationRecords records;
    for (qsizetype i = 0; i < names.size(); ++i) {
        InstallationRecord record;
        record.name = names[i];
        const QString key = i == topLevel ? QString::fromLatin1(kPathEntry)
                                          : names[i] + QLatin1Char('/') + QLatin1String(kPathEntry);
        const QVariant path = store.value(key);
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

InstallationRecords GameRecords(QSettings& installationStore) {
    InstallationRecords records = ReadWinePrefixRecords(WinePrefixFolder(), RecordKey::Game);
    const InstallationRecords stored = ReadInstallationRecords(installationStore);
    records.insert(records.end(), stored.begin(), stored.end());
    return records;
}

InstallationRecords PublicBetaRecords(QSettings& publicBetaStore) {
    InstallationRecords records = ReadWinePrefixRecords(WinePrefixFolder(), RecordKey::PublicBeta);
    const InstallationRecords stored = ReadInstallationRecords(publicBetaStore);
    records.insert(records.end(), stored.begin(), stored.end());
    return records;
}

QString GameExecutablePath(const QString& installationDirectory) {
    return installationDirectory + QLatin1Char('/') + QStringLiteral("vantor.exe");
}

std::string DiscoverGameFingerprint(const InstallationRecords& game) {
    std::string fingerprint;
    for (const InstallationRecord& record : game) {
        if (!record.hasPath) continue;
        fingerprint = Md5FileFingerprint(QFile::encodeName(GameExecutablePath(record.path)).toStdString());
    }
    return fingerprint;
}

std::string DiscoverGameFingerprint(QSettings& installationStore) {
    return DiscoverGameFingerprint(GameRecords(installationStore));
}

QString DiscoverGameDirectory(const InstallationRecords& game, const InstallationRecords& publicBeta) {
    const InstallationRecords& names = game.empty() ? publicBeta : game;
    QString directory;
    for (const InstallationRecord& named : names)
        for (const InstallationRecord& record : game)
            if (record.name == named.name && record.hasPath) directory = record.path;
    return directory;
}

QString DiscoverGameDirectory(QSettings& installationStore, QSettings& publicBetaStore) {
    return DiscoverGameDirectory(GameRecords(installationStore), PublicBetaRecords(publicBetaStore));
}
