#include "InstallationRecords.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>

#include "Md5Fingerprint.h"
#include "SystemRecords.h"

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

}  // namespace

InstallationRecords ReadInstallationRecords(QSettings& store) {
    QStringList names = store.childGroups();
    // Qt's INI reader maps a group named [General] onto the top level (and writes a group of
    // that name as [%General]); the top level's keys are that record.
    qsizetype topLevel = -1;
    if (IsIniStore(store) && !store.childKeys().isEmpty()) {
        topLevel = GroupPosition(names, kGeneralGroup);
        names.insert(topLevel, kGeneralGroup);
    }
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
    return OpenIniSystemStore(QStringLiteral("Quellmark"), QStringLiteral("Vantor"));
}

std::unique_ptr<QSettings> OpenPublicBetaStore() {
    return OpenIniSystemStore(QStringLiteral("Quellmark, Ltd."), QStringLiteral("Vantor Public Beta"));
}

InstallationRecords GameRecords(QSettings& installationStore) {
    InstallationRecords records = SystemRecords(RecordKey::Game);
    const InstallationRecords stored = ReadInstallationRecords(installationStore);
    records.insert(records.end(), stored.begin(), stored.end());
    return records;
}

InstallationRecords PublicBetaRecords(QSettings& publicBetaStore) {
    InstallationRecords records = SystemRecords(RecordKey::PublicBeta);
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
