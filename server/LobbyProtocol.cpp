#include "LobbyProtocol.h"

#include <array>

namespace corvelle::lobbyd {

namespace {
struct CommandWord {
    QByteArrayView text;
    CommandKind kind;
    bool takesArgument;  // the word is a prefix followed by an argument, not the whole line
};

constexpr std::array<CommandWord, 15> kCommandWords{{
    {"login:", CommandKind::Login, true},
    {"list rooms", CommandKind::ListRooms, false},
    {"list players", CommandKind::ListPlayers, false},
    {"motd", CommandKind::Motd, false},
    {"LOBBYURL", CommandKind::LobbyUrl, false},
    {"KEEPALIVE", CommandKind::KeepAlive, false},
    {"CHAT ", CommandKind::Chat, true},
    {"CREATE ROOM ", CommandKind::CreateRoom, true},
    {"ROOMURL ", CommandKind::RoomUrl, true},
    {"ROOMMAX ", CommandKind::RoomMax, true},
    {"JOINROOM ", CommandKind::JoinRoom, true},
    {"ROOMQUIT ", CommandKind::RoomQuit, true},
    {"ROOMHOST ", CommandKind::RoomHost, true},
    {"INGAME", CommandKind::InGame, false},
    {"INROOM", CommandKind::InRoom, false},
}};
}  // namespace

ClientCommand ParseClientCommand(QByteArrayView line) {
    ClientCommand command;
    for (const CommandWord& word : kCommandWords) {
        if (word.takesArgument ? !line.startsWith(word.text) : line != word.text) continue;
        command.kind = word.kind;
        command.argument = line.sliced(word.text.size()).toByteArray();
        break;
    }
    if (command.kind == CommandKind::Login) {
        // The fingerprint never holds a colon, so the last one ends the name.
        const qsizetype colon = command.argument.lastIndexOf(':');
        if (colon >= 0) {
            command.fingerprint = command.argument.sliced(colon + 1);
            command.argument.truncate(colon);
        }
    }
    return command;
}

QByteArray Frame(QByteArrayView keyword, QByteArrayView payload) {
    QByteArray frame;
    frame.reserve(2 * keyword.size() + payload.size() + 7);
    frame.append('<').append(keyword).append('>').append(payload);
    frame.append("</").append(keyword).append(">\r\n");
    return frame;
}

}  // namespace corvelle::lobbyd
