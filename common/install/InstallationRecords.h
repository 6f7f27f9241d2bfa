#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// The game's installation records: each describes one installed copy, with its installation
// directory in "Path". They come from two places: where the system keeps them (SystemRecords.h:
// on Windows the registry, on Linux the registry of the Wine prefix the game may have been
// installed into), and a machine-wide INI store whose child groups are the records.
struct InstallationRecord {
    QString name;  // the record's key or group name
    QString path;  // the installation directory; meaningful only when hasPath
    bool hasPath = false;
};

using InstallationRecords = std::vector<InstallationRecord>;

// Whose records: the game's, or its public beta's.
enum class RecordKey { Game, PublicBeta };

// The records of `store`, in the store's enumeration order (group names sorted). A group
// named "General" is one of them: Qt's INI reader files its keys at the top level.
InstallationRecords ReadInstallationRecords(QSettings& store);

// The machine-wide INI stores: organisation "Quellmark", application "Vantor", and the public
// beta's "Quellmark, Ltd." / "Vantor Public Beta".
std::unique_ptr<QSettings> OpenInstallationStore();
std::unique_ptr<QSettings> OpenPublicBetaStore();

// Every record the programs see, of the game and of its public beta: the system's first
// (SystemRecords.h), then the store's, so that a record in the store decides over one found
// there.
InstallationRecords GameRecords(QSettings& installationStore);
InstallationRecords PublicBetaRecords(QSettings& publicBetaStore);

// The game executable of an installation directory.
QString GameExecutablePath(const QString& installationDirectory);

// The lobby client's rule: the last record with a readable "Path" decides, and its
// executable's fingerprint replaces an earlier one even when it is empty.
std::string DiscoverGameFingerprint(const InstallationRecords& game);
// The same over GameRecords(installationStore): what the lobby client does at start-up.
std::string DiscoverGameFingerprint(QSettings& installationStore);

// The updater's rule for "$VANTOR": the record names of the game, or of the public beta when
// the game has none, each looked up among the game's records; the last one with a "Path" wins.
// Empty when none has one.
QString DiscoverGameDirectory(const InstallationRecords& game, const InstallationRecords& publicBeta);
// The same over GameRecords and PublicBetaRecords of the stores: what fetchwell does.
QString DiscoverGameDirectory(QSettings& installationStore, QSettings& publicBetaStore);
