#include "GameSession.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QNetworkInterface>
#include <cstring>
#include <thread>

#include "DirectPlayObject.h"
#include "LobbyClient.h"
#include "LobbyListModel.h"
#include "LobbySocket.h"
#include "ProgramStart.h"
#include "ReceiveThread.h"
#include "RoomWindow.h"
#include "RouterBetween.h"

namespace {

constexpr int kInetFieldSize = 200;

const char kCompatibilityText[] =
    "While some DirectPlay Services were found on this system\r\n"
    "they are not compatible with this version of the\r\n"
    "game. Is DirectPlay5a or later installed?\r\n";

struct ErrorName {
    HRESULT code;
    const char* text;
};

constexpr ErrorName kErrorNames[] = {
    {DPERR_UNSUPPORTED, "DPERR_UNSUPPORTED\r\n"},
    {DPERR_NOINTERFACE, "DPERR_NOINTERFACE\r\n"},
    {DPERR_GENERIC, "DPERR_GENERIC\r\n"},
    {DPERR_OUTOFMEMORY, "DPERR_OUTOFMEMORY\r\n"},
    {DPERR_INVALIDPARAMS, "DPERR_INVALIDPARAMS\r\n"},
    {DPERR_ALREADYINITIALIZED, "DPERR_ALREADYINITIALIZED\r\n"},
    {DPERR_ACCESSDENIED, "DPERR_ACCESS_DENIED\r\n"},
    {DPERR_ACTIVEPLAYERS, "DPERR_ACTIVEPLAYERS\r\n"},
    {DPERR_BUFFERTOOSMALL, "DPERR_BUFFERTOOSMALL\r\n"},
    {DPERR_CANTADDPLAYER, "DPERR_CANTADDPLAYER\r\n"},
    {DPERR_CANTCREATEGROUP, "DPERR_CANTCREATEGROUP\r\n"},
    {DPERR_CANTCREATESESSION, "DPERR_CANTCREATESESSION\r\n"},
    {DPERR_CAPSNOTAVAILABLEYET, "DPERR_CAPSNOTAVAILABLEYET\r\n"},
    {DPERR_EXCEPTION, "DPERR_EXCEPTION\r\n"},
    {DPERR_INVALIDFLAGS, "DPERR_INVALIDFLAGS\r\n"},
    {DPERR_INVALIDOBJECT, "DPERR_INVALIDOBJECT\r\n"},
    {DPERR_INVALIDPLAYER, "DPERR_INVALIDPLAYER\r\n"},
    {DPERR_INVALIDGROUP, "DPERR_INVALIDGROUP\r\n"},
    {DPERR_NOCAPS, "DPERR_NOCAPS\r\n"},
    {DPERR_NOCONNECTION, "DPERR_NOCONNECTION\r\n"},
    {DPERR_NOMESSAGES, "DPERR_NOMESSAGES\r\n"},
    {DPERR_NONAMESERVERFOUND, "DPERR_NONAMESERVERFOUND\r\n"},
    {DPERR_NOPLAYERS, "DPERR_NOPLAYERS\r\n"},
    {DPERR_NOSESSIONS, "DPERR_NOSESSIONS\r\n"},
    {DPERR_SENDTOOBIG, "DPERR_SENDTOOBIG\r\n"},
    {DPERR_TIMEOUT, "DPERR_TIMEOUT\r\n"},
    {DPERR_UNAVAILABLE, "DPERR_UNAVAILABLE\r\n"},
    {DPERR_BUSY, "DPERR_BUSY\r\n"},
    {DPERR_USERCANCEL, "DPERR_USERCANCEL\r\n"},
    {DPERR_PLAYERLOST, "DPERR_PLAYERLOST\r\n"},
    {DPERR_SESSIONLOST, "DPERR_SESSIONLOST\r\n"},
    {DPERR_UNINITIALIZED, "DPERR_UNINITIALIZED\r\n"},
    {DPERR_NONEWPLAYERS, "DPERR_NONEWPLAYERS\r\n"},
    {DPERR_INVALIDPASSWORD, "DPERR_INVALIDPASSWORD\r\n"},
    {DPERR_CONNECTING, "DPERR_CONNECTING\r\n"},
    {DPERR_BUFFERTOOLARGE, "DPERR_BUFFERTOOLARGE\r\n"},
    {DPERR_CANTCREATEPROCESS, "DPERR_CANTCREATEPROCESS\r\n"},
    {DPERR_APPNOTSTARTED, "DPERR_APPNOTSTARTED\r\n"},
    {DPERR_INVALIDINTERFACE, "DPERR_INVALIDINTERFACE\r\n"},
    {DPERR_UNKNOWNAPPLICATION, "DPERR_UNKNOWNAPPLICATION\r\n"},
    {DPERR_NOTLOBBIED, "DPERR_NOTLOBBIED\r\n"},
    {DPERR_AUTHENTICATIONFAILED, "DPERR_AUTHENTICATIONFAILED\r\n"},
    {DPERR_CANTLOADSSPI, "DPERR_CANTLOADSSPI\r\n"},
    {DPERR_ENCRYPTIONFAILED, "DPERR_ENCRYPTIONFAILED\r\n"},
    {DPERR_SIGNFAILED, "DPERR_SIGNFAILED\r\n"},
    {DPERR_CANTLOADSECURITYPACKAGE, "DPERR_CANTLOADSECURITYPACKAGE\r\n"},
    {DPERR_CANTLOADCAPI, "DPERR_CANTLOADCAPI\r\n"},
    {DPERR_NOTLOGGEDIN, "DPERR_NOTLOGGEDIN\r\n"},
    {DPERR_LOGONDENIED, "DPERR_LOGONDENIED\r\n"},
};

// The enumeration keeps the session reported last; the time-out call ends it.
BOOL KeepLastSession(const DPSESSIONDESC2* desc, DWORD*, DWORD flags, void* context) {
    if ((flags & DPESC_TIMEDOUT) != 0) return false;
    if (desc != nullptr) *static_cast<DPSESSIONDESC2*>(context) = *desc;
    return true;
}

QByteArray ShortNameOf(const DPNAME* name) {
    return name != nullptr && name->lpszShortNameA != nullptr ? QByteArray(name->lpszShortNameA)
                                                              : QByteArray();
}

BOOL CollectPlayerName(DPID, DWORD, const DPNAME* name, DWORD, void* context) {
    static_cast<QList<QByteArray>*>(context)->append(ShortNameOf(name));
    return true;
}

BOOL CollectPlayerById(DPID id, DWORD, const DPNAME* name, DWORD, void* context) {
    static_cast<QHash<DPID, QByteArray>*>(context)->insert(id, ShortNameOf(name));
    return true;
}

}  // namespace

QString DirectPlayErrorText(const QString& prefix, HRESULT code) {
    QString text = QStringLiteral("DirectPlay: \r\n") + prefix;
    for (const ErrorName& name : kErrorNames) {
        if (name.code == code) {
            text += QLatin1String(name.text);
            break;
        }
    }
    return text;
}

GameSession::GameSession(LobbyClient& client, RoomWindow& room, DirectPlayEntryPoints entryPoints)
    : client_(client),
      room_(room),
      entryPoints_(entryPoints),
      reachToken_(std::make_shared<GameSession*>(this)),
      uiContext_(std::make_unique<QObject>()) {
    IDirectPlayLobbyA* lobby = nullptr;
    const HRESULT created = entryPoints_.lobbyCreate(nullptr, &lobby, nullptr, nullptr, 0);
    if (created < 0) {
        lobbyResult_ = created;
        room_.ShowMessageBox(DirectPlayErrorText(QLatin1String(kCompatibilityText), created));
        room_.EndProgram(-1);
        return;
    }
    if (lobby == nullptr) {
        lobbyResult_ = DPERR_NOINTERFACE;
        return;
    }
    void* lobby2 = nullptr;
    lobbyResult_ = lobby->QueryInterface(IID_IDirectPlayLobby2A, &lobby2);
    lobby_ = static_cast<IDirectPlayLobby2A*>(lobby2);
    if (lobby_ == nullptr && lobbyResult_ == DP_OK) lobbyResult_ = DPERR_NOINTERFACE;
    lobby->Release();
}

GameSession::~GameSession() {
    reachToken_.reset();
    gameWatch_.reset();
    // The thread goes first: it must make no call of the session object once that is released.
    if (receiveThread_) receiveThread_->Stop();
    receiveThread_.reset();
    uiContext_.reset();
    if (directPlay_ != nullptr) directPlay_->Release();
    if (lobby_ != nullptr) lobby_->Release();
}

bool GameSession::BuildAddress(const QString& hostAddress) {
    char inet[kInetFieldSize] = {};
    const QByteArray text = hostAddress.toUtf8().left(kInetFieldSize - 1);
    std::memcpy(inet, text.constData(), static_cast<std::size_t>(text.size()));
    GUID serviceProvider = DPSPGUID_TCPIP;
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), &serviceProvider},
        {DPAID_INet, kInetFieldSize, inet},
    };
    if (lobby_ == nullptr) {
        // No lobby interface: nothing can be built; say why as the first call would.
        ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:CreateCompoundAddress:"), lobbyResult_));
        return false;
    }
    DWORD size = kInetFieldSize;
    HRESULT result = lobby_->CreateCompoundAddress(elements, 2, nullptr, &size);
    if (result != DPERR_BUFFERTOOSMALL) {
        ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:CreateCompoundAddress:"), result));
        return false;
    }
    std::vector<std::uint8_t> address(size, 0);
    result = lobby_->CreateCompoundAddress(elements, 2, address.data(), &size);
    if (result != DP_OK) {
        ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:CreateCompoundAddress2:"), result));
        return false;
    }
    address.resize(size);
    address_ = std::move(address);
    return true;
}

bool GameSession::CreateDirectPlay() {
    void* object = nullptr;
    // A session object made in debug mode logs refused frames and link changes to the lobby pane.
    dplay::SetSessionLog(client_.debugMode() ? SessionLogSink() : nullptr);
    const HRESULT result = entryPoints_.createInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER,
                                                       IID_IDirectPlay3A, &object);
    dplay::SetSessionLog(nullptr);
    directPlay_ = result == DP_OK ? static_cast<IDirectPlay3A*>(object) : nullptr;
    lastCreateResult_ = result;
    return directPlay_ != nullptr;
}

void GameSession::HostSession(const QString& roomName) {
    hostAddress_.clear();
    if (!BuildAddress(hostAddress_)) return;
    if (!CreateDirectPlay()) {
        ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:CoCreateInstance:"), lastCreateResult_));
        return;
    }
    HRESULT result = directPlay_->InitializeConnection(address_.data(), 0);
    if (result != DP_OK) {
        ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:InitializeConnection:"), result));
        return;
    }
    sessionName_ = roomName.toUtf8();
    openDescription_ = DPSESSIONDESC2{};
    openDescription_.dwSize = sizeof(DPSESSIONDESC2);
    openDescription_.dwFlags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;
    openDescription_.guidApplication = kRoomApplicationGuid;
    openDescription_.dwMaxPlayers = 0;
    openDescription_.lpszSessionNameA = sessionName_.data();
    result = OpenAsHost();
    if (result != DP_OK) {
        ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:Open:"), result));
        return;
    }
    sessionOpen_ = true;
    WatchReachability();
    SetLobbyStatus(QStringLiteral("In Session"));
    CreateLocalPlayer();
    result = directPlay_->CreateGroup(&groupId_, nullptr, nullptr, 0, 0);
    if (result != DP_OK) ReportInLobby(DirectPlayErrorText(QStringLiteral("HOST:CreateGroup:"), result));
    isHost_ = 1;
}

// The layer refuses a create at once while the session port is still held (a room left a
// moment ago); a few short pauses get past that, and a port held for good is reported.
HRESULT GameSession::OpenAsHost() {
    const auto deadline = std::chrono::steady_clock::now() + createOpenLimit_;
    while (true) {
        const HRESULT result = directPlay_->Open(&openDescription_, DPOPEN_CREATE);
        if (result == DP_OK || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(createOpenPause_);
    }
}

void GameSession::JoinSession(const QString& hostAddress) {
    hostAddress_ = hostAddress;
    if (!BuildAddress(hostAddress_)) return;
    if (!CreateDirectPlay()) return;
    if (directPlay_->InitializeConnection(address_.data(), 0) != DP_OK) return;
    openDescription_ = DPSESSIONDESC2{};
    openDescription_.dwSize = sizeof(DPSESSIONDESC2);
    HRESULT result = directPlay_->EnumSessions(&openDescription_, 0, &KeepLastSession, &foundDescription_,
                                               DPENUMSESSIONS_RETURNSTATUS);
    if (result != DP_OK) ReportInLobby(DirectPlayErrorText(QStringLiteral("JOIN: ENUM:"), result));
    openDescription_ = foundDescription_;
    result = directPlay_->Open(&openDescription_, DPOPEN_JOIN | DPOPEN_RETURNSTATUS);
    if (result != DP_OK) {
        room_.ShowMessageBox(
            DirectPlayErrorText(QStringLiteral("Join GameRoom, Failure to Open\r\n"), result));
        return;
    }
    sessionOpen_ = true;
    SetLobbyStatus(QStringLiteral("In Session"));
    CreateLocalPlayer();
    isHost_ = 0;
}

void GameSession::CreateLocalPlayer() {
    if (!sessionOpen_ || receiveThread_) return;
    receiveEvent_ = std::make_unique<AutoResetEvent>();
    playerNameBytes_ = UserIdBytes();
    playerName_ = DPNAME{};
    playerName_.dwSize = sizeof(DPNAME);
    playerName_.lpszShortNameA = playerNameBytes_.data();
    playerName_.lpszLongNameA = playerNameBytes_.data();
    const HRESULT result =
        directPlay_->CreatePlayer(&localPlayer_, &playerName_, receiveEvent_.get(), nullptr, 0, 0);
    if (result != DP_OK) ReportInLobby(DirectPlayErrorText(QStringLiteral("CreatePlayer:"), result));
    receiveThread_ = std::make_unique<ReceiveThread>(directPlay_, *receiveEvent_,
                                                     [this](RoomEvent event) { PostToUi(std::move(event)); });
}

// Runs on the receive thread: hands the event to the user-interface thread and returns.
void GameSession::PostToUi(RoomEvent event) {
    QMetaObject::invokeMethod(
        uiContext_.get(), [this, event = std::move(event)] { HandleRoomEvent(event); }, Qt::QueuedConnection);
}

void GameSession::HandleRoomEvent(const RoomEvent& event) {
    const QByteArray text = QByteArray::fromStdString(event.text);
    switch (event.kind) {
        case RoomEvent::Kind::PlayerCreated:
            if (AddPlayerRow(text) && text != UserIdBytes())
                room_.Notice(RoomWindow::Moment::PlayerJoined, QString::fromUtf8(text));
            break;
        case RoomEvent::Kind::PlayerDestroyed: {
            LobbyListModel& players = room_.PlayerList();
            const int row = players.FindExact(text);
            if (row >= 0) players.DeleteRow(row);
            break;
        }
        case RoomEvent::Kind::BecameHost:
            OnBecameHost();
            break;
        case RoomEvent::Kind::Chat:
            room_.ShowRoomChat(text);
            break;
        case RoomEvent::Kind::Launch:
            room_.Notice(RoomWindow::Moment::LaunchOrdered, QString());
            OnLaunchMessage();
            break;
        case RoomEvent::Kind::Dropped:
            if (client_.debugMode())
                ReportInLobby(QStringLiteral("DEBUG: ROOM: dropped a message %1: not chat or launch\r\n")
                                  .arg(QString::fromUtf8(text)));
            break;
        case RoomEvent::Kind::LaunchNotFromHost:
            if (client_.debugMode())
                ReportInLobby(
                    QStringLiteral("DEBUG: ROOM: dropped a launch from a player who is not the host\r\n"));
            break;
        case RoomEvent::Kind::NoWayToNewHost:
            room_.AppendRoomText(QStringLiteral("lost the room: no way to reach the new host\r\n"));
            break;
    }
}

// The room window fills its list from the session when it shows; a player whose arrival was
// still on its way then is listed already. Names are unique in a room (the lobby refuses a
// second login of a name), so a row of that very text is that player.
bool GameSession::AddPlayerRow(const QByteArray& name) {
    LobbyListModel& players = room_.PlayerList();
    for (int row = 0; row < players.rowCount(); ++row)
        if (players.RowText(row) == name) return false;
    players.AddRow(name);
    return true;
}

void GameSession::OnBecameHost() {
    SendChatText(client_.userId() + QStringLiteral(" is now the session host."));
    room_.AppendRoomText(QStringLiteral("You are now the session host.\r\n"));
    isHost_ = 1;
    // Its games create the session here now, as a first host's do, not at the departed host's.
    hostAddress_.clear();
    room_.EnableLaunch();
    room_.Notice(RoomWindow::Moment::BecameHost, QString());
    client_.ClaimHost();
    WatchReachability();
}

// The layer tells a host once whether its router forwards the room's ports, on a thread of its
// own (after a host change from the moment the new host listens). That thread only posts; the
// post runs here and finds the session through the token, so an answer that arrives after the
// room was left is dropped. Nothing is said when the ports are forwarded or mapping is off.
void GameSession::WatchReachability() {
    if (!sessionOpen_) return;
    const std::weak_ptr<GameSession*> token = reachToken_;
    dplay::WatchHostReachability(directPlay_, [token](dplay::HostReach reach) {
        QCoreApplication* application = QCoreApplication::instance();
        if (reach != dplay::HostReach::NotMapped || application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [token] {
                if (const std::shared_ptr<GameSession*> session = token.lock())
                    (*session)->ReportNotReachable();
            },
            Qt::QueuedConnection);
    });
}

// Without a router that translates addresses between the host and the lobby server (every
// player on this machine or this network) an unforwarded port keeps nobody out.
bool GameSession::RouterBetweenHostAndLobby() const {
    if (routerCheck_) return routerCheck_();
    const LobbySocket* socket = client_.socket();
    if (socket == nullptr) return false;
    QList<QNetworkAddressEntry> networks;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        networks += interface.addressEntries();
    return RouterStandsBetween(socket->localAddress(), socket->peerAddress(), networks);
}

void GameSession::ReportNotReachable() {
    if (unreachableReported_ || !RouterBetweenHostAndLobby()) return;
    unreachableReported_ = true;
    ReportInLobby(
        QStringLiteral("Players outside this network may not be able to reach this room: the router did not "
                       "open the room's port.\r\n"));
}

HRESULT GameSession::SendRoomMessage(const std::vector<std::uint8_t>& message, DWORD flags) {
    if (!sessionOpen_) return DPERR_NOCONNECTION;
    return directPlay_->Send(localPlayer_, DPID_ALLPLAYERS, flags, const_cast<std::uint8_t*>(message.data()),
                             static_cast<DWORD>(message.size()));
}

void GameSession::SendChatText(const QString& text) {
    // Guaranteed: sent without, a lossy link drops chat lines.
    SendRoomMessage(ChatMessage(text.toUtf8().toStdString()), DPSEND_GUARANTEED);
}

void GameSession::SendLaunchMessage() { SendRoomMessage(LaunchMessage(), DPSEND_GUARANTEED); }

HRESULT GameSession::SendLaunchTo(DPID player) {
    std::vector<std::uint8_t> message = LaunchMessage();
    return directPlay_->Send(localPlayer_, player, DPSEND_GUARANTEED, message.data(),
                             static_cast<DWORD>(message.size()));
}

void GameSession::LaunchFromHost() {
    // A second game here could not open the game's session beside the first (its port is held),
    // and a double click is one press.
    if (GameRunning()) {
        room_.AppendRoomText(
            QStringLiteral("LAUNCH: your game from the last launch is still running: nothing was launched. "
                           "Close it first.\r\n"));
        return;
    }
    const QList<RoomPlayerLink> links = PlayerLinks();
    if (links.isEmpty()) {
        // The layer cannot say who is reachable: everyone is sent the launch.
        SendLaunchMessage();
    } else {
        QList<QByteArray> cut;
        for (const RoomPlayerLink& link : links) {
            if (link.path == dplay::PlayerPath::Own) continue;
            // A guaranteed launch to a member cut off would start its game whenever the way
            // came back, long after this one.
            if (link.path == dplay::PlayerPath::None)
                cut.append(link.name);
            else
                SendLaunchTo(link.player);
        }
        if (!cut.isEmpty())
            room_.AppendRoomText(QStringLiteral("LAUNCH: %1 cannot reach the host: no game starts there.\r\n")
                                     .arg(QString::fromUtf8(cut.join(", "))));
    }
    LaunchGame();
}

// A member starts a second game only once the first has ended: stacked games would join the
// new session beside the old one. The others learn it in the chat.
void GameSession::OnLaunchMessage() {
    if (!GameRunning()) return LaunchGame();
    room_.AppendRoomText(
        QStringLiteral("LAUNCH: the host launched again while your game from the last launch is still "
                       "running: no second game was started.\r\n"));
    SendChatText(client_.userId() +
                 QStringLiteral(" is still in the last launch's game and did not start this one."));
}

bool GameSession::GameRunning() const { return gameWatch_ && !gameWatch_->HasEnded(); }

void GameSession::WatchGame(DWORD processId) {
    gameWatch_ = std::make_unique<process::ProcessEndWatch>(static_cast<qint64>(processId));
    QObject::connect(gameWatch_.get(), &process::ProcessEndWatch::ended, uiContext_.get(),
                     [this] { OnGameEnded(); });
}

// The lobby stops showing the player in a game.
void GameSession::OnGameEnded() { client_.ReportInRoom(); }

void GameSession::LaunchGame() {
    client_.ReportInGame();
    // The host may have changed since the join: the games join where the room's present host
    // is, which the session layer knows (the lobby server named only the first host).
    if (isHost_ != 1 && directPlay_ != nullptr) {
        const std::string present = dplay::SessionHostAddress(directPlay_);
        if (!present.empty()) hostAddress_ = QString::fromStdString(present);
    }
    // Without an address the game would get no valid connection: the report stands, no launch.
    if (!BuildAddress(hostAddress_)) return;

    QByteArray sessionName = client_.roomName().toUtf8();
    QByteArray userId = UserIdBytes();
    DPSESSIONDESC2 description{};
    description.dwSize = sizeof(DPSESSIONDESC2);
    description.guidInstance = kGameInstanceGuid;
    description.guidApplication = kGameApplicationGuid;
    description.lpszSessionNameA = sessionName.data();
    DPNAME playerName{};
    playerName.dwSize = sizeof(DPNAME);
    playerName.lpszShortNameA = userId.data();
    playerName.lpszLongNameA = userId.data();
    DPLCONNECTION connection{};
    connection.dwSize = sizeof(DPLCONNECTION);
    connection.dwFlags = isHost_ == 1 ? DPLCONNECTION_CREATESESSION : DPLCONNECTION_JOINSESSION;
    connection.lpSessionDesc = &description;
    connection.lpPlayerName = &playerName;
    connection.guidSP = DPSPGUID_TCPIP;
    connection.lpAddress = address_.data();
    connection.dwAddressSize = static_cast<DWORD>(address_.size());
    DWORD applicationId = 0;
    const HRESULT result = lobby_->RunApplication(0, &applicationId, &connection, nullptr);
    if (result != DP_OK) return room_.AppendRoomText(DirectPlayErrorText(QStringLiteral("LAUNCH: "), result));
    if (applicationId != 0) WatchGame(applicationId);
}

QList<QByteArray> GameSession::PlayerNames() {
    QList<QByteArray> names;
    if (sessionOpen_) directPlay_->EnumPlayers(nullptr, &CollectPlayerName, &names, 0);
    return names;
}

std::optional<DWORD> GameSession::Latency() {
    if (!sessionOpen_) return std::nullopt;
    DPCAPS caps{};
    caps.dwSize = DPCAPS_SIZE;
    if (directPlay_->GetCaps(&caps, DPGETCAPS_GUARANTEED) != DP_OK) return std::nullopt;
    return caps.dwLatency;
}

QList<RoomPlayerLink> GameSession::PlayerLinks() {
    QList<RoomPlayerLink> rows;
    if (!sessionOpen_) return rows;
    QHash<DPID, QByteArray> names;
    directPlay_->EnumPlayers(nullptr, &CollectPlayerById, &names, 0);
    for (const dplay::PlayerLink& link : dplay::PlayerLinks(directPlay_))
        if (names.contains(link.player))
            rows.append(RoomPlayerLink{link.player, names.value(link.player), link.host, link.path,
                                       link.roundTripMs});
    return rows;
}

void GameSession::DestroyLocalPlayer() {
    if (sessionOpen_) directPlay_->DestroyPlayer(localPlayer_);
}

// The layer calls the sink on its own threads, holding its lock: it only posts, and the post finds
// the session through the token, so lines that come after the room was left are dropped.
std::function<void(const std::string&)> GameSession::SessionLogSink() const {
    const std::weak_ptr<GameSession*> token = reachToken_;
    return [token](const std::string& line) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [token, text = QString::fromStdString(line)] {
                if (const std::shared_ptr<GameSession*> session = token.lock())
                    (*session)->ReportSessionLog(text);
            },
            Qt::QueuedConnection);
    };
}

// Debug mode may have been turned off since the object was made.
void GameSession::ReportSessionLog(const QString& line) {
    if (client_.debugMode() && client_.mainWindow() != nullptr)
        client_.mainWindow()->AppendSessionLog(QStringLiteral("DEBUG: SESSION: ") + line +
                                               QStringLiteral("\r\n"));
}

void GameSession::ReportInLobby(const QString& text) {
    if (client_.mainWindow() != nullptr) client_.mainWindow()->AppendOutput(text);
}

void GameSession::SetLobbyStatus(const QString& text) {
    if (client_.mainWindow() != nullptr)
        client_.mainWindow()->SetStatusText(LobbyWindow::Field::Status, text);
}

QByteArray GameSession::UserIdBytes() const { return client_.userId().toUtf8(); }
