#include "LobbyTestClient.h"

namespace corvelle::test {

bool LobbyTestClient::Connect(const QHostAddress& server, quint16 port, const QHostAddress& source) {
    socket_.bind(source);
    socket_.connectToHost(server, port);
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { Pump(); });
    // Unconnected again: refused, or closed by the server at once.
    WaitUntil([this] {
        return socket_.state() == QAbstractSocket::ConnectedState ||
               socket_.state() == QAbstractSocket::UnconnectedState;
    });
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void LobbyTestClient::Pump() {
    const QByteArray bytes = socket_.readAll();
    raw_.append(bytes);
    unparsed_.append(bytes);
    for (;;) {
        const qsizetype open = unparsed_.indexOf('<');
        if (open < 0) break;
        const qsizetype close = unparsed_.indexOf("</", open);
        if (close < 0) break;
        const qsizetype end = unparsed_.indexOf(">\r\n", close);
        if (end < 0) break;
        const QByteArray message = unparsed_.sliced(open + 1, close - open - 1);
        const qsizetype gt = message.indexOf('>');
        messages_.append({message.left(gt), gt < 0 ? QByteArray() : message.sliced(gt + 1)});
        unparsed_.remove(0, end + 3);
    }
}

qsizetype LobbyTestClient::Find(const QByteArray& keyword, const QByteArray& payload) const {
    for (qsizetype i = 0; i < messages_.size(); ++i)
        if (messages_[i].keyword == keyword && (payload.isNull() || messages_[i].payload == payload))
            return i;
    return -1;
}

bool LobbyTestClient::Take(const QByteArray& keyword, const QByteArray& payload, int timeoutMs) {
    if (!WaitUntil([&] { return Find(keyword, payload) >= 0; }, timeoutMs)) return false;
    messages_.removeAt(Find(keyword, payload));
    return true;
}

QByteArray LobbyTestClient::Next(const QByteArray& keyword, int timeoutMs) {
    if (!WaitUntil([&] { return Find(keyword) >= 0; }, timeoutMs)) return {};
    return messages_.takeAt(Find(keyword)).payload;
}

bool LobbyTestClient::Has(const QByteArray& keyword, int timeoutMs) {
    return WaitUntil([&] { return Find(keyword) >= 0; }, timeoutMs);
}

bool LobbyTestClient::Sync() {
    // One connection's messages leave in order, so the answer comes after all earlier ones.
    const qsizetype before = messages_.size();
    Send("list rooms\r\n");
    qsizetype answer = -1;
    WaitUntil([&] {
        for (qsizetype i = before; i < messages_.size() && answer < 0; ++i)
            if (messages_[i].keyword == "ROOMLIST") answer = i;
        return answer >= 0;
    });
    if (answer >= 0) messages_.removeAt(answer);
    return answer >= 0;
}

QByteArray LobbyTestClient::Login(const QByteArray& name, const QByteArray& fingerprint) {
    if (Next("HELLO") != "\r\nlogin\r\n") return {};
    Send("login:" + name + ":" + fingerprint + "\r\n");
    return Next("HELLO");
}

void LobbyTestClient::Send(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
}

bool LobbyTestClient::WaitClosed(int timeoutMs) {
    return WaitUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

}  // namespace corvelle::test
