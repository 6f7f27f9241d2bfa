#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace corvelle::lobbyd {

// What a client can ask; every other line is Unknown and ignored.
enum class CommandKind {
    Unknown,
    Login,        // "login:" name ":" fingerprint
    ListRooms,    // "list rooms"
    ListPlayers,  // "list players"
    Motd,         // "motd"
    LobbyUrl,     // "LOBBYURL"
    KeepAlive,    // "KEEPALIVE"
    Chat,         // "CHAT " text
    CreateRoom,   // "CREATE ROOM " name
    RoomUrl,      // "ROOMURL " url
    RoomMax,      // "ROOMMAX " number
    JoinRoom,     // "JOINROOM " name
    RoomQuit,     // "ROOMQUIT " player name
    RoomHost,     // "ROOMHOST " player name
    InGame,       // "INGAME"
    InRoom,       // "INROOM"
};

struct ClientCommand {
    CommandKind kind = CommandKind::Unknown;
    QByteArray argument;     // the text after the command word; for Login the name
    QByteArray fingerprint;  // Login only
};

// Keywords and words are matched exactly, case counting, as the client sends them.
ClientCommand ParseClientCommand(QByteArrayView line);

// One server message: "<" keyword ">" payload "</" keyword ">" CR LF.
QByteArray Frame(QByteArrayView keyword, QByteArrayView payload);

}  // namespace corvelle::lobbyd
