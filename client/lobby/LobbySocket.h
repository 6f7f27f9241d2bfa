#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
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

// The connection to the lobby server. Connect and send block the calling thread, bounded by a
// time-out, as the protocol expects; arrivals and closure come as readyRead and disconnected.
// LobbyClient owns it and deletes it later (deleteLater), never inside one of its notifications.
class LobbySocket : public QTcpSocket {
    Q_OBJECT

public:
    static constexpr int kChunkSize = 4096;
    static constexpr int kDefaultTimeoutMs = 10000;

    explicit LobbySocket(QObject* parent = nullptr);

    // Connects and waits until connected or failed, at most timeoutMs; true when connected.
    // A local address (an IP address text) makes the connection leave from it; empty: any.
    bool ConnectTo(const ServerAddress& address, int timeoutMs = kDefaultTimeoutMs,
                   const QString& localAddress = QString());

    // Writes the whole command and waits until it has left (at most the time-out); returns the
    // number of bytes handed over, or -1.
    qint64 SendCommand(const QByteArray& command, int timeoutMs = kDefaultTimeoutMs);

    // One read of at most kChunkSize bytes: exactly the bytes read, empty when none are left.
    QByteArray ReadChunk();

    // 1 once the server has rejected the player name as a duplicate on this connection.
    int idRejected() const { return idRejected_; }
    void MarkIdRejected() { idRejected_ = 1; }

private:
    int idRejected_ = 0;
};
