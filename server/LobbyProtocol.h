#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <span>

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

// One word of the reader's table (the words themselves are the protocol's, LobbyVocabulary.h).
struct CommandWord {
    QByteArrayView text;
    CommandKind kind;
    bool takesArgument;  // the word is a prefix followed by an argument, not the whole line
};

// Every word the reader knows, in the order it tries them.
std::span<const CommandWord> CommandWords();

// Keywords and words are matched exactly, case counting, as the client sends them.
ClientCommand ParseClientCommand(QByteArrayView line);

// One server message: "<" keyword ">" payload "</" keyword ">" CR LF.
QByteArray Frame(QByteArrayView keyword, QByteArrayView payload);

}  // namespace corvelle::lobbyd
