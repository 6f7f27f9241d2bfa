#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "LobbyProtocol.h"

namespace corvelle::lobbyd {

using SessionId = quint64;

// The order that sends an outdated installation to fetchwell.
struct UpdateOrder {
    QByteArray fingerprint;  // the current game's, 32 lowercase hex digits
    QByteArray file;         // the name fetchwell shows
    QByteArray url;          // "ftp://" server and path
    QByteArray destination;  // fetchwell's destination template, e.g. "$VANTOR\vantor.exe"
    bool execute = false;    // run the received file
};

struct LobbyConfig {
    QByteArray identification;  // the server's name and version
    QByteArray motd;            // CR LF ended lines, or empty
    QByteArray lobbyUrl;        // may be empty
    std::optional<UpdateOrder> update;
};

// Where the lobby's messages go; the connection layer implements it.
class LobbyOutput {
public:
    virtual ~LobbyOutput() = default;
    virtual void Send(SessionId session, const QByteArray& message) = 0;
    // The session has logged in: from now on it hears every broadcast.
    virtual void Admit(SessionId session) = 0;
    // To every admitted session but `except` (0: to all of them), in order with what each
    // session is sent on its own.
    virtual void Broadcast(const QByteArray& message, SessionId except) = 0;
    // The same for a chat line, which a session that is far behind with its reading may miss.
    virtual void BroadcastChat(const QByteArray& message, SessionId except) = 0;
    // The lobby has forgotten the session: send what is queued, then close.
    virtual void Close(SessionId session) = 0;
    // One line for the server's log.
    virtual void Note(SessionId session, const QByteArray& event) = 0;
};

// The lobby's state (players, rooms) and its answers to every client command. It knows no
// socket: sessions are numbers, messages leave through LobbyOutput.
class Lobby {
public:
    Lobby(LobbyConfig config, LobbyOutput& output);
    ~Lobby();
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // A new connection from `address` (the text the room hosts are announced with) that
    // reached the server at `serverAddress`.
    void Connect(SessionId session, QByteArray address, QByteArray serverAddress = {});
    void Handle(SessionId session, const ClientCommand& command);
    // The connection is gone; the others learn of it. Unknown sessions are ignored.
    void Disconnect(SessionId session);
    // A new message of the day and update order, for the logins and requests from now on.
    void Reload(const LobbyConfig& config);

    qsizetype sessionCount() const { return static_cast<qsizetype>(sessions_.size()); }
    qsizetype playerCount() const { return names_.size(); }
    qsizetype roomCount() const { return static_cast<qsizetype>(rooms_.size()); }
    QByteArray PlayerName(SessionId session) const;
    // Every room has members that point back at it, and the name index matches the players.
    bool Consistent() const;

    static QByteArray UpdatePayload(const UpdateOrder& order);

private:
    enum class PlayerState { InLobby, InRoom, InGame };
    struct Room;
    struct Session {
        QByteArray address;
        QByteArray serverAddress;
        QByteArray name;
        bool loggedIn = false;
        PlayerState state = PlayerState::InLobby;
        Room* room = nullptr;
    };
    struct Room {
        QByteArray name;
        QByteArray url;
        int maxPlayers = 8;
        // The line of succession: the host first, then the others in order of arrival, as the
        // session layer chooses a lost host's successor. A host that its successor took over
        // from goes to the end.
        std::vector<SessionId> members;
        SessionId host = 0;  // members.front()
        // The host left the lobby and `host` is only lobbyd's guess of its successor: players
        // who join at the same moment may be in another order here than in the session, so the
        // first claim from any member stands.
        bool successorGuessed = false;
        QByteArray hostAddress;
        // The host whose connection to the lobby was lost while its room went on: its folded
        // name and address, by which it is known when it announces the room again.
        QByteArray departedHost;
        QByteArray departedHostAddress;
    };

    void OnLogin(SessionId id, Session& session, const ClientCommand& command);
    void OnChat(SessionId id, const Session& session, const QByteArray& text);
    void OnCreateRoom(SessionId id, Session& session, const QByteArray& name);
    void OnJoinRoom(SessionId id, Session& session, const QByteArray& name);
    void OnRoomUrl(SessionId id, const Session& session, const QByteArray& url);
    void OnRoomMax(SessionId id, const Session& session, const QByteArray& number);
    void OnRoomHost(SessionId id, const Session& session);
    void TakeBack(SessionId id, Session& session, Room& room);
    void SendRoomList(SessionId id);
    void SendPlayerList(SessionId id);

    void Enter(SessionId id, Session& session, Room& room);
    void Leave(SessionId id, Session& session, bool announceState);
    void SetState(Session& session, PlayerState state);
    Room* FindRoom(const QByteArray& name) const;
    QByteArray HostAddressFor(const Session& joiner, const Room& room) const;
    void Broadcast(const QByteArray& message, SessionId except = 0);
    QByteArray RoomInfo(const Room& room) const;
    void Reject(SessionId id, const QByteArray& why);

    LobbyConfig config_;
    LobbyOutput& output_;
    QByteArray updatePayload_;
    std::map<SessionId, Session> sessions_;     // in order of connection
    QHash<QByteArray, SessionId> names_;        // folded player names
    std::vector<std::unique_ptr<Room>> rooms_;  // in order of creation
};

}  // namespace corvelle::lobbyd
