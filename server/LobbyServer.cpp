#include "LobbyServer.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <cmath>
#include <cstdio>
#include <utility>

#include "CommandReader.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace corvelle::lobbyd {

namespace {
// Qt stops reading from the kernel when this much waits unread, so a client that sends
// faster than it may is held back by TCP itself.
constexpr qint64 kReadBufferSize = 64 * 1024;
constexpr double kBurstSeconds = 4;
// A fixed kernel send buffer per client (instead of one that grows to megabytes), so what a
// client leaves unread is mostly in the bounded queue that the server watches.
constexpr int kSendBufferSize = 64 * 1024;
// Below this many clients to write to, waking the sender's threads costs more than it saves.
constexpr int kParallelFlushMinimum = 32;
}  // namespace

struct LobbyServer::Connection {
    SessionId id = 0;
    QTcpSocket* socket = nullptr;
    QByteArray peer;  // address:port, for the log
    CommandReader reader;
    QList<QByteArray> commands;  // read, not yet handled
    QByteArray output;           // messages not yet handed to the socket
    bool dirty = false;
    bool closing = false;  // the lobby is done with it; the socket sends what it has, then closes
    bool paused = false;   // over its command rate; reading resumes when it may go on
    qint64 lastActivity = 0;
    double tokens = 0;
    qint64 tokensAt = 0;
};

LobbyServer::LobbyServer(LobbyOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      lobby_(options_.lobby, *this),
      server_(new QTcpServer(this)),
      sender_(options_.writeThreads > 0 ? std::make_unique<ParallelSender>(options_.writeThreads) : nullptr),
      log_([](const QByteArray& line) {
          std::fwrite(line.constData(), 1, line.size(), stderr);
          std::fflush(stderr);
      }) {
    clock_.start();
    server_->setMaxPendingConnections(256);
    server_->setListenBacklogSize(1024);  // a crowd that connects at once is not turned away
    connect(server_, &QTcpServer::newConnection, this, &LobbyServer::OnNewConnections);
    flushTimer_.setSingleShot(true);
    // Under load one write then carries many messages: far fewer system calls per message.
    flushTimer_.setInterval(options_.flushDelayMs);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &LobbyServer::FlushAll);
    sweepTimer_.setInterval(std::clamp(options_.idleTimeoutMs / 4, 10, 1000));
    connect(&sweepTimer_, &QTimer::timeout, this, &LobbyServer::Sweep);
}

LobbyServer::~LobbyServer() {
    server_->close();
    for (auto& [id, connection] : connections_) {
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection->socket;
    }
    connections_.clear();
}

bool LobbyServer::Listen(QString& error) {
    if (!server_->listen(options_.listenAddress, options_.port)) {
        error = server_->errorString();
        return false;
    }
    sweepTimer_.start();
    Log("listening on " + server_->serverAddress().toString().toUtf8() + ":" +
        QByteArray::number(server_->serverPort()));
    return true;
}

void LobbyServer::Reload(const LobbyOptions& options) {
    lobby_.Reload(options.lobby);
    Log("reloaded the message of the day and the update order" +
        (options.configPath.isEmpty() ? QByteArray() : " (" + options.configPath.toUtf8() + ")"));
}

QHostAddress LobbyServer::serverAddress() const { return server_->serverAddress(); }
quint16 LobbyServer::serverPort() const { return server_->serverPort(); }

void LobbyServer::Log(const QByteArray& line) {
    if (log_) log_("lobbyd: " + line + "\n");
}

LobbyServer::Connection* LobbyServer::Find(SessionId id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

void LobbyServer::OnNewConnections() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        QHostAddress address = socket->peerAddress();
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped) address = QHostAddress(v4);
        const QByteArray peer = address.toString().toUtf8() + ":" + QByteArray::number(socket->peerPort());
        if (static_cast<qsizetype>(connections_.size()) >= options_.maxClients) {
            Log("refused " + peer + ": " + QByteArray::number(options_.maxClients) + " clients already");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        const SessionId id = nextId_++;
        connection->id = id;
        connection->socket = socket;
        connection->peer = peer;
        connection->lastActivity = connection->tokensAt = clock_.elapsed();
        connection->tokens = std::max(1.0, options_.commandRate * kBurstSeconds);
        socket->setReadBufferSize(kReadBufferSize);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferSize);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadable(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] {
            const Connection* gone = Find(id);
            Drop(id, gone && gone->closing ? "closed" : "closed by the client");
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError) Drop(id, "connection failed");
        });
        connections_.emplace(id, std::move(connection));
        Log("#" + QByteArray::number(id) + " connected from " + peer);
        QHostAddress local = socket->localAddress();
        const quint32 localV4 = local.toIPv4Address(&mapped);
        if (mapped) local = QHostAddress(localV4);
        lobby_.Connect(id, address.toString().toUtf8(), local.toString().toUtf8());
    }
}

void LobbyServer::Send(SessionId id, const QByteArray& message) {
    Connection* connection = Find(id);
    if (!connection || connection->closing) return;
    connection->output.append(message);
    MarkDirty(*connection);
}

void LobbyServer::Close(SessionId id) {
    Connection* connection = Find(id);
    if (!connection) return;
    connection->closing = true;
    MarkDirty(*connection);
}

void LobbyServer::Note(SessionId id, const QByteArray& event) {
    Log("#" + QByteArray::number(id) + " " + event);
}

void LobbyServer::MarkDirty(Connection& connection) {
    if (!connection.dirty) {
        connection.dirty = true;
        dirty_.push_back(connection.id);
    }
    if (!flushScheduled_) {
        flushScheduled_ = true;
        flushTimer_.start();
    }
}

void LobbyServer::FlushAll() {
    // Messages of one pass of the event loop leave together: one write per client, however
    // many messages the pass produced for it.
    flushScheduled_ = false;
    std::vector<SessionId> dirty;
    dirty.swap(dirty_);

    // Clients with nothing queued in their socket take their bytes straight from the sender's
    // threads; what the kernel does not take goes into the socket's queue after them.
    std::vector<ParallelSender::Job> jobs;
    std::vector<SessionId> jobOwners;
    if (sender_ && static_cast<int>(dirty.size()) >= kParallelFlushMinimum) {
        for (SessionId id : dirty) {
            Connection* connection = Find(id);
            if (!connection || connection->output.isEmpty() || connection->socket->bytesToWrite() > 0)
                continue;
            jobs.push_back({static_cast<int>(connection->socket->socketDescriptor()),
                            connection->output.constData(), connection->output.size(), 0, 0});
            jobOwners.push_back(id);
        }
        sender_->Send(jobs);
    }
    std::vector<SessionId> failed;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Connection* connection = Find(jobOwners[i]);
        const QByteArray output = std::exchange(connection->output, QByteArray());
        if (jobs[i].error != 0) {
            failed.push_back(jobOwners[i]);
        } else if (jobs[i].sent < jobs[i].size) {
            connection->socket->write(output.sliced(jobs[i].sent));
        }
    }

    std::vector<SessionId> stuck;
    for (SessionId id : dirty) {
        Connection* connection = Find(id);
        if (!connection) continue;
        connection->dirty = false;
        QTcpSocket* socket = connection->socket;
        if (!connection->output.isEmpty()) {
            socket->write(connection->output);
            connection->output = QByteArray();
            // A failing write reports the broken connection at once, which drops it.
            socket->flush();
            connection = Find(id);
            if (!connection) continue;
        }
        if (socket->bytesToWrite() > options_.maxOutput) {
            stuck.push_back(id);
        } else if (connection->closing && socket->state() == QAbstractSocket::ConnectedState) {
            socket->disconnectFromHost();
        }
    }
    for (SessionId id : failed) Drop(id, "connection failed");
    for (SessionId id : stuck) Drop(id, "not reading");
}

void LobbyServer::OnReadable(SessionId id) {
    Connection* connection = Find(id);
    if (!connection) return;
    if (connection->closing) {
        connection->socket->readAll();
        return;
    }
    connection->lastActivity = clock_.elapsed();
    if (!connection->paused) Process(*connection);
}

void LobbyServer::Process(Connection& connection) {
    const SessionId id = connection.id;
    const qint64 now = clock_.elapsed();
    const double burst = std::max(1.0, options_.commandRate * kBurstSeconds);
    connection.tokens =
        std::min(burst, connection.tokens + (now - connection.tokensAt) * options_.commandRate / 1000.0);
    connection.tokensAt = now;
    for (;;) {
        while (!connection.commands.isEmpty()) {
            if (connection.tokens < 1) {
                connection.paused = true;
                const int wait =
                    static_cast<int>(std::ceil((1 - connection.tokens) * 1000 / options_.commandRate));
                QTimer::singleShot(std::max(1, wait), connection.socket, [this, id] {
                    if (Connection* resumed = Find(id)) {
                        resumed->paused = false;
                        Process(*resumed);
                    }
                });
                return;
            }
            connection.tokens -= 1;
            const QByteArray line = connection.commands.takeFirst();
            lobby_.Handle(id, ParseClientCommand(line));
            if (connection.closing) return;
        }
        if (connection.socket->bytesAvailable() <= 0) return;
        const QByteArray arrival = connection.socket->read(kReadBufferSize);
        if (!connection.reader.Feed(arrival, connection.commands)) return Drop(id, "sent an overlong line");
    }
}

void LobbyServer::Drop(SessionId id, const char* reason) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    const QByteArray name = lobby_.PlayerName(id);
    Log("#" + QByteArray::number(id) + " " + (name.isEmpty() ? QByteArray() : "\"" + name + "\" ") +
        "disconnected: " + reason);
    QTcpSocket* socket = connection->socket;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    released_ = true;
    lobby_.Disconnect(id);
}

void LobbyServer::Sweep() {
    const qint64 now = clock_.elapsed();
    std::vector<SessionId> idle;
    for (const auto& [id, connection] : connections_)
        if (now - connection->lastActivity > options_.idleTimeoutMs) idle.push_back(id);
    for (SessionId id : idle) Drop(id, "idle");
#ifdef __GLIBC__
    // Freed socket buffers go back to the system rather than staying with the process.
    if (released_) malloc_trim(0);
#endif
    released_ = false;
}

}  // namespace corvelle::lobbyd
