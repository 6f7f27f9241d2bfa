#pragma once

#include <QByteArray>
#include <QString>

#include "InstallationRecords.h"

// Installation records that the game's own installer wrote into a Wine prefix: the sub-keys of
// HKEY_LOCAL_MACHINE\SOFTWARE\Quellmark\Vantor (or the public beta's key) in the prefix's
// system.reg, in both of its views (the native one and the one 32-bit programs see in a 64-bit
// prefix). Their "Path" values are Windows paths, mapped to this machine's through the
// prefix's dosdevices folder.

// The prefix named by $WINEPREFIX, or ~/.wine when it is unset or empty. Empty when
// $WINEPREFIX is not an absolute path, which Wine itself refuses.
QString WinePrefixFolder();

// The records of `key` in the text of a system.reg, sorted by name as the registry enumerates
// them. A "Path" that does not map to a folder on this machine counts as no "Path".
InstallationRecords ReadWineRegistryRecords(const QByteArray& systemReg, RecordKey key,
                                            const QString& prefix);

// The same, read from the prefix's system.reg; none when there is no such file.
InstallationRecords ReadWinePrefixRecords(const QString& prefix, RecordKey key);

// "C:\Program Files\Vantor" as this machine's path inside `prefix`: the drive through
// dosdevices/c:, "." and ".." resolved as Windows does (never above the drive), and each part
// matched to an existing entry regardless of letter case, as Wine does. Empty for a path
// without a drive letter or on a drive the prefix does not have.
QString MapWinePath(const QString& prefix, const QString& windowsPath);
