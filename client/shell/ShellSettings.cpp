#include "ShellSettings.h"

#include <QSettings>

ShellSettings ReadShellSettings() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quellmark"),
                       QStringLiteral("Corvelle"));
    settings.beginGroup(QStringLiteral("connection"));
    ShellSettings read;
    read.server = settings.value(QStringLiteral("server"), QString::fromLatin1(kDefaultServer)).toString();
    read.userId = settings.value(QStringLiteral("userid"), QString()).toString();
    settings.endGroup();
    read.muteSounds = settings.value(QStringLiteral("sound/mute"), false).toBool();
    bool ok = false;
    const int rows = settings.value(QStringLiteral("lists/maxrows")).toInt(&ok);
    if (ok && rows > 0) read.maxListRows = rows;
    return read;
}

void WriteConnectionSettings(const QString& server, const QString& userId) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quellmark"),
                       QStringLiteral("Corvelle"));
    settings.beginGroup(QStringLiteral("connection"));
    // Writing what is stored already would only cost a synchronised file write (on the way to
    // the first picture of the window); the store holds the values either way.
    const QVariant storedServer = settings.value(QStringLiteral("server"));
    const QVariant storedUserId = settings.value(QStringLiteral("userid"));
    if (storedServer.isValid() && storedUserId.isValid() && storedServer.toString() == server &&
        storedUserId.toString() == userId)
        return;
    settings.setValue(QStringLiteral("server"), server);
    settings.setValue(QStringLiteral("userid"), userId);
}
