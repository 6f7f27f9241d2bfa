#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Lobby.h"
#include "LobbyOptions.h"
#include "ParallelSender.h"

class QTcpServer;
class QTcpSocket;

namespace corvelle::lobbyd {

// lobbyd's network side: accepts clients, cuts their bytes into commands for the Lobby and
// writes its messages back, within bounds per connection (line length, queued output,
// command rate, idle time). A client that breaks a bound is the only one that pays for it.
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

    void Send(SessionId session, const QByteArray& message) override;
    void Close(SessionId session) override;
    void Note(SessionId session, const QByteArray& event) override;

    void OnNewConnections();
    void OnReadable(SessionId id);
    void Process(Connection& connection);
    void Drop(SessionId id, const char* reason);
    void MarkDirty(Connection& connection);
    void FlushAll();
    void Sweep();
    void Log(const QByteArray& line);
    Connection* Find(SessionId id);

    LobbyOptions options_;
    Lobby lobby_;
    QTcpServer* server_;
    std::unique_ptr<ParallelSender> sender_;
    std::unordered_map<SessionId, std::unique_ptr<Connection>> connections_;
    std::vector<SessionId> dirty_;
    QTimer flushTimer_;
    QTimer sweepTimer_;
    QElapsedTimer clock_;
    SessionId nextId_ = 1;
    bool flushScheduled_ = false;
    bool released_ = false;  // memory was freed since the last sweep
    std::function<void(const QByteArray&)> log_;
};

}  // namespace corvelle::lobbyd
