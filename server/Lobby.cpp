#include "Lobby.h"

#include <QHostAddress>
#include <algorithm>
#include <utility>

#include "LobbyVocabulary.h"

namespace corvelle::lobbyd {

namespace {
constexpr qsizetype kMaxNameLength = 64;
constexpr qsizetype kMaxUrlLength = 1024;
constexpr int kMaxRoomMax = 999;

// A text that can travel in a payload: no control bytes (a zero byte ends the client's chunk,
// line breaks cut lines) and no "<", which the client takes for a message marker.
bool IsPlainText(QByteArrayView text, QByteArrayView forbidden = {}) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '<' || forbidden.contains(c)) return false;
    }
    return true;
}

// The client's lists match rows ignoring letter case, so names are unique that way too.
QByteArray Folded(const QByteArray& name) { return name.toLower(); }

QByteArray Lines(std::initializer_list<QByteArrayView> lines) {
    QByteArray payload("\r\n");
    for (QByteArrayView line : lines) payload.append(line).append("\r\n");
    return payload;
}

QByteArray StateText(int state) {
    static const QByteArray kTexts[] = {"INLOBBY", "INROOM", "INGAME"};
    return kTexts[state];
}
}  // namespace

Lobby::Lobby(LobbyConfig config, LobbyOutput& output) : config_(std::move(config)), output_(output) {
    if (config_.update) updatePayload_ = UpdatePayload(*config_.update);
}

Lobby::~Lobby() = default;

void Lobby::Reload(const LobbyConfig& config) {
    config_.motd = config.motd;
    config_.update = config.update;
    updatePayload_ = config_.update ? UpdatePayload(*config_.update) : QByteArray();
}

QByteArray Lobby::UpdatePayload(const UpdateOrder& order) {
    // Fetchwell keeps the trailing blank that the client puts after the last option in that
    // option's value, so the last one is a description, whose value nothing reads.
    return Lines({order.file, "-URL=" + order.url, "-MD5=" + order.fingerprint,
                  "-REMOTEDIR=" + order.destination, order.execute ? "-EXECUTE=YES" : "-EXECUTE=NO",
                  "-DESC=update"});
}

void Lobby::Connect(SessionId id, QByteArray address, QByteArray serverAddress) {
    Session& session = sessions_[id];
    session = Session{};
    session.address = std::move(address);
    session.serverAddress = std::move(serverAddress);
    output_.Send(id, Frame(protocol::kServerIdent, Lines({config_.identification})));
    output_.Send(id, Frame(protocol::kHello, "\r\nlogin\r\n"));
}

QByteArray Lobby::PlayerName(SessionId id) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? QByteArray() : it->second.name;
}

void Lobby::Handle(SessionId id, const ClientCommand& command) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session& session = it->second;
    if (!session.loggedIn) {
        if (command.kind == CommandKind::Login) OnLogin(id, session, command);
        return;
    }
    switch (command.kind) {
        case CommandKind::Unknown:
        case CommandKind::Login:
        case CommandKind::KeepAlive:
            break;
        case CommandKind::ListRooms:
            SendRoomList(id);
            break;
        case CommandKind::ListPlayers:
            SendPlayerList(id);
            break;
        case CommandKind::Motd:
            output_.Send(id, Frame(protocol::kMotd, "\r\n" + config_.motd));
            break;
        case CommandKind::LobbyUrl:
            output_.Send(id, Frame(protocol::kLobbyUrl, Lines({config_.lobbyUrl})));
            break;
        case CommandKind::Chat:
            OnChat(id, session, command.argument);
            break;
        case CommandKind::CreateRoom:
            OnCreateRoom(id, session, command.argument);
            break;
        case CommandKind::RoomUrl:
            OnRoomUrl(id, session, command.argument);
            break;
        case CommandKind::RoomMax:
            OnRoomMax(id, session, command.argument);
            break;
        case CommandKind::JoinRoom:
            OnJoinRoom(id, session, command.argument);
            break;
        case CommandKind::RoomQuit:
            // A player can take only itself out of a room.
            if (command.argument == session.name && session.room) Leave(id, session, true);
            break;
        case CommandKind::RoomHost:
            // A player can claim only for itself.
            if (command.argument == session.name && session.room) OnRoomHost(id, session);
            break;
        case CommandKind::InGame:
            SetState(session, PlayerState::InGame);
            break;
        case CommandKind::InRoom:
            SetState(session, PlayerState::InRoom);
            break;
    }
}

void Lobby::Reject(SessionId id, const QByteArray& why) {
    output_.Note(id, why);
    output_.Send(id, Frame(protocol::kHello, "\r\nREJECT DUPLICATE ID\r\n"));
    sessions_.erase(id);
    output_.Close(id);
}

void Lobby::OnLogin(SessionId id, Session& session, const ClientCommand& command) {
    const QByteArray& name = command.argument;
    if (name.isEmpty()) return Reject(id, "refused an empty name");
    if (name.size() > kMaxNameLength || !IsPlainText(name, "="))
        return Reject(id, "refused the name \"" + name.left(kMaxNameLength).toPercentEncoding(" ") + "\"");
    // The lists show "Bob ", " Bob" and "B  ob" as "Bob" or nearly so.
    if (name.startsWith(' ') || name.endsWith(' ') || name.contains("  "))
        return Reject(id, "refused \"" + name + "\": a blank at the start or the end, or two in a row");
    const QByteArray folded = Folded(name);
    if (names_.contains(folded)) return Reject(id, "refused \"" + name + "\": the name is in use");

    session.loggedIn = true;
    session.name = name;
    names_.insert(folded, id);
    output_.Admit(id);
    output_.Note(id, "logged in as \"" + name + "\"");
    output_.Send(id, Frame(protocol::kHello, "\r\nOK\r\n"));
    Broadcast(Frame(protocol::kPlayerListAdd, Lines({name})), id);
    if (config_.update && command.fingerprint != config_.update->fingerprint) {
        output_.Note(id, "sent the update order");
        output_.Send(id, Frame(protocol::kFetchwell, updatePayload_));
    }
}

void Lobby::OnChat(SessionId id, const Session& session, const QByteArray& text) {
    if (text.isEmpty()) return;
    // The client sends both markers as backquotes already; one that does not cannot cut
    // the others' messages short.
    QByteArray payload = "\r\n`" + session.name + "> ";
    const qsizetype textStart = payload.size();
    payload.append(text);
    for (qsizetype i = textStart; i < payload.size(); ++i) {
        const auto byte = static_cast<unsigned char>(payload[i]);
        if (payload[i] == '<' || payload[i] == '>')
            payload[i] = '`';
        else if (byte < 0x20 || byte == 0x7F)
            payload[i] = ' ';
    }
    payload.append("\r\n");
    output_.BroadcastChat(Frame(protocol::kLobbyChat, payload), id);
}

Lobby::Room* Lobby::FindRoom(const QByteArray& name) const {
    const QByteArray folded = Folded(name);
    for (const auto& room : rooms_)
        if (Folded(room->name) == folded) return room.get();
    return nullptr;
}

QByteArray Lobby::RoomInfo(const Room& room) const {
    return Frame(protocol::kRoomInfo,
                 Lines({"NAME=" + room.name, "PLAYERS=" + QByteArray::number(room.members.size()),
                        "MAX=" + QByteArray::number(room.maxPlayers)}));
}

void Lobby::OnCreateRoom(SessionId id, Session& session, const QByteArray& name) {
    // "=" would let a name pass for one of the labels of the room's details.
    if (name.isEmpty() || name.size() > kMaxNameLength || !IsPlainText(name, "[="))
        return output_.Send(id, Frame(protocol::kRoomCreate, "\r\nREJECT BAD NAME\r\n"));
    if (Room* existing = FindRoom(name)) {
        // Its host, back after a lost connection, announces the room that went on without it.
        if (!existing->departedHost.isEmpty() && existing->departedHost == Folded(session.name) &&
            existing->departedHostAddress == session.address)
            return TakeBack(id, session, *existing);
        return output_.Send(id, Frame(protocol::kRoomCreate, "\r\nREJECT NAME IN USE\r\n"));
    }

    if (session.room) Leave(id, session, false);
    auto room = std::make_unique<Room>();
    room->name = name;
    room->host = id;
    room->hostAddress = session.address;
    Room& created = *room;
    rooms_.push_back(std::move(room));
    output_.Note(id, "created the room \"" + name + "\"");
    output_.Send(id, Frame(protocol::kRoomCreate, "\r\nOK\r\n"));
    Broadcast(Frame(protocol::kRoomNew, Lines({name})));
    Enter(id, session, created);
}

void Lobby::TakeBack(SessionId id, Session& session, Room& room) {
    if (session.room) Leave(id, session, false);
    room.members.insert(room.members.begin(), id);
    room.host = id;
    room.hostAddress = session.address;
    room.successorGuessed = false;
    room.departedHost.clear();
    room.departedHostAddress.clear();
    session.room = &room;
    output_.Note(id, "is back as the host of the room \"" + room.name + "\"");
    output_.Send(id, Frame(protocol::kRoomCreate, "\r\nOK\r\n"));
    Broadcast(RoomInfo(room));
    SetState(session, PlayerState::InRoom);
}

void Lobby::OnRoomHost(SessionId id, const Session& session) {
    // The session layer makes the next in line the host when it loses its host; a claim from
    // anyone else would send newcomers to a member that is not hosting anything.
    Room& room = *session.room;
    const bool nextInLine = room.members.size() > 1 && room.members[1] == id;
    if (room.host != id && !nextInLine && !room.successorGuessed) {
        output_.Note(id, "\"" + session.name + "\" is not next in line for the room \"" + room.name +
                             "\": not its host");
        return;
    }
    // Whoever the layer made host, a departed host's session is over.
    room.departedHost.clear();
    room.departedHostAddress.clear();
    const bool guessed = std::exchange(room.successorGuessed, false);
    const QByteArray took = "\"" + session.name + "\" is the host of the room \"" + room.name + "\" now";
    if (room.host == id) {
        // lobbyd's guess was right: the session confirms it.
        if (guessed) output_.Note(id, took);
        return;
    }
    if (guessed) {
        // The session's own successor: first in line, the others keep their order.
        std::erase(room.members, id);
        room.members.insert(room.members.begin(), id);
    } else {
        std::rotate(room.members.begin(), room.members.begin() + 1, room.members.end());
    }
    room.host = id;
    room.hostAddress = session.address;
    output_.Note(id, took);
}

void Lobby::OnJoinRoom(SessionId id, Session& session, const QByteArray& name) {
    Room* room = FindRoom(name);
    if (!room) return output_.Send(id, Frame(protocol::kJoinRoom, "\r\nREJECT NO SUCH ROOM\r\n"));
    if (session.room != room) {
        if (session.room) Leave(id, session, false);
        Enter(id, session, *room);
    }
    output_.Send(id, Frame(protocol::kJoinRoom,
                           Lines({"DPLAYHOST=" + HostAddressFor(session, *room), "URL=" + room->url})));
}

QByteArray Lobby::HostAddressFor(const Session& joiner, const Room& room) const {
    // A host that plays on the server's own machine is reachable from elsewhere only at the
    // server's address, the one the joiner itself came in at.
    const auto isLoopback = [](const QByteArray& address) {
        return QHostAddress(QString::fromLatin1(address)).isLoopback();
    };
    if (isLoopback(room.hostAddress) && !isLoopback(joiner.address) && !joiner.serverAddress.isEmpty())
        return joiner.serverAddress;
    return room.hostAddress;
}

void Lobby::OnRoomUrl(SessionId id, const Session& session, const QByteArray& url) {
    // Only the room's host describes the room.
    Room* room = session.room;
    if (!room || room->host != id) return;
    if (url.size() > kMaxUrlLength || !IsPlainText(url)) return;
    room->url = url;
    Broadcast(RoomInfo(*room));
}

void Lobby::OnRoomMax(SessionId id, const Session& session, const QByteArray& number) {
    Room* room = session.room;
    if (!room || room->host != id) return;
    if (number.isEmpty() || number.size() > 3 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const int value = number.toInt();
    if (value < 1 || value > kMaxRoomMax) return;
    room->maxPlayers = value;
    Broadcast(RoomInfo(*room));
}

void Lobby::Enter(SessionId id, Session& session, Room& room) {
    room.members.push_back(id);
    session.room = &room;
    Broadcast(RoomInfo(room));
    SetState(session, PlayerState::InRoom);
}

void Lobby::Leave(SessionId id, Session& session, bool announceState) {
    Room* room = session.room;
    session.room = nullptr;
    std::erase(room->members, id);
    if (room->members.empty()) {
        const QByteArray name = room->name;
        std::erase_if(rooms_, [room](const auto& r) { return r.get() == room; });
        Broadcast(Frame(protocol::kRoomListDelete, Lines({name})));
    } else {
        if (room->host == id) {
            // The next in line takes over, as in the room's session, until the session's own
            // successor says it is the host.
            room->host = room->members.front();
            room->hostAddress = sessions_.at(room->host).address;
            room->successorGuessed = true;
        }
        Broadcast(RoomInfo(*room));
    }
    if (announceState) SetState(session, PlayerState::InLobby);
}

void Lobby::SetState(Session& session, PlayerState state) {
    if (session.state == state) return;
    session.state = state;
    Broadcast(
        Frame(protocol::kPlayerListChange, Lines({session.name + "=" + StateText(static_cast<int>(state))})));
}

void Lobby::SendRoomList(SessionId id) {
    QByteArray payload("\r\n");
    for (const auto& room : rooms_) {
        payload.append(room->name).append(" [").append(QByteArray::number(room->members.size()));
        payload.append('/').append(QByteArray::number(room->maxPlayers)).append("]\r\n");
    }
    output_.Send(id, Frame(protocol::kRoomList, payload));
}

void Lobby::SendPlayerList(SessionId id) {
    QByteArray payload("\r\n");
    QByteArray changes;
    for (const auto& [other, session] : sessions_) {
        if (!session.loggedIn) continue;
        payload.append(session.name).append("\r\n");
        if (session.state != PlayerState::InLobby)
            changes.append(Frame(protocol::kPlayerListChange,
                                 Lines({session.name + "=" + StateText(static_cast<int>(session.state))})));
    }
    output_.Send(id, Frame(protocol::kPlayerList, payload));
    if (!changes.isEmpty()) output_.Send(id, changes);
}

void Lobby::Broadcast(const QByteArray& message, SessionId except) { output_.Broadcast(message, except); }

void Lobby::Disconnect(SessionId id) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session session = std::move(it->second);
    sessions_.erase(it);
    if (!session.loggedIn) return;
    names_.remove(Folded(session.name));
    Broadcast(Frame(protocol::kPlayerListDelete, Lines({session.name})));
    if (Room* room = session.room) {
        // The room's session does not depend on the lobby: its host may come back to it.
        if (room->host == id) {
            room->departedHost = Folded(session.name);
            room->departedHostAddress = session.address;
        }
        Leave(id, session, false);
    }
}

bool Lobby::Consistent() const {
    qsizetype players = 0;
    for (const auto& [id, session] : sessions_) {
        if (!session.loggedIn) {
            if (session.room) return false;
            continue;
        }
        ++players;
        if (names_.value(Folded(session.name)) != id) return false;
        if (session.room && std::count(session.room->members.begin(), session.room->members.end(), id) != 1)
            return false;
    }
    if (players != names_.size()) return false;
    for (const auto& room : rooms_) {
        if (room->members.empty() || FindRoom(room->name) != room.get()) return false;
        if (room->members.front() != room->host) return false;
        for (SessionId member : room->members) {
            const auto it = sessions_.find(member);
            if (it == sessions_.end() || it->second.room != room.get()) return false;
        }
    }
    return true;
}

}  // namespace corvelle::lobbyd
