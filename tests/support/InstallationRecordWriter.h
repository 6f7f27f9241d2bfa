#pragma once

#include <QString>

namespace corvelle::test {

// Writes one installation record of the game into the process's private system settings
// folder: group `installation`, entry "Path". Returns the records file, for removing it again.
QString WriteInstallationRecord(const QString& installation, const QString& path,
                                const QString& organisation = "Quellmark",
                                const QString& application = "Vantor");

}  // namespace corvelle::test
