#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

// A lobby server stand-in on 127.0.0.1 and a free port: accepts every connection, records the
// bytes each one sends, and sends what the test tells it to on the newest one.
class ScriptedPeer : public QObject {
    Q_OBJECT

public:
    ScriptedPeer();

    // The "server" setting that reaches this peer.
    QString Address() const;
    quint16 Port() const { return server_.serverPort(); }

    int ConnectionCount() const { return static_cast<int>(connections_.size()); }
    // Bytes received on connection `index` (the newest by default).
    QByteArray Received(int index = -1) const;
    bool IsOpen(int index = -1) const;

    // Sends on the newest connection.
    void Send(const QByteArray& bytes);
    // "<" keyword ">" payload "</" keyword ">\r\n".
    void SendMessage(const QByteArray& keyword, const QByteArray& payload);
    // Closes the newest connection from this side.
    void Close();

    // Runs the event loop until the newest connection has received `bytes` in total, or the
    // time runs out.
    bool WaitForReceived(const QByteArray& bytes, int timeoutMs = 5000);
    bool WaitForConnections(int count, int timeoutMs = 5000);

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        bool open = true;
    };
    const Connection* At(int index) const;

    QTcpServer server_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// A port on 127.0.0.1 where nothing listens (refuses connections).
quint16 RefusingPort();
