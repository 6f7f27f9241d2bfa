#include "ConnectionSettings.h"

#include <QSettings>

ConnectionSettings ReadConnectionSettings() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quellmark"),
                       QStringLiteral("Corvelle"));
    settings.beginGroup(QStringLiteral("connection"));
    ConnectionSettings read;
    read.server = settings.value(QStringLiteral("server"), QString::fromLatin1(kDefaultServer)).toString();
    read.userId = settings.value(QStringLiteral("userid"), QString()).toString();
    return read;
}

void WriteConnectionSettings(const QString& server, const QString& userId) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quellmark"),
                       QStringLiteral("Corvelle"));
    settings.beginGroup(QStringLiteral("connection"));
    settings.setValue(QStringLiteral("server"), server);
    settings.setValue(QStringLiteral("userid"), userId);
}
