// Where the system itself keeps the game's installation records, and its machine-wide INI store:
// the part of installation discovery that differs between systems (SystemRecordsLinux.cpp,
// SystemRecordsWindows.cpp).
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

#include "InstallationRecords.h"

// Linux: the records of the Wine prefix the game may have been installed into (WineRegistry.h).
// Windows: the sub-keys of HKEY_LOCAL_MACHINE\Software\Quellmark\Vantor (or the public beta's
// key) in the registry's 64-bit view and then in the one 32-bit programs see, a key met in both
// being one record; sorted by name, case ignored, as the registry enumerates them.
InstallationRecords SystemRecords(RecordKey key);

// The machine-wide INI store of `organisation`, `application`: Qt's system-scope settings file
// (Linux: below $XDG_CONFIG_DIRS' first folder, else /etc/xdg; Windows: below ProgramData).
std::unique_ptr<QSettings> OpenIniSystemStore(const QString& organisation, const QString& application);

// Whether the store is an INI file, whose reader files a [General] group's keys at the top level.
bool IsIniStore(const QSettings& store);
