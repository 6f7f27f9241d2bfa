#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <optional>

// Where the lobby server listens: the "server" setting is a host name or address, optionally
// followed by ":port" ("[v6 address]:port" for IPv6); without a port it is 4500.
struct ServerAddress {
    static constexpr quint16 kDefaultPort = 4500;

    QString host;
    quint16 port = kDefaultPort;
};

// nullopt for an empty host or a port that is not a number from 1 to 65535.
std::optional<ServerAddress> ParseServerAddress(const QString& server);

// The connection to the lobby server. Connecting may block the calling thread, bounded by a
// time-out, as the connect procedure expects (or start without waiting, for reconnecting); sends
// never block. Arrivals and closure come as readyRead and disconnected. LobbyClient owns it and
// deletes it later (deleteLater), never inside one of its notifications.
//
// Commands are queued and each is handed to the system in a write of its own once the one before
// has left: "CHAT " and "ROOMHOST " carry no line end, so only what arrives together tells where
// they end. A server that stops reading makes the queue grow or the head wait; past the queue's
// bound or the send time-out the socket reports sendStalled and its owner drops it.
class LobbySocket : public QTcpSocket {
    Q_OBJECT

public:
    static constexpr int kChunkSize = 4096;
    static constexpr int kDefaultTimeoutMs = 10000;
    // Commands waiting behind the one being written, in bytes (a chat line is at most 1 KiB).
    static constexpr qint64 kSendQueueLimit = 256 * 1024;

    explicit LobbySocket(QObject* parent = nullptr);

    // Connects and waits until connected or failed, at most timeoutMs; true when connected.
    // A local address (an IP address text) makes the connection leave from it; empty: any.
    bool ConnectTo(const ServerAddress& address, int timeoutMs = kDefaultTimeoutMs,
                   const QString& localAddress = QString());
    // Starts connecting and returns at once: connected() or errorOccurred() follows. False when
    // the local address cannot be used.
    bool BeginConnect(const ServerAddress& address, const QString& localAddress = QString());

    // Queues one whole command; it leaves once those before it have. Returns false without a
    // connection, and when the queue is over its bound (sendStalled follows).
    bool SendCommand(const QByteArray& command);
    // How long the head of the queue may wait for the server to take more of it.
    void SetSendTimeout(int milliseconds) { stallTimer_.setInterval(milliseconds); }
    // Bytes queued or handed to Qt and not yet taken by the system.
    qint64 UnsentBytes() const { return queuedBytes_ + bytesToWrite(); }

    // One read of at most kChunkSize bytes: exactly the bytes read, empty when none are left.
    QByteArray ReadChunk();

    // 1 once the server has rejected the player name as a duplicate on this connection.
    int idRejected() const { return idRejected_; }
    void MarkIdRejected() { idRejected_ = 1; }

signals:
    // The server has not taken our commands within the send time-out, or the queue overflowed.
    void sendStalled();

private:
    void WriteQueued();
    void WatchProgress();

    int idRejected_ = 0;
    std::deque<QByteArray> queue_;
    qint64 queuedBytes_ = 0;
    bool writing_ = false;
    bool stalled_ = false;
    QTimer stallTimer_;
};
