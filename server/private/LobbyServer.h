#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Lobby.h"
#include "LobbyOptions.h"
#include "ParallelSender.h"

class QSocketNotifier;

namespace corvelle::lobbyd {

class Listener;

// lobbyd's network side: accepts clients, cuts their bytes into commands for the Lobby and
// writes its messages back, within bounds per connection (line length, queued output,
// command rate, idle time). A client that breaks a bound is the only one that pays for it.
//
// The clients' sockets are watched by one epoll set, which the Qt event loop sees as one
// descriptor, so a turn of the loop costs what is ready rather than what is connected. The
// broadcasts of one pass are collected in one shared buffer; each client's queue refers to
// the parts of it that are its own, and one scatter send per client writes them.
class LobbyServer : public QObject, private LobbyOutput {
    Q_OBJECT

public:
    explicit LobbyServer(LobbyOptions options, QObject* parent = nullptr);
    ~LobbyServer() override;

    bool Listen(QString& error);
    QHostAddress serverAddress() const;
    quint16 serverPort() const;

    const Lobby& lobby() const { return lobby_; }
    // Takes the message of the day and the update order of `options`; the connections stay.
    void Reload(const LobbyOptions& options);
    qsizetype connectionCount() const { return static_cast<qsizetype>(connections_.size()); }

    // Where the log lines go; standard error unless replaced.
    void SetLogSink(std::function<void(const QByteArray&)> sink) { log_ = std::move(sink); }

private:
    struct Connection;
    struct Piece;
    struct Source;
    struct ChatLine {  // where a chat line stands in this pass's broadcasts
        qsizetype offset;
        qsizetype size;
    };

    void Send(SessionId session, const QByteArray& message) override;
    void Admit(SessionId session) override;
    void Broadcast(const QByteArray& message, SessionId except) override;
    void BroadcastChat(const QByteArray& message, SessionId except) override;
    void Close(SessionId session) override;
    void Note(SessionId session, const QByteArray& event) override;

    void OnIncoming(int descriptor);
    void OnEvents();
    void Read(Connection& connection);
    void Process(Connection& connection);
    void AddToPass(const QByteArray& message, SessionId except, bool chat);
    void TakeBroadcasts(Connection& connection);
    void Queue(Connection& connection, qsizetype offset, qsizetype size);
    // The send of the start of the connection's queue, its pieces appended to `pieces` (the
    // job's `pieces` is for the caller to set, once `pieces` no longer grows).
    ParallelSender::Job GatherSend(const Connection& connection, std::vector<iovec>& pieces);
    // Hands the kernel what it takes of the connection's queue at once; false when it failed.
    bool WriteNow(Connection& connection);
    // Frees what waits for the connection and drops it on the next turn.
    void Doom(Connection& connection, const QByteArray& reason);
    Source& SourceFor(const QByteArray& key);
    // Whether the connection may send a chat line now; if not, it is in line for it.
    bool TakeChatTurn(Connection& connection);
    void ScheduleChatTurn(const QByteArray& key);
    void CountLeftOut(Connection& connection);
    void Drop(SessionId id, const QByteArray& reason);
    void MarkDirty(Connection& connection);
    void ScheduleFlush();
    // One flush, in its phases: the broadcasts go into the clients' queues; each client with
    // output and room for it gets one send (a share of them a flush, in turn); what the
    // kernel took leaves the queues; clients over their bound are dropped, and those the lobby
    // is done with close their side.
    void FlushAll();
    struct FlushBatch {
        std::vector<ParallelSender::Job> jobs;
        std::vector<Connection*> owners;  // of each job
        std::vector<iovec> pieces;        // the jobs' pieces, one after the other
    };
    void HandOutPass();
    // Leaves in `dirty` the clients this flush writes to, first come first; returns the others.
    std::vector<SessionId> TakeTurn(std::vector<SessionId>& dirty);
    FlushBatch CollectSends(const std::vector<SessionId>& dirty);
    void SendBatch(FlushBatch& batch);
    // The connections whose send failed.
    std::vector<SessionId> TakeSendResults(FlushBatch& batch);
    // The connections over their output bound, with the reason.
    std::vector<std::pair<SessionId, QByteArray>> SettleAfterSends(const std::vector<SessionId>& dirty);
    void Consume(Connection& connection, qsizetype sent);
    void Sweep();
    void Log(const QByteArray& line);
    Connection* Find(SessionId id);

    LobbyOptions options_;
    Lobby lobby_;
    Listener* listener_;
    int epoll_ = -1;
    QSocketNotifier* events_ = nullptr;
    std::unique_ptr<ParallelSender> sender_;
    std::unordered_map<SessionId, std::unique_ptr<Connection>> connections_;
    std::map<QByteArray, Source> sources_;  // by address
    std::vector<SessionId> dirty_;
    std::vector<SessionId> unread_;  // readable, but left for the next turn (fairness)
    // This pass's broadcasts; a new buffer per flush, kept alive by the queues that refer to it.
    std::shared_ptr<QByteArray> pass_;
    std::vector<ChatLine> passChat_;  // in order
    std::vector<SessionId> doomed_;   // to be dropped on the next turn
    std::vector<char> readBuffer_;
    QTimer flushTimer_;
    QTimer sweepTimer_;
    QElapsedTimer clock_;
    SessionId nextId_ = 1;
    qint64 lastFlushStart_ = 0;
    bool flushScheduled_ = false;
    bool roundUnderWay_ = false;  // some clients with output wait for the next flush
    bool released_ = false;       // memory was freed since the last sweep
    std::function<void(const QByteArray&)> log_;
};

}  // namespace corvelle::lobbyd
