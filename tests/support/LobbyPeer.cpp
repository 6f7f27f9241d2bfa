#include "LobbyPeer.h"

#include <QCoreApplication>

namespace corvelle::test {

QByteArray Frame(const QByteArray& keyword, const QByteArray& payload) {
    return "<" + keyword + ">" + payload + "</" + keyword + ">\r\n";
}

QStringList Rows(const LobbyListModel& model) {
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        rows << QString::fromUtf8(model.RowText(i));
        if (model.RowImage(i) != LobbyListModel::kNoImage)
            rows.back() += QStringLiteral(":%1").arg(model.RowImage(i));
    }
    return rows;
}

QStringList RecordingWindow::FieldTexts(Field field) const {
    QStringList texts;
    for (const auto& [f, text] : fields)
        if (f == field) texts << text;
    return texts;
}

LobbyPeer::LobbyPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connections_.push_back(std::make_unique<Connection>());
            Connection* connection = connections_.back().get();
            connection->socket = socket;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [connection, socket] {
                if (!connection->reading) return;
                connection->received += socket->readAll();
            });
            connect(socket, &QTcpSocket::disconnected, this, [connection] { connection->open = false; });
        }
    });
}

LobbyPeer::Connection* LobbyPeer::At(int index) const {
    if (index < 0) index += static_cast<int>(connections_.size());
    return index >= 0 && index < static_cast<int>(connections_.size()) ? connections_[index].get() : nullptr;
}

bool LobbyPeer::WaitForConnections(int count, int timeoutMs) {
    return WaitUntil([&] { return ConnectionCount() >= count; }, timeoutMs);
}

QByteArray LobbyPeer::Received(int index) const {
    const Connection* connection = At(index);
    return connection ? connection->received : QByteArray();
}

bool LobbyPeer::IsOpen(int index) const {
    const Connection* connection = At(index);
    return connection && connection->open;
}

bool LobbyPeer::WaitForReceived(const QByteArray& bytes, int timeoutMs) {
    return WaitUntil([&] { return Received() == bytes; }, timeoutMs);
}

qint64 LobbyPeer::TotalReceived() const {
    qint64 total = 0;
    for (const auto& connection : connections_) total += connection->received.size();
    return total;
}

bool LobbyPeer::WaitForEverythingSent(const LobbyClient& client) {
    return WaitUntil([&] { return TotalReceived() == client.SentByteCount(); }, 5000);
}

void LobbyPeer::Send(const QByteArray& bytes) {
    const Connection* connection = At(-1);
    if (!connection || !connection->socket) return;
    connection->socket->write(bytes);
    connection->socket->flush();
}

bool LobbyPeer::SendChunks(const LobbyClient& client, const QList<QByteArray>& chunks) {
    const Connection* connection = At(-1);
    if (!connection || !connection->socket) return false;
    for (const QByteArray& chunk : chunks) {
        const qint64 target = client.ReceivedByteCount() + chunk.size();
        connection->socket->write(chunk);
        connection->socket->flush();
        if (!WaitUntil([&] { return client.ReceivedByteCount() >= target; }, 10000)) return false;
    }
    QCoreApplication::processEvents();
    return true;
}

QByteArray LobbyPeer::SendAndSettle(LobbyClient& client, const QByteArray& bytes) {
    if (!WaitForEverythingSent(client)) return "<bytes lost>";
    const qsizetype before = Received().size();
    if (!Send(client, bytes + Frame("HELLO", "\r\nlogin\r\n"))) return "<send failed>";
    auto login = [&] {
        return "login:" + client.userId().toUtf8() + ":" + client.gameFingerprint() + "\r\n";
    };
    if (!WaitUntil([&] { return Received().size() > before && Received().endsWith(login()); }, 5000) ||
        !WaitForEverythingSent(client))
        return "<no answer>";
    const QByteArray all = Received();
    return all.mid(before, all.size() - before - login().size());
}

void LobbyPeer::StopReading() {
    Connection* connection = At(-1);
    if (!connection || !connection->socket) return;
    connection->reading = false;
    // With a full read buffer Qt stops taking data from the system, so TCP holds the client back.
    connection->socket->setReadBufferSize(1);
}

void LobbyPeer::WriteAndClose(const QByteArray& bytes) {
    Send(bytes);
    Close();
}

void LobbyPeer::Close(int index) {
    const Connection* connection = At(index);
    if (!connection || !connection->socket) return;
    connection->socket->flush();
    connection->socket->disconnectFromHost();
}

}  // namespace corvelle::test
