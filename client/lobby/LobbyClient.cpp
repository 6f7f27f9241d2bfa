#include "LobbyClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <utility>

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

LobbyClient::LobbyClient(QObject* parent) : QObject(parent) {}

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

bool LobbyClient::OpenConnection() {
    connected_ = 0;
    DropSocket();
    socket_ = new LobbySocket(this);
    const std::optional<ServerAddress> address = ParseServerAddress(server);
    if (!address || !socket_->ConnectTo(*address, connectTimeoutMs_, localAddress_)) return false;
    LobbySocket* current = socket_;
    connect(current, &QTcpSocket::readyRead, this, [this, current] { OnDataArrival(current); });
    connect(current, &QTcpSocket::disconnected, this,
            [this, current] { OnConnectionClosed(QPointer<LobbySocket>(current)); });
    connected_ = 1;
    return true;
}

void LobbyClient::CloseConnection() {
    DropSocket();
    connected_ = 0;
}

void LobbyClient::Send(const QByteArray& command) {
    if (!socket_) return;
    lastSendTime_ = QDateTime::currentMSecsSinceEpoch();
    if (debugMode) {
        const qsizetype zero = command.indexOf('\0');
        Output(QStringLiteral("DEBUG: SEND: ") + ToText(zero < 0 ? command : command.first(zero)));
    }
    const qint64 sent = socket_->SendCommand(command);
    if (sent > 0) sentBytes_ += sent;
}

void LobbyClient::KeepaliveTick() {
    if (connected_ == 1) Send(QByteArrayLiteral("KEEPALIVE\r\n"));
}

void LobbyClient::RequestJoinRoom(int roomRow) {
    const QByteArray row = roomList.RowText(roomRow);
    if (row.isEmpty()) return;
    const qsizetype cut = row.indexOf(" [");
    const QByteArray name = cut < 0 ? QByteArray() : row.first(cut);
    Send("JOINROOM " + name + "\r\n");
    roomName = ToText(name);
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
            const bool rejected = from->idRejected() == 1;
            connected_ = 0;
            SetField(LobbyWindow::Field::Status, QStringLiteral("Disconnected"));
            playerList.Clear();
            roomList.Clear();
            if (rejected && mainWindow)
                mainWindow->ShowMessageDialog(
                    QStringLiteral("That ID is already in use, please select another one."));
            if (mainWindow) mainWindow->ConnectToServer();
        },
        Qt::QueuedConnection);
}

void LobbyClient::ReceiveChunk(QByteArray chunk) {
    receivedBytes_ += chunk.size();
    const qsizetype zero = chunk.indexOf('\0');
    if (zero >= 0) chunk.truncate(zero);
    if (chunk.isEmpty()) return;
    if (lastSendTime_ > 0 && chunk.contains(userId.toUtf8())) {
        const qint64 delay = QDateTime::currentMSecsSinceEpoch() - lastSendTime_;
        if (delay > 0) SetField(LobbyWindow::Field::Delay, QStringLiteral("TCP Delay: %1").arg(delay));
    }
    receiveQueue_.append(chunk);
    if (debugMode) Output(QStringLiteral("DEBUG: RECV: ") + ToText(chunk));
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
    {"SERVER IDENT", &LobbyClient::OnServerIdent},
    {"HELLO", &LobbyClient::OnHello},
    {"MOTD", &LobbyClient::OnMotd},
    {"ROOMLIST", &LobbyClient::OnRoomList},
    {"ROOMNEW", &LobbyClient::OnRoomNew},
    {"PLAYERLIST", &LobbyClient::OnPlayerList},
    {"PLAYERLISTADD", &LobbyClient::OnPlayerListAdd},
    {"PLAYERLISTDELETE", &LobbyClient::OnPlayerListDelete},
    {"LOBBYCHAT", &LobbyClient::OnLobbyChat},
    {"LOBBYURL", &LobbyClient::OnLobbyUrl},
    {"ROOMLISTDELETE", &LobbyClient::OnRoomListDelete},
    {"ROOMCREATE", &LobbyClient::OnRoomCreate},
    {"JOINROOM", &LobbyClient::OnJoinRoom},
    {"ROOMINFO", &LobbyClient::OnRoomInfo},
    {"PLAYERLISTCHANGE", &LobbyClient::OnPlayerListChange},
    {"FETCHWELL", &LobbyClient::OnFetchwell},
};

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
    if (mainWindow) mainWindow->AppendOutput(CutLongLines(text));
}

void LobbyClient::SetField(LobbyWindow::Field field, const QString& text) {
    if (mainWindow) mainWindow->SetStatusText(field, text);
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
