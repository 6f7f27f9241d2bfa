#include "LobbyVocabulary.h"

namespace protocol {

namespace {
constexpr QByteArrayView kLineEnd("\r\n");

QByteArray Line(QByteArrayView word, QByteArrayView argument = {}) {
    QByteArray line;
    line.reserve(word.size() + argument.size() + kLineEnd.size());
    return line.append(word).append(argument).append(kLineEnd);
}
}  // namespace

QByteArray LoginLine(QByteArrayView name, QByteArrayView fingerprint) {
    QByteArray line = kLoginWord.toByteArray();
    return line.append(name).append(':').append(fingerprint).append(kLineEnd);
}

QByteArray ListRoomsLine() { return Line(kListRoomsWord); }
QByteArray ListPlayersLine() { return Line(kListPlayersWord); }
QByteArray MotdLine() { return Line(kMotdWord); }
QByteArray LobbyUrlLine() { return Line(kLobbyUrlWord); }
QByteArray KeepaliveLine() { return Line(kKeepaliveWord); }

QByteArray ChatLine(QByteArrayView text) {
    if (kChatWord.size() + text.size() >= kChatLineLimit) return {};
    QByteArray line = kChatWord.toByteArray();
    const qsizetype textStart = line.size();
    line.append(text);
    for (qsizetype i = textStart; i < line.size(); ++i)
        if (line[i] == '<' || line[i] == '>') line[i] = '`';
    return line;
}

QByteArray CreateRoomLine(QByteArrayView roomName) { return Line(kCreateRoomWord, roomName); }
QByteArray RoomUrlLine(QByteArrayView url) { return Line(kRoomUrlWord, url); }
QByteArray RoomMaxLine(int maxPlayers) { return Line(kRoomMaxWord, QByteArray::number(maxPlayers)); }
QByteArray JoinRoomLine(QByteArrayView roomName) { return Line(kJoinRoomWord, roomName); }
QByteArray RoomQuitLine(QByteArrayView playerName) { return Line(kRoomQuitWord, playerName); }
QByteArray RoomHostLine(QByteArrayView playerName) { return kRoomHostWord.toByteArray().append(playerName); }
QByteArray InGameLine() { return Line(kInGameWord); }
QByteArray InRoomLine() { return Line(kInRoomWord); }

}  // namespace protocol
