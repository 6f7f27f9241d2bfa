#include "LobbyServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "CommandReader.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace corvelle::lobbyd {

namespace {
// At most this much is read from one client before its commands are handled, so a client
// that sends faster than it may is held back by TCP itself.
constexpr qsizetype kReadChunk = 64 * 1024;
// Reads of one client per turn of the event loop; the rest waits for the next turn.
constexpr int kReadsPerTurn = 4;
constexpr double kBurstSeconds = 4;
// A fixed kernel send buffer per client (instead of one that grows to megabytes), so what a
// client leaves unread is mostly in the bounded queue that the server watches.
constexpr int kSendBufferSize = 64 * 1024;
// Below this many clients to write to, waking the sender's threads costs more than it saves.
constexpr int kParallelFlushMinimum = 32;
// With many clients, a flush writes to a share of them and the next follows at once: a line
// that comes in while thousands of sends are under way then rides with the flushes still to
// come rather than waiting for all of them, and the clients are served in turn. Each flush
// ends waiting for the slowest of the sender's threads, so a round takes few of them.
constexpr std::size_t kFlushesPerRound = 4;
constexpr std::size_t kMinClientsPerFlush = 512;
// Pieces of a client's queue handed to one send; the rest follows in the next flush.
constexpr int kMaxPiecesPerSend = 64;
// How long a client that the lobby is done with may take to close its side.
constexpr qint64 kCloseGraceMs = 5000;
constexpr int kEventsPerWait = 512;
// Chat lines are left out for a client whose queue holds more than this share of the bound;
// one that took nothing while this many times the bound of chat was left out is not reading.
constexpr qsizetype kBehindShare = 4;
constexpr qsizetype kMissedBounds = 4;
// How often a client that is behind has the chat lines left out for it counted in the log.
constexpr qint64 kLeftOutReportMs = 10'000;
constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

void Watch(int epoll, int descriptor, SessionId id, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, descriptor, &event);
}

QHostAddress AddressOf(const sockaddr_storage& address, quint16* port) {
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    if (port) {
        *port = address.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    // Clients of an every-address listener come as IPv4-mapped IPv6 addresses.
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : host;
}

// The address a client counts against: an IPv6 one by its /64, which one subscriber holds as
// a rule.
QByteArray SourceOf(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address.toString().toUtf8();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, 0);
    return QHostAddress(bytes).toString().toUtf8() + "/64";
}

QByteArray Seconds(int ms) { return QByteArray::number(ms / 1000.0); }
}  // namespace

// Takes the accepted descriptors from Qt's listening socket, which knows the address forms.
class Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(int)> incoming, QObject* parent)
        : QTcpServer(parent), incoming_(std::move(incoming)) {}

protected:
    void incomingConnection(qintptr descriptor) override { incoming_(static_cast<int>(descriptor)); }

private:
    std::function<void(int)> incoming_;
};

// A part of a client's queue: a range of a pass's shared broadcast buffer, or messages of
// its own.
struct LobbyServer::Piece {
    std::shared_ptr<const QByteArray> shared;
    QByteArray own;
    qsizetype offset = 0;
    qsizetype size = 0;

    const char* data() const { return (shared ? shared->constData() : own.constData()) + offset; }
};

struct LobbyServer::Connection {
    SessionId id = 0;
    int descriptor = -1;
    QByteArray peer;  // address:port, for the log
    CommandReader reader;
    QList<QByteArray> commands;  // read, not yet handled
    std::deque<Piece> queue;     // not yet handed to the kernel
    qsizetype queued = 0;        // bytes in `queue`
    qsizetype cursor = 0;        // how much of this pass's broadcasts is in `queue` already
    bool admitted = false;       // hears broadcasts
    bool dirty = false;
    bool closing = false;         // the lobby is done with it; what is queued goes, then its side closes
    bool shutDown = false;        // our side is closed; waiting for the client's
    bool paused = false;          // over its command rate; reading resumes when it may go on
    bool readable = false;        // the kernel has bytes for it not read yet
    bool writable = true;         // the kernel's buffer took everything last time
    bool unread = false;          // in the list of clients to read on the next turn
    bool hungUp = false;          // the client has closed its side
    bool waitingForChat = false;  // in its address's line for a chat line's turn
    QByteArray source;            // the address it counts against
    qsizetype waiting = 0;        // bytes in `commands`
    qint64 skipped = 0;           // bytes read and dropped while it was held back
    QByteArray doomed;            // why it is dropped on the next turn; it gets nothing more
    qsizetype missed = 0;         // chat left out since the kernel last took some of its output
    qint64 chatLeftOut = 0;       // chat lines left out since the last count in the log
    qint64 leftOutCountedAt = -kLeftOutReportMs;
    qint64 connectedAt = 0;
    qint64 lastActivity = 0;
    qint64 closingSince = 0;
    double tokens = 0;
    qint64 tokensAt = 0;
};

// The clients of one address: how many, and the chat they share.
struct LobbyServer::Source {
    int connections = 0;
    double chatTokens = 0;
    qint64 chatTokensAt = 0;
    std::deque<SessionId> chatTurns;  // clients waiting for a chat line's turn, first come first
    bool turnScheduled = false;
};

LobbyServer::LobbyServer(LobbyOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      lobby_(options_.lobby, *this),
      listener_(new Listener([this](int descriptor) { OnIncoming(descriptor); }, this)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      sender_(options_.writeThreads > 0 ? std::make_unique<ParallelSender>(options_.writeThreads) : nullptr),
      pass_(std::make_shared<QByteArray>()),
      readBuffer_(kReadChunk),
      log_([](const QByteArray& line) {
          std::fwrite(line.constData(), 1, line.size(), stderr);
          std::fflush(stderr);
      }) {
    clock_.start();
    listener_->setListenBacklogSize(1024);  // a crowd that connects at once is not turned away
    // Out of descriptors, Qt stops accepting for good; a second later there may be some again.
    connect(listener_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        Log("cannot accept: " + listener_->errorString().toUtf8() + "; trying again in a second");
        QTimer::singleShot(1000, listener_, [this] { listener_->resumeAccepting(); });
    });
    if (epoll_ >= 0) {
        events_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
        connect(events_, &QSocketNotifier::activated, this, &LobbyServer::OnEvents);
    }
    flushTimer_.setSingleShot(true);
    // Under load one write then carries many messages: far fewer system calls per message.
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &LobbyServer::FlushAll);
    sweepTimer_.setInterval(
        std::clamp(std::min(options_.idleTimeoutMs, options_.loginTimeoutMs) / 4, 10, 1000));
    connect(&sweepTimer_, &QTimer::timeout, this, &LobbyServer::Sweep);
}

LobbyServer::~LobbyServer() {
    listener_->close();
    for (auto& [id, connection] : connections_) ::close(connection->descriptor);
    connections_.clear();
    delete events_;
    if (epoll_ >= 0) ::close(epoll_);
}

bool LobbyServer::Listen(QString& error) {
    if (epoll_ < 0) {
        error = QStringLiteral("epoll: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!listener_->listen(options_.listenAddress, options_.port)) {
        error = listener_->errorString();
        return false;
    }
    sweepTimer_.start();
    Log("listening on " + listener_->serverAddress().toString().toUtf8() + ":" +
        QByteArray::number(listener_->serverPort()));
    return true;
}

void LobbyServer::Reload(const LobbyOptions& options) {
    lobby_.Reload(options.lobby);
    Log("reloaded the message of the day and the update order" +
        (options.configPath.isEmpty() ? QByteArray() : " (" + options.configPath.toUtf8() + ")"));
}

QHostAddress LobbyServer::serverAddress() const { return listener_->serverAddress(); }
quint16 LobbyServer::serverPort() const { return listener_->serverPort(); }

void LobbyServer::Log(const QByteArray& line) {
    if (log_) log_("lobbyd: " + line + "\n");
}

LobbyServer::Connection* LobbyServer::Find(SessionId id) {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

void LobbyServer::OnIncoming(int descriptor) {
    sockaddr_storage peerAddress{};
    sockaddr_storage localAddress{};
    socklen_t length = sizeof peerAddress;
    quint16 peerPort = 0;
    ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peerAddress), &length);
    length = sizeof localAddress;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&localAddress), &length);
    const QHostAddress address = AddressOf(peerAddress, &peerPort);
    const QByteArray peer = address.toString().toUtf8() + ":" + QByteArray::number(peerPort);
    if (static_cast<qsizetype>(connections_.size()) >= options_.maxClients) {
        Log("refused " + peer + ": " + QByteArray::number(options_.maxClients) + " clients already");
        ::close(descriptor);
        return;
    }
    const QByteArray sourceKey = SourceOf(address);
    const auto known = sources_.find(sourceKey);
    if (known != sources_.end() && known->second.connections >= options_.maxPerAddress) {
        Log("refused " + peer + ": " + QByteArray::number(options_.maxPerAddress) + " clients from " +
            sourceKey + " already");
        ::close(descriptor);
        return;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &kSendBufferSize, sizeof kSendBufferSize);

    auto connection = std::make_unique<Connection>();
    const SessionId id = nextId_++;
    connection->id = id;
    connection->descriptor = descriptor;
    connection->peer = peer;
    connection->source = sourceKey;
    connection->connectedAt = connection->lastActivity = connection->tokensAt = clock_.elapsed();
    connection->tokens = std::max(1.0, options_.commandRate * kBurstSeconds);
    // Edge-triggered: each change is reported once, and the connection remembers it. Room to
    // write is asked for only while a client is backlogged: otherwise every acknowledgement
    // of every client would be an event.
    epoll_event event{};
    event.events = kReadEvents;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        Log("refused " + peer + ": cannot watch it");
        ::close(descriptor);
        return;
    }
    connections_.emplace(id, std::move(connection));
    // An address that comes back before its record went keeps what it had used of its chat.
    const auto [source, first] = sources_.try_emplace(sourceKey);
    if (first) {
        source->second.chatTokens = std::max(1.0, options_.chatRate * kBurstSeconds);
        source->second.chatTokensAt = clock_.elapsed();
    }
    ++source->second.connections;
    Log("#" + QByteArray::number(id) + " connected from " + peer);
    lobby_.Connect(id, address.toString().toUtf8(), AddressOf(localAddress, nullptr).toString().toUtf8());
}

void LobbyServer::OnEvents() {
    epoll_event events[kEventsPerWait];
    const int ready = ::epoll_wait(epoll_, events, kEventsPerWait, 0);
    for (int i = 0; i < ready; ++i) {
        Connection* connection = Find(events[i].data.u64);
        if (!connection) continue;
        const std::uint32_t what = events[i].events;
        if ((what & EPOLLOUT) && !connection->writable) {
            connection->writable = true;
            Watch(epoll_, connection->descriptor, connection->id, kReadEvents);
            if (!connection->queue.empty() || connection->closing) MarkDirty(*connection);
        }
        if (what & (EPOLLRDHUP | EPOLLHUP)) connection->hungUp = true;
        // An error or a hang-up shows itself to the next read.
        if (what & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) {
            connection->readable = true;
            Read(*connection);
        }
    }
}

void LobbyServer::Read(Connection& connection) {
    if (connection.closing) {
        // Nothing it says counts any more; its closing is what is waited for.
        for (;;) {
            const ssize_t got = ::recv(connection.descriptor, readBuffer_.data(), readBuffer_.size(), 0);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                connection.readable = false;
                return;
            }
            return Drop(connection.id, "closed");
        }
    }
    if (!connection.doomed.isEmpty()) return;
    // Commands held back wait for nobody once their sender has gone.
    if (connection.hungUp && !connection.commands.isEmpty())
        return Drop(connection.id, "closed by the client");
    Process(connection);
}

void LobbyServer::Process(Connection& connection) {
    const SessionId id = connection.id;
    const qint64 now = clock_.elapsed();
    const double burst = std::max(1.0, options_.commandRate * kBurstSeconds);
    connection.tokens =
        std::min(burst, connection.tokens + (now - connection.tokensAt) * options_.commandRate / 1000.0);
    connection.tokensAt = now;
    for (int reads = 0;; ++reads) {
        while (!connection.commands.isEmpty() && !connection.paused) {
            if (connection.tokens < 1) {
                connection.paused = true;
                const int wait =
                    static_cast<int>(std::ceil((1 - connection.tokens) * 1000 / options_.commandRate));
                QTimer::singleShot(std::max(1, wait), this, [this, id] {
                    if (Connection* resumed = Find(id)) {
                        resumed->paused = false;
                        Read(*resumed);
                    }
                });
                break;
            }
            const ClientCommand command = ParseClientCommand(connection.commands.constFirst());
            // The clients of one address share a chat rate, and take turns at it.
            if (command.kind == CommandKind::Chat && connection.admitted && !TakeChatTurn(connection)) break;
            connection.tokens -= 1;
            connection.waiting -= connection.commands.constFirst().size();
            connection.commands.removeFirst();
            lobby_.Handle(id, command);
            if (connection.closing) return Read(connection);
            if (!connection.doomed.isEmpty()) return;
        }
        const bool heldBack = !connection.commands.isEmpty();
        if (!heldBack && connection.skipped > 0) {
            Log("#" + QByteArray::number(id) + " dropped " + QByteArray::number(connection.skipped) +
                " bytes it sent while it was held back");
            connection.skipped = 0;
        }
        if (!connection.readable) return;
        if (reads == kReadsPerTurn) {
            // The others have their turn first.
            if (!connection.unread) {
                connection.unread = true;
                unread_.push_back(id);
                if (unread_.size() == 1) {
                    QTimer::singleShot(0, this, [this] {
                        std::vector<SessionId> unread;
                        unread.swap(unread_);
                        for (SessionId waiting : unread) {
                            if (Connection* next = Find(waiting)) {
                                next->unread = false;
                                Read(*next);
                            }
                        }
                    });
                }
            }
            return;
        }
        const ssize_t got = ::recv(connection.descriptor, readBuffer_.data(), readBuffer_.size(), 0);
        if (got > 0) {
            connection.lastActivity = clock_.elapsed();
            const QByteArrayView arrival(readBuffer_.data(), got);
            if (heldBack && connection.waiting >= kReadChunk) {
                // A read's worth waits already: the client sends faster than it may. What more it
                // sends is read only to be dropped, so that its closing shows at once rather than
                // behind everything its kernel still holds for us.
                if (connection.skipped == 0)
                    Log("#" + QByteArray::number(id) +
                        " sends faster than its command rate: what it sends is dropped until its waiting "
                        "commands have run");
                connection.skipped += got;
                connection.reader.Skip(arrival);
            } else {
                const qsizetype before = connection.commands.size();
                if (!connection.reader.Feed(arrival, connection.commands))
                    return Drop(id, "sent an overlong line");
                for (qsizetype i = before; i < connection.commands.size(); ++i)
                    connection.waiting += connection.commands[i].size();
            }
        } else if (got == 0) {
            return Drop(id, "closed by the client");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            connection.readable = false;
        } else if (errno != EINTR) {
            return Drop(id, "connection failed");
        }
    }
}

LobbyServer::Source& LobbyServer::SourceFor(const QByteArray& key) {
    Source& source = sources_[key];
    const qint64 now = clock_.elapsed();
    source.chatTokens =
        std::min(std::max(1.0, options_.chatRate * kBurstSeconds),
                 source.chatTokens + (now - source.chatTokensAt) * options_.chatRate / 1000.0);
    source.chatTokensAt = now;
    return source;
}

bool LobbyServer::TakeChatTurn(Connection& connection) {
    Source& source = SourceFor(connection.source);
    std::deque<SessionId>& turns = source.chatTurns;
    if ((turns.empty() || turns.front() == connection.id) && source.chatTokens >= 1) {
        source.chatTokens -= 1;
        if (connection.waitingForChat) {
            turns.pop_front();
            connection.waitingForChat = false;
        }
        ScheduleChatTurn(connection.source);  // for the next in line, if any
        return true;
    }
    // In line behind the others: a client with many lines waiting cannot crowd out its neighbours.
    if (!connection.waitingForChat) {
        turns.push_back(connection.id);
        connection.waitingForChat = true;
    }
    ScheduleChatTurn(connection.source);
    return false;
}

void LobbyServer::ScheduleChatTurn(const QByteArray& key) {
    Source& source = SourceFor(key);
    if (source.turnScheduled || source.chatTurns.empty()) return;
    source.turnScheduled = true;
    const int wait = source.chatTokens >= 1
                         ? 0
                         : static_cast<int>(std::ceil((1 - source.chatTokens) * 1000 / options_.chatRate));
    QTimer::singleShot(wait, this, [this, key] {
        const auto it = sources_.find(key);
        if (it == sources_.end()) return;
        it->second.turnScheduled = false;
        // The first in line goes on; taking its line, it hands the turn on.
        if (!it->second.chatTurns.empty())
            if (Connection* next = Find(it->second.chatTurns.front())) Read(*next);
    });
}

void LobbyServer::Queue(Connection& connection, qsizetype offset, qsizetype size) {
    Piece* last = connection.queue.empty() ? nullptr : &connection.queue.back();
    if (last && last->shared == pass_ && last->offset + last->size == offset) {
        last->size += size;
    } else {
        connection.queue.push_back(Piece{pass_, {}, offset, size});
    }
    connection.queued += size;
}

void LobbyServer::TakeBroadcasts(Connection& connection) {
    if (!connection.admitted || connection.closing || !connection.doomed.isEmpty() ||
        connection.cursor >= pass_->size())
        return;
    const qsizetype end = pass_->size();
    qsizetype from = connection.cursor;
    connection.cursor = end;
    if (connection.queued <= options_.maxOutput / kBehindShare) return Queue(connection, from, end - from);
    // Far behind: the chat is left out for it, everything else goes as always.
    auto chat = std::lower_bound(passChat_.begin(), passChat_.end(), from,
                                 [](const ChatLine& line, qsizetype at) { return line.offset < at; });
    for (; chat != passChat_.end() && chat->offset < end; ++chat) {
        if (chat->offset > from) Queue(connection, from, chat->offset - from);
        from = chat->offset + chat->size;
        ++connection.chatLeftOut;
        connection.missed += chat->size;
    }
    if (end > from) Queue(connection, from, end - from);
    if (connection.missed > kMissedBounds * options_.maxOutput) Doom(connection, "not reading");
}

void LobbyServer::Send(SessionId id, const QByteArray& message) {
    Connection* connection = Find(id);
    if (!connection || connection->closing || !connection->doomed.isEmpty()) return;
    TakeBroadcasts(*connection);
    if (!connection->doomed.isEmpty()) return;
    Piece* last = connection->queue.empty() ? nullptr : &connection->queue.back();
    if (last && !last->shared) {
        last->own.append(message);
        last->size += message.size();
    } else {
        connection->queue.push_back(Piece{nullptr, message, 0, message.size()});
    }
    connection->queued += message.size();
    // The bound holds at every message, so a burst of requests cannot pile up more than it.
    if (connection->queued > options_.maxOutput) {
        if (!WriteNow(*connection)) return Doom(*connection, "connection failed");
        if (connection->queued > options_.maxOutput)
            return Doom(*connection,
                        "not reading (" + QByteArray::number(connection->queued) + " bytes queued)");
    }
    MarkDirty(*connection);
}

ParallelSender::Job LobbyServer::GatherSend(const Connection& connection, std::vector<iovec>& pieces) {
    ParallelSender::Job job{connection.descriptor, nullptr, 0, 0, 0, 0};
    for (const Piece& piece : connection.queue) {
        if (job.pieceCount == kMaxPiecesPerSend) break;
        pieces.push_back({const_cast<char*>(piece.data()), static_cast<std::size_t>(piece.size)});
        job.size += piece.size;
        ++job.pieceCount;
    }
    return job;
}

bool LobbyServer::WriteNow(Connection& connection) {
    if (!connection.writable || connection.queue.empty()) return true;
    std::vector<iovec> pieces;
    ParallelSender::Job job = GatherSend(connection, pieces);
    job.pieces = pieces.data();
    ParallelSender::SendOne(job);
    if (job.error != 0) return false;
    Consume(connection, job.sent);
    if (job.sent > 0) connection.missed = 0;
    if (job.sent < job.size) {
        connection.writable = false;
        Watch(epoll_, connection.descriptor, connection.id, kReadEvents | EPOLLOUT);
    }
    return true;
}

void LobbyServer::Doom(Connection& connection, const QByteArray& reason) {
    if (!connection.doomed.isEmpty()) return;
    // What it would have been sent is freed now; the lobby learns of its end on the next turn,
    // outside the handling of whatever command this is.
    connection.doomed = reason;
    connection.queue.clear();
    connection.queued = 0;
    connection.commands.clear();
    connection.waiting = 0;
    doomed_.push_back(connection.id);
    if (doomed_.size() == 1) {
        QTimer::singleShot(0, this, [this] {
            std::vector<SessionId> doomed;
            doomed.swap(doomed_);
            for (SessionId id : doomed)
                if (Connection* gone = Find(id)) Drop(id, QByteArray(gone->doomed));
        });
    }
}

void LobbyServer::Admit(SessionId id) {
    if (Connection* connection = Find(id)) {
        connection->admitted = true;
        connection->cursor = pass_->size();
    }
}

void LobbyServer::Broadcast(const QByteArray& message, SessionId except) {
    AddToPass(message, except, false);
}

void LobbyServer::BroadcastChat(const QByteArray& message, SessionId except) {
    AddToPass(message, except, true);
}

void LobbyServer::AddToPass(const QByteArray& message, SessionId except, bool chat) {
    Connection* excepted = except ? Find(except) : nullptr;
    if (excepted) TakeBroadcasts(*excepted);
    if (chat) passChat_.push_back({pass_->size(), message.size()});
    pass_->append(message);
    if (excepted) excepted->cursor = pass_->size();
    ScheduleFlush();
}

void LobbyServer::Close(SessionId id) {
    Connection* connection = Find(id);
    if (!connection) return;
    connection->closing = true;
    connection->closingSince = clock_.elapsed();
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
    ScheduleFlush();
}

void LobbyServer::ScheduleFlush() {
    if (!flushScheduled_) {
        flushScheduled_ = true;
        // The delay counts from the last flush's start: under load, when a flush takes as long
        // as the delay, the next one follows at once rather than a delay later.
        const qint64 since = clock_.elapsed() - lastFlushStart_;
        flushTimer_.start(
            static_cast<int>(std::clamp<qint64>(options_.flushDelayMs - since, 0, options_.flushDelayMs)));
    }
}

void LobbyServer::Consume(Connection& connection, qsizetype sent) {
    connection.queued -= sent;
    while (sent > 0) {
        Piece& piece = connection.queue.front();
        if (sent < piece.size) {
            piece.offset += sent;
            piece.size -= sent;
            return;
        }
        sent -= piece.size;
        connection.queue.pop_front();
    }
}

void LobbyServer::FlushAll() {
    // Messages of one pass of the event loop leave together: one send per client, however
    // many messages the pass produced for it.
    flushScheduled_ = false;
    lastFlushStart_ = clock_.elapsed();
    // A round serves every client with output once, a share of them a flush; at its start each
    // client is handed its part of the broadcasts so far, and the clients written to later in
    // the round take what has come since then as their turn comes.
    if (!roundUnderWay_) HandOutPass();
    std::vector<SessionId> dirty;
    dirty.swap(dirty_);
    std::vector<SessionId> later = TakeTurn(dirty);
    FlushBatch batch = CollectSends(dirty);
    SendBatch(batch);
    std::vector<SessionId> failed = TakeSendResults(batch);
    std::vector<std::pair<SessionId, QByteArray>> stuck = SettleAfterSends(dirty);
    roundUnderWay_ = !later.empty();
    if (!later.empty()) {
        // The rest keep their place ahead of those that have new output since, and go next,
        // after one turn of the event loop to read what has come in meanwhile.
        later.insert(later.end(), dirty_.begin(), dirty_.end());
        dirty_.swap(later);
        flushScheduled_ = true;
        flushTimer_.start(0);
    } else if (!pass_->isEmpty()) {
        ScheduleFlush();  // for what came in during the round for those served early in it
    }
    for (SessionId id : failed) Drop(id, "connection failed");
    for (const auto& [id, reason] : stuck) Drop(id, reason);
}

std::vector<SessionId> LobbyServer::TakeTurn(std::vector<SessionId>& dirty) {
    std::vector<SessionId> later;
    const std::size_t share =
        std::max(kMinClientsPerFlush, (connections_.size() + kFlushesPerRound - 1) / kFlushesPerRound);
    if (dirty.size() > share) {
        later.assign(dirty.begin() + static_cast<std::ptrdiff_t>(share), dirty.end());
        dirty.resize(share);
    }
    return later;
}

void LobbyServer::HandOutPass() {
    if (pass_->isEmpty()) return;
    for (auto& [id, connection] : connections_) {
        if (!connection->admitted) continue;
        const bool had = connection->cursor < pass_->size();
        TakeBroadcasts(*connection);
        connection->cursor = 0;
        if (had && !connection->dirty) {
            connection->dirty = true;
            dirty_.push_back(id);
        }
    }
    pass_ = std::make_shared<QByteArray>();
    passChat_.clear();
}

LobbyServer::FlushBatch LobbyServer::CollectSends(const std::vector<SessionId>& dirty) {
    // Every client with something queued and room in its kernel buffer gets one scatter send.
    FlushBatch batch;
    batch.pieces.reserve(dirty.size() * 4);
    std::vector<std::size_t> firstPiece;
    for (SessionId id : dirty) {
        Connection* connection = Find(id);
        if (!connection) continue;
        connection->dirty = false;
        TakeBroadcasts(*connection);
        if (connection->queue.empty() || !connection->writable) continue;
        firstPiece.push_back(batch.pieces.size());
        batch.jobs.push_back(GatherSend(*connection, batch.pieces));
        batch.owners.push_back(connection);
    }
    // The pieces are in place now that the vector no longer grows.
    for (std::size_t i = 0; i < batch.jobs.size(); ++i)
        batch.jobs[i].pieces = batch.pieces.data() + firstPiece[i];
    return batch;
}

void LobbyServer::SendBatch(FlushBatch& batch) {
    // The sender's threads do the sends when there are many.
    if (sender_ && static_cast<int>(batch.jobs.size()) >= kParallelFlushMinimum) {
        sender_->Send(batch.jobs);
    } else {
        for (ParallelSender::Job& job : batch.jobs) ParallelSender::SendOne(job);
    }
}

std::vector<SessionId> LobbyServer::TakeSendResults(FlushBatch& batch) {
    std::vector<SessionId> failed;
    for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
        const ParallelSender::Job& job = batch.jobs[i];
        Connection& connection = *batch.owners[i];
        if (job.error != 0) {
            failed.push_back(connection.id);
            continue;
        }
        Consume(connection, job.sent);
        if (job.sent > 0) connection.missed = 0;
        if (job.sent < job.size) {
            // Its buffer is full: the kernel says when it has room.
            connection.writable = false;
            Watch(epoll_, connection.descriptor, connection.id, kReadEvents | EPOLLOUT);
        } else if (!connection.queue.empty())
            MarkDirty(connection);  // more pieces than one send takes
    }
    return failed;
}

std::vector<std::pair<SessionId, QByteArray>> LobbyServer::SettleAfterSends(
    const std::vector<SessionId>& dirty) {
    std::vector<std::pair<SessionId, QByteArray>> stuck;
    for (SessionId id : dirty) {
        Connection* connection = Find(id);
        if (!connection) continue;
        if (connection->queued > options_.maxOutput) {
            stuck.emplace_back(id,
                               "not reading (" + QByteArray::number(connection->queued) + " bytes queued)");
        } else if (connection->closing && connection->queue.empty() && !connection->shutDown) {
            // Everything went: our side closes, and the client's closing ends the connection.
            connection->shutDown = true;
            ::shutdown(connection->descriptor, SHUT_WR);
        }
    }
    return stuck;
}

void LobbyServer::Drop(SessionId id, const QByteArray& reason) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    if (connection->chatLeftOut > 0) CountLeftOut(*connection);
    Source& source = sources_[connection->source];
    --source.connections;
    if (connection->waitingForChat) {
        std::erase(source.chatTurns, id);
        ScheduleChatTurn(connection->source);
    }
    const QByteArray name = lobby_.PlayerName(id);
    Log("#" + QByteArray::number(id) + " " + (name.isEmpty() ? QByteArray() : "\"" + name + "\" ") +
        "disconnected: " + reason);
    ::close(connection->descriptor);  // which also takes it out of the epoll set
    released_ = true;
    lobby_.Disconnect(id);
}

void LobbyServer::CountLeftOut(Connection& connection) {
    const QByteArray name = lobby_.PlayerName(connection.id);
    Log("#" + QByteArray::number(connection.id) + " " +
        (name.isEmpty() ? QByteArray() : "\"" + name + "\" ") +
        "is behind: " + QByteArray::number(connection.chatLeftOut) + " chat lines left out for it");
    connection.chatLeftOut = 0;
    connection.leftOutCountedAt = clock_.elapsed();
}

void LobbyServer::Sweep() {
    const qint64 now = clock_.elapsed();
    std::vector<std::pair<SessionId, QByteArray>> gone;
    for (const auto& [id, connection] : connections_) {
        if (connection->closing && now - connection->closingSince > kCloseGraceMs)
            gone.emplace_back(id, "closed");
        else if (now - connection->lastActivity > options_.idleTimeoutMs)
            gone.emplace_back(id, "idle");
        else if (!connection->admitted && !connection->closing &&
                 now - connection->connectedAt > options_.loginTimeoutMs)
            gone.emplace_back(id, "no login within " + Seconds(options_.loginTimeoutMs) + " s");
        else if (connection->chatLeftOut > 0 && now - connection->leftOutCountedAt >= kLeftOutReportMs)
            CountLeftOut(*connection);
    }
    for (const auto& [id, reason] : gone) Drop(id, reason);
    // An address's record goes once it has no clients and its chat allowance is whole again.
    const double chatBurst = std::max(1.0, options_.chatRate * kBurstSeconds);
    std::erase_if(sources_, [&](const auto& entry) {
        const Source& source = entry.second;
        return source.connections == 0 && source.chatTurns.empty() && !source.turnScheduled &&
               source.chatTokens + (now - source.chatTokensAt) * options_.chatRate / 1000.0 >= chatBurst;
    });
#ifdef __GLIBC__
    // Freed buffers go back to the system rather than staying with the process.
    if (released_) malloc_trim(0);
#endif
    released_ = false;
}

}  // namespace corvelle::lobbyd
