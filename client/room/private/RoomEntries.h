#pragma once

#include <QString>

// What the Create New GameRoom dialog checks and remembers.

// The leading decimal integer of a text: white space skipped, an optional sign, digits up to
// the first non-digit; 0 without digits. Values beyond the int range stop at its ends.
int LeadingInteger(const QString& text);

// Every failed check's message, in order, each ending in "\r\n"; empty when all pass.
// `nameTaken` says whether the room list has a row for the name.
QString RoomEntryErrors(int maxPlayers, const QString& name, bool nameTaken);

// The "room" section of the per-user settings: the last room created.
struct RememberedRoom {
    static constexpr int kDefaultMaxPlayers = 8;

    QString name;
    QString url;
    int maxPlayers = kDefaultMaxPlayers;
};
RememberedRoom ReadRememberedRoom();
void WriteRememberedRoom(const RememberedRoom& room);
