#include <QByteArray>
#include <QStringList>

#include "SystemRecords.h"
#include "WineRegistry.h"

InstallationRecords SystemRecords(RecordKey key) { return ReadWinePrefixRecords(WinePrefixFolder(), key); }

// Qt's Unix settings reader looks for machine-wide files in its built-in folder only; the
// XDG base directory rule says $XDG_CONFIG_DIRS comes first, and tests rely on that.
std::unique_ptr<QSettings> OpenIniSystemStore(const QString& organisation, const QString& application) {
    const QByteArray dirs = qgetenv("XDG_CONFIG_DIRS");
    const QString first = QString::fromLocal8Bit(dirs).split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
    if (!first.isEmpty()) QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, first);
    return std::make_unique<QSettings>(QSettings::SystemScope, organisation, application);
}

// Qt's native format on Linux is its INI format.
bool IsIniStore(const QSettings& store) {
    return store.format() == QSettings::NativeFormat || store.format() == QSettings::IniFormat;
}
