#include "RoomEntries.h"

#include <QSettings>
#include <limits>

int LeadingInteger(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace()) ++at;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        negative = text.at(at) == u'-';
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; ++at) {
        // Past the int range the value stays at its end, whatever digits follow.
        if (value <= std::numeric_limits<int>::max()) value = value * 10 + (text.at(at).unicode() - u'0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

QString RoomEntryErrors(int maxPlayers, const QString& name, bool nameTaken) {
    QString errors;
    if (maxPlayers < 2 || maxPlayers > 8)
        errors += QStringLiteral(
            "Games need to have between 2 and 8 players. Any number of people can join the room, but no more "
            "than the maximum you specify can actually play in the game once it starts.\r\n");
    if (name.isEmpty()) errors += QStringLiteral("A room name must be supplied\r\n");
    if (nameTaken)
        errors += QStringLiteral("A room with that name already exists, please select a different name.\r\n");
    if (name.contains(u'<') || name.contains(u'['))
        errors += QStringLiteral("Please use normal characters in the room name (A-Z, 0-9, spaces)\r\n");
    return errors;
}

namespace {
QSettings RoomStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quellmark"),
                     QStringLiteral("Corvelle"));
}
}  // namespace

RememberedRoom ReadRememberedRoom() {
    QSettings store = RoomStore();
    store.beginGroup(QStringLiteral("room"));
    RememberedRoom room;
    room.name = store.value(QStringLiteral("name")).toString();
    room.url = store.value(QStringLiteral("url")).toString();
    bool ok = false;
    const int stored = store.value(QStringLiteral("maxplayers")).toInt(&ok);
    if (ok) room.maxPlayers = stored;
    return room;
}

void WriteRememberedRoom(const RememberedRoom& room) {
    QSettings store = RoomStore();
    store.beginGroup(QStringLiteral("room"));
    store.setValue(QStringLiteral("name"), room.name);
    store.setValue(QStringLiteral("url"), room.url);
    store.setValue(QStringLiteral("maxplayers"), room.maxPlayers);
}
