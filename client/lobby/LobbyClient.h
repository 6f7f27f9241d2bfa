#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

#include "LobbyListModel.h"
#include "LobbySocket.h"
#include "LobbyWindow.h"
#include "RoomSession.h"

// The lobby client's state and everything that passes between it and the lobby server: the
// connection, the receive pass that cuts the byte stream into messages, DispatchCommand and the
// handlers, and the two row models. Everything runs on the user-interface thread.
//
// Server messages are framed "<" keyword ">" payload "</" ...; a "<" not followed by "/" opens a
// message, a "</" ends the one opened last. Data is read as it arrives and handed to the receive
// pass from the event loop, so a handler that runs a modal window (the room window) keeps the
// lobby current: the nested pass carries on where the outer one stood, so each message is
// dispatched once and in stream order.
class LobbyClient : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kDefaultPendingTextLimit = 16 * 1024 * 1024;
    // The pauses before reconnecting: the first, doubled at each try up to the last.
    static constexpr int kFirstReconnectPauseMs = 1000;
    static constexpr int kLastReconnectPauseMs = 60000;
    // A login that lasted this long starts the pauses over at the first.
    static constexpr qint64 kSteadyConnectionMs = 60000;

    explicit LobbyClient(QObject* parent = nullptr);
    ~LobbyClient() override;

    // --- Settings and links, set by start-up and the windows ---
    // host[:port] of the lobby server.
    const QString& server() const { return server_; }
    void SetServer(const QString& server) { server_ = server; }
    // The player name.
    const QString& userId() const { return userId_; }
    void SetUserId(const QString& userId) { userId_ = userId; }
    // Of the installed game executable; may be empty.
    const QByteArray& gameFingerprint() const { return gameFingerprint_; }
    void SetGameFingerprint(const QByteArray& fingerprint) { gameFingerprint_ = fingerprint; }
    // Echo every send and every received chunk.
    bool debugMode() const { return debugMode_; }
    void SetDebugMode(bool on) { debugMode_ = on; }
    // Where output goes; none: output is dropped.
    LobbyWindow* mainWindow() const { return mainWindow_; }
    void SetMainWindow(LobbyWindow* window) { mainWindow_ = window; }

    // --- The room visit ---
    // The room the player is in or entering.
    const QString& roomName() const { return roomName_; }
    // 1 once the player's game has been launched in this run.
    int inGame() const { return inGame_; }
    // The room being visited; null in the lobby.
    RoomSession* gameSession() const { return gameSession_.get(); }
    // A visit of the room `roomName` begins with its session (hosted or joined); this client owns
    // the session until the visit ends.
    void BeginRoomVisit(const QString& roomName, std::unique_ptr<RoomSession> session);
    // The visit is over: the session goes. The server is told nothing (QuitRoom tells it).
    void EndRoomVisit() { gameSession_.reset(); }

    // --- What the windows and the room's session tell the server ---
    // Asks the server to list the visit's room (roomName) with this player as its host.
    void CreateRoom();
    // Leaves the visit's room: tells the server, asks for the room list again and ends the visit.
    void QuitRoom();
    // This player hosts the room's session now (the session layer made it the host).
    void ClaimHost();
    // The player's game has started: the lobby shows the player in a game.
    void ReportInGame();
    // The player is back in the room from a game.
    void ReportInRoom();
    // One line of lobby chat as the player typed it. False when it was too long to send (it is
    // dropped; the caller still echoes it).
    bool SendChat(const QString& text);

    // --- Connection state, changed only here ---
    // 1 while the last connection attempt's connection is up; 0 from the start of a connect
    // procedure on.
    int connected() const { return connected_; }
    // Milliseconds since 1970 of the last send; 0 before any.
    qint64 lastSendTime() const { return lastSendTime_; }
    // Set by the first room list of the program's life.
    int motdRequested() const { return motdRequested_; }
    // Chunks read and not yet taken up by a receive pass.
    const QList<QByteArray>& receiveQueue() const { return receiveQueue_; }
    // Received text not yet consumed: from the last "</" on.
    const QByteArray& pendingText() const { return pendingText_; }
    // A connection that had logged in was lost and the client is waiting to reconnect, or
    // trying to: the lists and the window stay as they were until the next login.
    bool reconnecting() const { return reconnecting_; }
    // Tries since the connection was lost (1 for the first), 0 when not reconnecting.
    int reconnectAttempt() const { return reconnectAttempt_; }

    // Empties both lists (changed settings: the next server sends lists of its own).
    void ClearLists() {
        playerList_.Clear();
        roomList_.Clear();
    }
    // Rows "name [players/max]"; the non-const form is for the views' setModel.
    LobbyListModel& roomList() { return roomList_; }
    const LobbyListModel& roomList() const { return roomList_; }
    // Rows "name" with a state image.
    LobbyListModel& playerList() { return playerList_; }
    const LobbyListModel& playerList() const { return playerList_; }

    // The current connection, or null. Replace it only through OpenConnection/CloseConnection.
    LobbySocket* socket() const { return socket_; }

    // --- Connection ---
    // A connect procedure starts: the keepalive stops until a connection is made.
    void BeginConnectProcedure() { connected_ = 0; }
    // Drops the current connection and connects to `server`, waiting at most the connect
    // time-out; sets `connected` to the result.
    bool OpenConnection();
    // Drops the current connection (QUIT, changed settings). `connected` goes to 0, and a
    // reconnection waiting or under way stops.
    void CloseConnection();
    // Queues one whole command on the current connection: stamps lastSendTime, echoes it in
    // debug mode. Never waits; does nothing without a connection. A server that does not take
    // our commands within the send time-out, or lets the queue overflow, loses the connection.
    void Send(const QByteArray& command);
    // Timer 1 of the lobby window: "KEEPALIVE\r\n" while connected.
    void KeepaliveTick();
    // The player double-clicked a room row: "JOINROOM " + the name before " [" + "\r\n", and
    // roomName becomes that name. An empty row or a row out of range does nothing.
    void RequestJoinRoom(int roomRow);

    // --- Receive path (also driven directly by tests and fuzzers) ---
    // One read's bytes: cut at the first zero byte, updates the delay field, queues the chunk,
    // echoes it in debug mode.
    void ReceiveChunk(QByteArray chunk);
    // Cuts queued text into messages and dispatches each complete one.
    void RunReceivePass();
    // Hands the payload to the handler of the keyword (exact match); other keywords are dropped.
    void DispatchCommand(const QByteArray& keyword, const QByteArray& payload);
    // The keywords DispatchCommand has a handler for, in the order it tries them.
    static QList<QByteArrayView> HandledKeywords();

    // --- Settings for tests and special set-ups ---
    // The update downloader to start; empty (the default) looks for "fetchwell" beside this
    // program, then on PATH.
    void SetFetchwellProgram(const QString& program) { fetchwellProgram_ = program; }
    QString FetchwellProgram() const;
    // Above this many unconsumed bytes the pending text is dropped, with one line of output.
    void SetPendingTextLimit(qsizetype limit) { pendingTextLimit_ = limit; }
    void SetConnectTimeout(int milliseconds) { connectTimeoutMs_ = milliseconds; }
    void SetSendTimeout(int milliseconds) { sendTimeoutMs_ = milliseconds; }
    // The first and the longest pause before reconnecting (tests shorten them).
    void SetReconnectPauses(int firstMs, int lastMs) {
        firstReconnectPauseMs_ = firstMs;
        lastReconnectPauseMs_ = lastMs;
    }
    // The most rows each lobby list holds (LobbyListModel::kDefaultRowLimit by default).
    void SetListRowLimit(int rows) {
        roomList_.SetRowLimit(rows);
        playerList_.SetRowLimit(rows);
    }
    // The address the lobby connection leaves from (the session layer's bind address, so that
    // the server sees a room host at the address its session listens on); empty: any.
    void SetLocalAddress(const QString& address) { localAddress_ = address; }
    // Total bytes read from, and handed to, all connections.
    qint64 ReceivedByteCount() const { return receivedBytes_; }
    qint64 SentByteCount() const { return sentBytes_; }

signals:
    // Each complete message the receive pass cuts out, known keyword or not, before dispatch.
    void commandDispatched(const QByteArray& keyword, const QByteArray& payload);
    // A connection that had logged in is gone; reconnecting begins.
    void connectionLost();
    // The next try comes in `pauseMs`; `attempt` counts from 1 (the pause stops growing once it
    // reaches kLastReconnectPauseMs). Reconnecting never gives up by itself.
    void reconnectScheduled(int attempt, int pauseMs);
    // Logged in again after a loss.
    void reconnected();

private:
    using Handler = void (LobbyClient::*)(QByteArray payload);
    struct Command {
        QByteArrayView keyword;
        Handler handler;
    };
    static const Command kCommands[];

    void Dispatch(QByteArrayView keyword, QByteArrayView payload);
    void OnDataArrival(LobbySocket* from);
    void OnConnectionClosed(QPointer<LobbySocket> from);
    void DrainSocket(LobbySocket* from);
    void ScheduleReceivePass();
    void DropSocket();
    void WireSocket(LobbySocket* current);
    void CompactPendingText();
    void OnSendStalled(LobbySocket* from);
    void HandleLostConnection(bool nameRejected);
    int NextReconnectPause();
    void ScheduleReconnect();
    void AttemptReconnect();
    void OnReconnectAttemptFailed(LobbySocket* from);
    void StopReconnecting();
    void AfterLogin();

    void Output(const QString& text);
    // In debug mode, one line saying that a full list dropped new rows.
    void NoteDroppedRows(const char* list, int dropped);
    void SetField(LobbyWindow::Field field, const QString& text);

    void OnServerIdent(QByteArray payload);
    void OnHello(QByteArray payload);
    void OnMotd(QByteArray payload);
    void OnRoomList(QByteArray payload);
    void OnRoomNew(QByteArray payload);
    void OnPlayerList(QByteArray payload);
    void OnPlayerListAdd(QByteArray payload);
    void OnPlayerListDelete(QByteArray payload);
    void OnLobbyChat(QByteArray payload);
    void OnLobbyUrl(QByteArray payload);
    void OnRoomListDelete(QByteArray payload);
    void OnRoomCreate(QByteArray payload);
    void OnJoinRoom(QByteArray payload);
    void OnRoomInfo(QByteArray payload);
    void OnPlayerListChange(QByteArray payload);
    void OnFetchwell(QByteArray payload);

    QString server_;
    QString userId_;
    QByteArray gameFingerprint_;
    bool debugMode_ = false;
    LobbyWindow* mainWindow_ = nullptr;
    QString roomName_;
    int inGame_ = 0;
    std::unique_ptr<RoomSession> gameSession_;
    LobbyListModel roomList_;
    LobbyListModel playerList_;

    int connected_ = 0;
    qint64 lastSendTime_ = 0;
    int motdRequested_ = 0;
    QList<QByteArray> receiveQueue_;
    QByteArray pendingText_;
    LobbySocket* socket_ = nullptr;  // a child of this object
    QString fetchwellProgram_;
    qsizetype pendingTextLimit_ = kDefaultPendingTextLimit;
    int connectTimeoutMs_ = LobbySocket::kDefaultTimeoutMs;
    int sendTimeoutMs_ = LobbySocket::kDefaultTimeoutMs;
    QString localAddress_;
    qint64 receivedBytes_ = 0;
    qint64 sentBytes_ = 0;

    // Scan state of the receive pass, as positions in pendingText.
    qsizetype scanPosition_ = 0;   // first character not yet classified
    qsizetype messageStart_ = -1;  // the "<" that opened the current message
    qsizetype lastClose_ = -1;     // the last "</" seen; -1 when none since the text began
    bool passScheduled_ = false;
    int roomVisits_ = 0;  // EnterRoom calls running

    // Reconnecting.
    bool loggedInHere_ = false;  // the current connection has logged in
    bool everLoggedIn_ = false;  // some connection of this run has
    qint64 loggedInAt_ = 0;
    bool reconnecting_ = false;
    int reconnectAttempt_ = 0;
    int reconnectStep_ = 0;  // doublings of the first pause for the next one
    int firstReconnectPauseMs_ = kFirstReconnectPauseMs;
    int lastReconnectPauseMs_ = kLastReconnectPauseMs;
    QTimer reconnectTimer_;
    QTimer attemptTimer_;           // bounds one reconnection try's connect
    bool roomReannounced_ = false;  // a "CREATE ROOM" after a reconnection awaits its answer
};
