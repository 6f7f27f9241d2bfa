#include "LobbyClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cstring>
#include <utility>

#include "LobbyVocabulary.h"
#include "PayloadRules.h"
#include "ServerText.h"

namespace {

QString ToText(QByteArrayView bytes) { return DecodeServerText(bytes); }

#ifdef Q_OS_WIN
constexpr auto kFetchwellName = "fetchwell.exe";
#else
constexpr auto kFetchwellName = "fetchwell";
#endif

bool IsExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

LobbyClient::LobbyClient(QObject* parent) : QObject(parent) {
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
        if (reconnecting_) {
            AttemptReconnect();
        } else if (mainWindow_) {
            // A server that closed before any login of this run: the connect procedure again.
            mainWindow_->ConnectToServer();
        }
    });
    attemptTimer_.setSingleShot(true);
    connect(&attemptTimer_, &QTimer::timeout, this, [this] { OnReconnectAttemptFailed(socket_); });
}

LobbyClient::~LobbyClient() { DropSocket(); }

// --- Connection ---

void LobbyClient::DropSocket() {
    LobbySocket* old = std::exchange(socket_, nullptr);
    if (!old) return;
    // A connection we drop ourselves runs no close path.
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

void LobbyClient::WireSocket(LobbySocket* current) {
    current->SetSendTimeout(sendTimeoutMs_);
    connect(current, &QTcpSocket::readyRead, this, [this, current] { OnDataArrival(current); });
    connect(current, &QTcpSocket::disconnected, this,
            [this, current] { OnConnectionClosed(QPointer<LobbySocket>(current)); });
    connect(
        current, &LobbySocket::sendStalled, this, [this, current] { OnSendStalled(current); },
        Qt::QueuedConnection);
}

bool LobbyClient::OpenConnection() {
    StopReconnecting();
    connected_ = 0;
    loggedInHere_ = false;
    DropSocket();
    socket_ = new LobbySocket(this);
    const std::optional<ServerAddress> address = ParseServerAddress(server_);
    if (!address || !socket_->ConnectTo(*address, connectTimeoutMs_, localAddress_)) return false;
    WireSocket(socket_);
    connected_ = 1;
    return true;
}

void LobbyClient::CloseConnection() {
    StopReconnecting();
    DropSocket();
    connected_ = 0;
    loggedInHere_ = false;
}

void LobbyClient::Send(const QByteArray& command) {
    if (!socket_) return;
    lastSendTime_ = QDateTime::currentMSecsSinceEpoch();
    if (debugMode_) {
        const qsizetype zero = command.indexOf('\0');
        Output(QStringLiteral("DEBUG: SEND: ") + ToText(zero < 0 ? command : command.first(zero)));
    }
    if (socket_->SendCommand(command)) sentBytes_ += command.size();
}

void LobbyClient::KeepaliveTick() {
    if (connected_ == 1) Send(protocol::KeepaliveLine());
}

void LobbyClient::RequestJoinRoom(int roomRow) {
    const QByteArray row = roomList_.RowText(roomRow);
    if (row.isEmpty()) return;
    const qsizetype cut = row.indexOf(" [");
    const QByteArray name = cut < 0 ? QByteArray() : row.first(cut);
    Send(protocol::JoinRoomLine(name));
    roomName_ = ToText(name);
}

// --- The room visit ---

void LobbyClient::BeginRoomVisit(const QString& roomName, std::unique_ptr<RoomSession> session) {
    roomName_ = roomName;
    gameSession_ = std::move(session);
}

void LobbyClient::CreateRoom() { Send(protocol::CreateRoomLine(roomName_.toUtf8())); }

void LobbyClient::QuitRoom() {
    Send(protocol::RoomQuitLine(userId_.toUtf8()));
    Send(protocol::ListRoomsLine());
    EndRoomVisit();
}

void LobbyClient::ClaimHost() { Send(protocol::RoomHostLine(userId_.toUtf8())); }

void LobbyClient::ReportInGame() {
    Send(protocol::InGameLine());
    inGame_ = 1;
}

void LobbyClient::ReportInRoom() { Send(protocol::InRoomLine()); }

bool LobbyClient::SendChat(const QString& text) {
    const QByteArray line = protocol::ChatLine(text.toUtf8());
    if (line.isEmpty()) return false;
    Send(line);
    return true;
}

// --- Receive path ---

void LobbyClient::OnDataArrival(LobbySocket* from) {
    if (from != socket_) return;
    DrainSocket(from);
    ScheduleReceivePass();
}

void LobbyClient::DrainSocket(LobbySocket* from) {
    // Everything buffered now: readyRead comes again only for data that arrives later.
    while (from->bytesAvailable() > 0) ReceiveChunk(from->ReadChunk());
}

void LobbyClient::ScheduleReceivePass() {
    // Dispatching from the event loop rather than inside readyRead: a handler may run a modal
    // window, and inside readyRead the socket would report nothing more until it returned.
    if (passScheduled_) return;
    passScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            passScheduled_ = false;
            RunReceivePass();
        },
        Qt::QueuedConnection);
}

void LobbyClient::OnConnectionClosed(QPointer<LobbySocket> from) {
    if (from != socket_) return;
    DrainSocket(from);
    QMetaObject::invokeMethod(
        this,
        [this, from] {
            if (!from || from != socket_) return;
            // What came before the close goes first: a rejection of the name among it.
            RunReceivePass();
            // A handler of that pass may have run a loop in which the connection was dropped:
            // then the socket is gone (and a null pointer would equal a null socket_).
            if (!from || from != socket_) return;
            HandleLostConnection(from->idRejected() == 1);
        },
        Qt::QueuedConnection);
}

void LobbyClient::OnSendStalled(LobbySocket* from) {
    if (!from || from != socket_) return;
    Output(QStringLiteral("The lobby server does not take what we send; closing the connection.\r\n"));
    DropSocket();
    HandleLostConnection(false);
}

void LobbyClient::HandleLostConnection(bool nameRejected) {
    // A login that held steadies the pace: the next loss starts with the first pause again. A
    // server that accepts and drops at once keeps the pauses growing.
    if (loggedInHere_ && QDateTime::currentMSecsSinceEpoch() - loggedInAt_ >= kSteadyConnectionMs)
        reconnectStep_ = 0;
    loggedInHere_ = false;
    connected_ = 0;
    if (everLoggedIn_) {
        // The player keeps the window as it is: lists, pane, chat input, an open room.
        const bool first = !reconnecting_;
        reconnecting_ = true;
        if (first) {
            reconnectAttempt_ = 0;
            Output(QStringLiteral("Lost the connection to the lobby server.\r\n"));
            emit connectionLost();
        }
        ScheduleReconnect();
        return;
    }
    SetField(LobbyWindow::Field::Status, QStringLiteral("Disconnected"));
    ClearLists();
    if (!mainWindow_) return;
    if (nameRejected) {
        mainWindow_->ShowMessageDialog(
            QStringLiteral("That ID is already in use, please select another one."));
        mainWindow_->ConnectToServer();
        return;
    }
    // Not at once: a server that accepts and drops every connection would draw a storm.
    reconnectTimer_.start(NextReconnectPause());
}

int LobbyClient::NextReconnectPause() {
    qint64 pause = firstReconnectPauseMs_;
    for (int step = 0; step < reconnectStep_ && pause < lastReconnectPauseMs_; ++step) pause *= 2;
    if (pause < lastReconnectPauseMs_) ++reconnectStep_;
    // A fifth either way, so that clients dropped together do not come back together.
    const double jitter = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
    return static_cast<int>(qMin<double>(lastReconnectPauseMs_, pause * jitter));
}

void LobbyClient::ScheduleReconnect() {
    const int pause = NextReconnectPause();
    ++reconnectAttempt_;
    const QString text = QStringLiteral("Reconnecting in %1 s").arg(qMax(1, (pause + 500) / 1000));
    SetField(LobbyWindow::Field::Status, text);
    Output(text + QStringLiteral("\r\n"));
    reconnectTimer_.start(pause);
    emit reconnectScheduled(reconnectAttempt_, pause);
}

void LobbyClient::AttemptReconnect() {
    DropSocket();
    SetField(LobbyWindow::Field::Status, QStringLiteral("Reconnecting..."));
    const std::optional<ServerAddress> address = ParseServerAddress(server_);
    auto* attempt = new LobbySocket(this);
    socket_ = attempt;
    // Without waiting: the window stays free while the server's machine does not answer.
    connect(attempt, &QAbstractSocket::connected, this, [this, attempt] {
        if (attempt != socket_) return;
        attemptTimer_.stop();
        attempt->disconnect(this);
        WireSocket(attempt);
        connected_ = 1;
        SetField(LobbyWindow::Field::Status, QStringLiteral("Connected, logging in..."));
        // Data may have come with the connection already.
        if (attempt->bytesAvailable() > 0) OnDataArrival(attempt);
    });
    connect(
        attempt, &QAbstractSocket::errorOccurred, this,
        [this, attempt] { OnReconnectAttemptFailed(attempt); }, Qt::QueuedConnection);
    if (!address || !attempt->BeginConnect(*address, localAddress_)) {
        QMetaObject::invokeMethod(
            this, [this, attempt] { OnReconnectAttemptFailed(attempt); }, Qt::QueuedConnection);
        return;
    }
    attemptTimer_.start(connectTimeoutMs_);
}

void LobbyClient::OnReconnectAttemptFailed(LobbySocket* from) {
    if (!from || from != socket_ || !reconnecting_ || connected_ == 1) return;
    attemptTimer_.stop();
    DropSocket();
    ScheduleReconnect();
}

void LobbyClient::StopReconnecting() {
    reconnectTimer_.stop();
    attemptTimer_.stop();
    reconnecting_ = false;
    reconnectAttempt_ = 0;
}

void LobbyClient::AfterLogin() {
    const bool again = everLoggedIn_;
    everLoggedIn_ = true;
    loggedInHere_ = true;
    loggedInAt_ = QDateTime::currentMSecsSinceEpoch();
    const bool wasReconnecting = reconnecting_;
    StopReconnecting();
    if (!again) return;
    // The lists come fresh from the server, not added to what the last connection left.
    ClearLists();
    if (gameSession_) {
        // The room session went on without the lobby: tell the new server where this player is.
        // In a game only while the launched game still runs: inGame() stays 1 after its end.
        const bool inGameNow = inGame_ == 1 && gameSession_->gameRunning();
        if (gameSession_->isHost() == 1) {
            roomReannounced_ = true;
            CreateRoom();
            if (inGameNow) Send(protocol::InGameLine());
        } else {
            Send(inGameNow ? protocol::InGameLine() : protocol::InRoomLine());
        }
    }
    if (wasReconnecting) {
        Output(QStringLiteral("Connected to the lobby server again.\r\n"));
        emit reconnected();
    }
}

void LobbyClient::ReceiveChunk(QByteArray chunk) {
    receivedBytes_ += chunk.size();
    const qsizetype zero = chunk.indexOf('\0');
    if (zero >= 0) chunk.truncate(zero);
    if (chunk.isEmpty()) return;
    if (lastSendTime_ > 0 && chunk.contains(userId_.toUtf8())) {
        const qint64 delay = QDateTime::currentMSecsSinceEpoch() - lastSendTime_;
        if (delay > 0) SetField(LobbyWindow::Field::Delay, QStringLiteral("TCP Delay: %1").arg(delay));
    }
    receiveQueue_.append(chunk);
    if (debugMode_) Output(QStringLiteral("DEBUG: RECV: ") + ToText(chunk));
}

void LobbyClient::RunReceivePass() {
    // The scan state lives in members and is read afresh after every dispatch, so a pass that
    // runs inside a handler simply continues this one.
    for (;;) {
        if (!receiveQueue_.isEmpty()) {
            for (const QByteArray& chunk : std::as_const(receiveQueue_)) pendingText_ += chunk;
            receiveQueue_.clear();
        }
        const qsizetype size = pendingText_.size();
        const char* text = pendingText_.constData();
        const void* found = scanPosition_ < size ? std::memchr(text + scanPosition_, '<',
                                                               static_cast<std::size_t>(size - scanPosition_))
                                                 : nullptr;
        if (!found) {
            scanPosition_ = size;
            break;
        }
        const qsizetype at = static_cast<const char*>(found) - text;
        if (at + 1 == size) {
            // Whether this "<" opens a message or a closing marker, the next character tells.
            scanPosition_ = at;
            break;
        }
        if (text[at + 1] != '/') {
            messageStart_ = at;
            scanPosition_ = at + 1;
            continue;
        }
        lastClose_ = at;
        scanPosition_ = at + 2;
        if (messageStart_ < 0) continue;
        // A start is not cleared by a dispatch: a second "</" before any new "<" dispatches
        // again from the same start.
        const QByteArrayView message(text + messageStart_ + 1, at - messageStart_ - 1);
        const qsizetype keywordEnd = message.indexOf('>');
        if (keywordEnd >= 0) Dispatch(message.first(keywordEnd), message.sliced(keywordEnd + 1));
    }
    CompactPendingText();
}

void LobbyClient::CompactPendingText() {
    // Keep the text from the last closing marker on; without any, keep it all (a first message
    // that arrives in pieces).
    if (lastClose_ > 0) {
        pendingText_.remove(0, lastClose_);
        scanPosition_ -= lastClose_;
        messageStart_ = messageStart_ > lastClose_ ? messageStart_ - lastClose_ : -1;
        lastClose_ = 0;
    }
    if (pendingText_.size() <= pendingTextLimit_) return;
    const qsizetype dropped = pendingText_.size();
    pendingText_ = QByteArray();
    scanPosition_ = 0;
    messageStart_ = -1;
    lastClose_ = -1;
    Output(QStringLiteral("Dropped %1 bytes of a server message that did not end.\r\n").arg(dropped));
}

// --- Dispatch ---

const LobbyClient::Command LobbyClient::kCommands[] = {
    {protocol::kServerIdent, &LobbyClient::OnServerIdent},
    {protocol::kHello, &LobbyClient::OnHello},
    {protocol::kMotd, &LobbyClient::OnMotd},
    {protocol::kRoomList, &LobbyClient::OnRoomList},
    {protocol::kRoomNew, &LobbyClient::OnRoomNew},
    {protocol::kPlayerList, &LobbyClient::OnPlayerList},
    {protocol::kPlayerListAdd, &LobbyClient::OnPlayerListAdd},
    {protocol::kPlayerListDelete, &LobbyClient::OnPlayerListDelete},
    {protocol::kLobbyChat, &LobbyClient::OnLobbyChat},
    {protocol::kLobbyUrl, &LobbyClient::OnLobbyUrl},
    {protocol::kRoomListDelete, &LobbyClient::OnRoomListDelete},
    {protocol::kRoomCreate, &LobbyClient::OnRoomCreate},
    {protocol::kJoinRoom, &LobbyClient::OnJoinRoom},
    {protocol::kRoomInfo, &LobbyClient::OnRoomInfo},
    {protocol::kPlayerListChange, &LobbyClient::OnPlayerListChange},
    {protocol::kFetchwell, &LobbyClient::OnFetchwell},
};

QList<QByteArrayView> LobbyClient::HandledKeywords() {
    QList<QByteArrayView> keywords;
    for (const Command& entry : kCommands) keywords.append(entry.keyword);
    return keywords;
}

void LobbyClient::DispatchCommand(const QByteArray& keyword, const QByteArray& payload) {
    Dispatch(keyword, payload);
}

void LobbyClient::Dispatch(QByteArrayView keyword, QByteArrayView payload) {
    static const QMetaMethod dispatchedSignal = QMetaMethod::fromSignal(&LobbyClient::commandDispatched);
    const Command* command = nullptr;
    for (const Command& entry : kCommands)
        if (entry.keyword == keyword) {
            command = &entry;
            break;
        }
    const bool observed = isSignalConnected(dispatchedSignal);
    if (!command && !observed) return;
    // Copies: a nested pass may change the text the views point into.
    QByteArray ownPayload = payload.toByteArray();
    if (observed) emit commandDispatched(keyword.toByteArray(), ownPayload);
    if (command) (this->*command->handler)(std::move(ownPayload));
}

// --- Window ---

void LobbyClient::Output(const QString& text) {
    if (mainWindow_) mainWindow_->AppendOutput(CutLongLines(text));
}

void LobbyClient::SetField(LobbyWindow::Field field, const QString& text) {
    if (mainWindow_) mainWindow_->SetStatusText(field, text);
}

QString LobbyClient::FetchwellProgram() const {
    if (!fetchwellProgram_.isEmpty())
        return IsExecutableFile(fetchwellProgram_) ? fetchwellProgram_ : QString();
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kFetchwellName);
        if (IsExecutableFile(beside)) return beside;
    }
    return QStandardPaths::findExecutable(QLatin1String(kFetchwellName));
}
