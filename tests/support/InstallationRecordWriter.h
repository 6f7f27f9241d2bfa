#pragma once

#include <QByteArray>
#include <QString>

namespace corvelle::test {

// The installation records as the game's installer leaves them, in the process's private system
// settings folder: one INI file per store, a group per installation with its entry "Path".

// Where a store's records file lies.
QString InstallationRecordsFile(const QString& organisation = "Quellmark",
                                const QString& application = "Vantor");

// Writes one installation record of the game: group `installation`, entry "Path". A null `path`
// writes a record without "Path" (only its "Version" entry). Returns the records file, for
// removing it again.
QString WriteInstallationRecord(const QString& installation, const QString& path,
                                const QString& organisation = "Quellmark",
                                const QString& application = "Vantor");

// The same in the public beta's store.
inline QString WritePublicBetaRecord(const QString& installation, const QString& path) {
    return WriteInstallationRecord(installation, path, "Quellmark, Ltd.", "Vantor Public Beta");
}

// Replaces a store's records file with exactly these bytes. Returns the file.
QString WriteInstallationRecordsFile(const QByteArray& ini, const QString& organisation = "Quellmark",
                                     const QString& application = "Vantor");

// Removes every store's records.
void RemoveInstallationRecords();

// An installed copy of the game: `folder` made, with its executable holding `executable` (none
// when that is null). Returns the folder.
QString MakeGameInstallation(const QString& folder, const QByteArray& executable);

}  // namespace corvelle::test
