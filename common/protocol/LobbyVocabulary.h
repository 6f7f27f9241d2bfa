#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>

// The words of the lobby protocol, in one place for both ends: the keywords of the messages the
// server sends (framed "<" keyword ">" payload "</" keyword ">" CR LF), the command words of the
// lines the client sends, and the builders of those lines. Both ends match words exactly, case
// counting, so a word is written here once and nowhere else.
namespace protocol {

// --- Server to client: message keywords ---
inline constexpr QByteArrayView kServerIdent("SERVER IDENT");
inline constexpr QByteArrayView kHello("HELLO");
inline constexpr QByteArrayView kMotd("MOTD");
inline constexpr QByteArrayView kRoomList("ROOMLIST");
inline constexpr QByteArrayView kRoomNew("ROOMNEW");
inline constexpr QByteArrayView kPlayerList("PLAYERLIST");
inline constexpr QByteArrayView kPlayerListAdd("PLAYERLISTADD");
inline constexpr QByteArrayView kPlayerListDelete("PLAYERLISTDELETE");
inline constexpr QByteArrayView kLobbyChat("LOBBYCHAT");
inline constexpr QByteArrayView kLobbyUrl("LOBBYURL");
inline constexpr QByteArrayView kRoomListDelete("ROOMLISTDELETE");
inline constexpr QByteArrayView kRoomCreate("ROOMCREATE");
inline constexpr QByteArrayView kJoinRoom("JOINROOM");
inline constexpr QByteArrayView kRoomInfo("ROOMINFO");
inline constexpr QByteArrayView kPlayerListChange("PLAYERLISTCHANGE");
inline constexpr QByteArrayView kFetchwell("FETCHWELL");

inline constexpr std::array<QByteArrayView, 16> kServerKeywords{
    kServerIdent,      kHello,     kMotd,     kRoomList,       kRoomNew,    kPlayerList, kPlayerListAdd,
    kPlayerListDelete, kLobbyChat, kLobbyUrl, kRoomListDelete, kRoomCreate, kJoinRoom,   kRoomInfo,
    kPlayerListChange, kFetchwell,
};

// --- Client to server: command words ---
// A word that takes an argument is the line's prefix, its separator included; the others are
// the whole line without its line end.
inline constexpr QByteArrayView kLoginWord("login:");  // name ":" fingerprint
inline constexpr QByteArrayView kListRoomsWord("list rooms");
inline constexpr QByteArrayView kListPlayersWord("list players");
inline constexpr QByteArrayView kMotdWord("motd");
inline constexpr QByteArrayView kLobbyUrlWord("LOBBYURL");
inline constexpr QByteArrayView kKeepaliveWord("KEEPALIVE");
inline constexpr QByteArrayView kChatWord("CHAT ");
inline constexpr QByteArrayView kCreateRoomWord("CREATE ROOM ");
inline constexpr QByteArrayView kRoomUrlWord("ROOMURL ");
inline constexpr QByteArrayView kRoomMaxWord("ROOMMAX ");
inline constexpr QByteArrayView kJoinRoomWord("JOINROOM ");
inline constexpr QByteArrayView kRoomQuitWord("ROOMQUIT ");
inline constexpr QByteArrayView kRoomHostWord("ROOMHOST ");
inline constexpr QByteArrayView kInGameWord("INGAME");
inline constexpr QByteArrayView kInRoomWord("INROOM");

// --- The lines the client sends, exactly as they go out ---
// Most end in CR LF; a chat line and a host claim never did, and the server reads them as they
// come (one send is one line).
QByteArray LoginLine(QByteArrayView name, QByteArrayView fingerprint);
QByteArray ListRoomsLine();
QByteArray ListPlayersLine();
QByteArray MotdLine();
QByteArray LobbyUrlLine();
QByteArray KeepaliveLine();
// "CHAT " and the text with "<" and ">" written as backquotes, so that chat cannot pass for a
// message marker; empty when the line would be kChatLineLimit bytes or more, and then not sent.
QByteArray ChatLine(QByteArrayView text);
inline constexpr qsizetype kChatLineLimit = 1024;
QByteArray CreateRoomLine(QByteArrayView roomName);
QByteArray RoomUrlLine(QByteArrayView url);
QByteArray RoomMaxLine(int maxPlayers);
QByteArray JoinRoomLine(QByteArrayView roomName);
QByteArray RoomQuitLine(QByteArrayView playerName);
QByteArray RoomHostLine(QByteArrayView playerName);
QByteArray InGameLine();
QByteArray InRoomLine();

}  // namespace protocol
