#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// The game's installation records: a machine-wide settings store whose child groups each
// describe one installed copy, with its installation directory in "Path".
struct InstallationRecord {
    QString name;  // the child group's name
    QString path;  // the "Path" value; meaningful only when hasPath
    bool hasPath = false;
};

// The records of `store`, in the store's enumeration order.
std::vector<InstallationRecord> ReadInstallationRecords(QSettings& store);

// The machine-wide stores: organisation "Quellmark", application "Vantor", and the public
// beta's "Quellmark, Ltd." / "Vantor Public Beta".
std::unique_ptr<QSettings> OpenInstallationStore();
std::unique_ptr<QSettings> OpenPublicBetaStore();

// The game executable of an installation directory.
QString GameExecutablePath(const QString& installationDirectory);

// The lobby client's rule: the last record with a readable "Path" decides, and its
// executable's fingerprint replaces an earlier one even when it is empty.
std::string DiscoverGameFingerprint(QSettings& installationStore);

// The updater's rule for "$VANTOR": the record names of the main store, or of the public-beta
// store when the main one has none, each looked up under the main store; the last one with a
// "Path" wins. Empty when none has one.
QString DiscoverGameDirectory(QSettings& installationStore, QSettings& publicBetaStore);
