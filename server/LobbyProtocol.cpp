#include "LobbyProtocol.h"

#include <array>

#include "LobbyVocabulary.h"

namespace corvelle::lobbyd {

namespace {
constexpr std::array<CommandWord, 15> kCommandWords{{
    {protocol::kLoginWord, CommandKind::Login, true},
    {protocol::kListRoomsWord, CommandKind::ListRooms, false},
    {protocol::kListPlayersWord, CommandKind::ListPlayers, false},
    {protocol::kMotdWord, CommandKind::Motd, false},
    {protocol::kLobbyUrlWord, CommandKind::LobbyUrl, false},
    {protocol::kKeepaliveWord, CommandKind::KeepAlive, false},
    {protocol::kChatWord, CommandKind::Chat, true},
    {protocol::kCreateRoomWord, CommandKind::CreateRoom, true},
    {protocol::kRoomUrlWord, CommandKind::RoomUrl, true},
    {protocol::kRoomMaxWord, CommandKind::RoomMax, true},
    {protocol::kJoinRoomWord, CommandKind::JoinRoom, true},
    {protocol::kRoomQuitWord, CommandKind::RoomQuit, true},
    {protocol::kRoomHostWord, CommandKind::RoomHost, true},
    {protocol::kInGameWord, CommandKind::InGame, false},
    {protocol::kInRoomWord, CommandKind::InRoom, false},
}};
}  // namespace

std::span<const CommandWord> CommandWords() { return kCommandWords; }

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
