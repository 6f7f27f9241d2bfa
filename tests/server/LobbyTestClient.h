#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include "Printers.h"
#include "WaitUntil.h"

namespace corvelle::test {

// The client side of the lobby protocol, as plainly as a test needs it: sends exact bytes and
// cuts what arrives into "<KEYWORD>payload</KEYWORD>" messages.
class LobbyTestClient {
public:
    struct Message {
        QByteArray keyword;
        QByteArray payload;
    };

    // Connects from `source` (a loopback address of its own, so the server sees who is who).
    bool Connect(const QHostAddress& server, quint16 port,
                 const QHostAddress& source = QHostAddress::LocalHost);
    // Waits for the login prompt, logs in and returns the HELLO answer's payload.
    QByteArray Login(const QByteArray& name, const QByteArray& fingerprint = {});
    void Send(const QByteArray& bytes);

    // The payload of the next message with this keyword not taken yet; a null QByteArray when
    // none arrives within the time.
    QByteArray Next(const QByteArray& keyword, int timeoutMs = 5000);
    // Waits for this very message, passing over others, and takes it.
    bool Take(const QByteArray& keyword, const QByteArray& payload, int timeoutMs = 5000);
    // Whether such a message arrives within the time (without taking it).
    bool Has(const QByteArray& keyword, int timeoutMs);
    // Waits until everything the server sent before its answer to a request now has arrived.
    bool Sync();
    void Clear() { messages_.clear(); }
    bool WaitClosed(int timeoutMs = 5000);
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    const QByteArray& raw() const { return raw_; }
    QTcpSocket& socket() { return socket_; }

private:
    void Pump();
    qsizetype Find(const QByteArray& keyword, const QByteArray& payload = {}) const;

    QTcpSocket socket_;
    QByteArray raw_;       // every byte received
    QByteArray unparsed_;  // not cut into a message yet
    QList<Message> messages_;
};

}  // namespace corvelle::test
