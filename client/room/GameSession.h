#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DPlay.h"
#include "PlayerLinks.h"
#include "RoomSession.h"

namespace process {
class ProcessEndWatch;
}

class LobbyClient;
class ReceiveThread;
class RoomWindow;
struct RoomEvent;

// The session layer's two entry points, so that tests can put fakes of the lobby object and the
// session object in their place. The defaults are the layer's own.
struct DirectPlayEntryPoints {
    HRESULT (*lobbyCreate)(GUID*, IDirectPlayLobbyA**, void*, void*, DWORD) = &DirectPlayLobbyCreateA;
    HRESULT (*createInstance)(const GUID&, void*, DWORD, const GUID&, void**) = &CoCreateInstance;
};

// The application GUID of the room sessions, and the game's session and application GUIDs that a
// launch hands to the game (the game's session is another session than the room's).
constexpr GUID kRoomApplicationGuid{
    0x9E0A7000, 0xEC09, 0x11D1, {0x8C, 0x00, 0x00, 0x00, 0xC0, 0x87, 0xA6, 0xE9}};
constexpr GUID kGameInstanceGuid{
    0xD559FC00, 0xDC12, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
constexpr GUID kGameApplicationGuid{
    0x419E7280, 0xDF04, 0x11CF, {0x98, 0x4F, 0x00, 0xA0, 0x24, 0x32, 0xAE, 0xEB}};

// One row of the room's player list with its marks: the host's, and how this client reaches
// that player (its round trip when over a direct link).
struct RoomPlayerLink {
    DPID player = 0;
    QByteArray name;
    bool host = false;
    dplay::PlayerPath path = dplay::PlayerPath::None;
    std::optional<std::uint32_t> roundTripMs;
};

// "DirectPlay: \r\n", the prefix, and the code's name with "\r\n" (nothing for a code without one).
QString DirectPlayErrorText(const QString& prefix, HRESULT code);

// One room visit's session state: the lobby object, the room's session object, the local player
// and its receive thread. Lives on the user-interface thread; LobbyClient owns it (gameSession()).
//
// How the windows drive it:
//  - Creating a room (the Create dialog's OK, after its checks): make a GameSession and begin the
//    visit with it (client.BeginRoomVisit(name, session)); set roomUrl and maxPlayers;
//    HostSession(name); client.CreateRoom() once HasOpenSession(); then the room window runs.
//  - Joining (LobbyWindow::EnterRoom): make a GameSession and begin the visit with it under the
//    name the join asked for; set roomUrl; JoinSession(hostAddress); then the room window runs,
//    whether or not the join worked.
//  - In the room window: its initialisation enables LAUNCH when isHost() is 1; the show step
//    fills the player list from PlayerNames(); a chat line is SendChatText(line), then the
//    window's own AppendRoomText calls, then Latency() for the latency field; the launch action
//    is LaunchFromHost(); about once a second the window reads PlayerLinks() and Latency().
//  - Leaving (LeaveRoom): DestroyLocalPlayer(); client.QuitRoom(), which tells the server and
//    ends the visit with its session. Destruction stops the receive thread and
//    waits for it before it releases the session object; work the thread posted and the user-
//    interface thread has not run yet is dropped with the session.
// Every operation copes with a session whose hosting or joining stopped early: what needs the
// session object or an open session is skipped.
//
// The receive thread never touches a widget, the lobby connection or this object's state: it
// posts each event to the user-interface thread (queued, in order), where it is handled.
class GameSession : public RoomSession {
public:
    // Creates the lobby object. When that fails: the room window's message box with the
    // compatibility text, then EndProgram(-1).
    GameSession(LobbyClient& client, RoomWindow& room, DirectPlayEntryPoints entryPoints = {});
    ~GameSession() override;
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Creates the room's session as its host, with the room name as the session's name. When the
    // layer finds that the router forwards none of the room's ports (also after taking the host
    // role over), the lobby pane says once that others may not reach the room.
    void HostSession(const QString& roomName);
    // Finds and joins the session at the host's address; a failed join shows a message box.
    void JoinSession(const QString& hostAddress);
    // Builds the compound address for the host address text (empty: this machine) and keeps it;
    // false when it failed, after the report in the lobby pane.
    bool BuildAddress(const QString& hostAddress);
    // Creates the local player and starts the receive thread; HostSession and JoinSession call it.
    void CreateLocalPlayer();
    // Sends a chat line to every other player of the room, guaranteed.
    void SendChatText(const QString& text);
    // Tells the lobby server the player is in a game (ReportInGame) and starts the game through the lobby
    // object: creating the game's session on the host, joining it at hostAddress elsewhere.
    void LaunchGame();

    // --- For the room window ---
    // The host's LAUNCH. While the game of the last launch still runs here it launches nothing
    // and says so in the room pane. Otherwise the room pane names, in one line, the players this
    // host cannot reach now; the launch message goes to every other player (guaranteed) and this
    // client's game starts.
    void LaunchFromHost();
    // Sends the launch message to every other player, guaranteed.
    void SendLaunchMessage();
    // Every player with the host's mark and the way to it, as the layer knows it now (it sends
    // nothing for this); empty when no session is open.
    QList<RoomPlayerLink> PlayerLinks();
    // Whether the game this client started at the last launch still runs. When it ends the lobby
    // server is told the player is back in the room (ReportInRoom).
    bool GameRunning() const;
    // The short names of the session's players as EnumPlayers reports them (empty when none).
    QList<QByteArray> PlayerNames();
    // The session's latency in milliseconds (guaranteed-delivery figures); none when unknown.
    std::optional<DWORD> Latency();
    // Destroys the local player (leaving the room); the result is not examined.
    void DestroyLocalPlayer();

    // --- State ---
    const QString& hostAddress() const { return hostAddress_; }
    int isHost() const override { return isHost_; }
    bool gameRunning() const override { return GameRunning(); }
    DPID localPlayer() const { return localPlayer_; }
    bool HasOpenSession() const { return sessionOpen_; }
    bool HasReceiveThread() const { return receiveThread_ != nullptr; }
    // The compound address last built (empty before any).
    const std::vector<std::uint8_t>& address() const { return address_; }

    // Whether a router stands between this host and the lobby server, so that a port left
    // unforwarded matters; by default judged from the lobby connection (RouterStandsBetween).
    void SetRouterCheck(std::function<bool()> check) { routerCheck_ = std::move(check); }

    // How long the create-Open is retried while the layer refuses it (the session port is
    // still taken), and the pause between tries.
    void SetCreateOpenRetry(std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
        createOpenLimit_ = limit;
        createOpenPause_ = pause;
    }

private:
    void ReportInLobby(const QString& text);
    // Debug mode: the session log of the object about to be made, into the lobby pane.
    std::function<void(const std::string&)> SessionLogSink() const;
    void ReportSessionLog(const QString& line);
    void SetLobbyStatus(const QString& text);
    bool CreateDirectPlay();
    HRESULT OpenAsHost();
    void PostToUi(RoomEvent event);
    void HandleRoomEvent(const RoomEvent& event);
    // False when the player is listed already.
    bool AddPlayerRow(const QByteArray& name);
    void OnBecameHost();
    void WatchReachability();
    void ReportNotReachable();
    bool RouterBetweenHostAndLobby() const;
    void OnLaunchMessage();
    void WatchGame(DWORD processId);
    void OnGameEnded();
    HRESULT SendLaunchTo(DPID player);
    HRESULT SendRoomMessage(const std::vector<std::uint8_t>& message, DWORD flags);
    QByteArray UserIdBytes() const;

    LobbyClient& client_;
    RoomWindow& room_;
    DirectPlayEntryPoints entryPoints_;

    QString hostAddress_;
    std::vector<std::uint8_t> address_;  // the compound address last built
    int isHost_ = 0;
    DPID groupId_ = 0;
    QByteArray playerNameBytes_;  // what the player name's short and long name point to
    DPNAME playerName_{};
    DPID localPlayer_ = 0;
    std::unique_ptr<AutoResetEvent> receiveEvent_;
    DPSESSIONDESC2 openDescription_{};
    DPSESSIONDESC2 foundDescription_{};
    QByteArray sessionName_;  // what the open description's name points to
    IDirectPlayLobby2A* lobby_ = nullptr;
    HRESULT lobbyResult_ = DP_OK;  // why there is no lobby interface, when there is none
    IDirectPlay3A* directPlay_ = nullptr;
    HRESULT lastCreateResult_ = DP_OK;  // of the last CoCreateInstance
    bool sessionOpen_ = false;
    std::chrono::milliseconds createOpenLimit_{3000};
    std::chrono::milliseconds createOpenPause_{50};

    bool unreachableReported_ = false;
    std::function<bool()> routerCheck_;
    // The game of the last launch, while it runs.
    std::unique_ptr<process::ProcessEndWatch> gameWatch_;
    // What the layer's port-mapping thread reaches this session through: its post runs on the
    // user-interface thread and finds the session only while this token lives (it dies first).
    std::shared_ptr<GameSession*> reachToken_;

    // The receive thread's posts are delivered to this object on the user-interface thread; it
    // goes with the session, and so does every post not yet delivered.
    std::unique_ptr<QObject> uiContext_;
    std::unique_ptr<ReceiveThread> receiveThread_;
};
