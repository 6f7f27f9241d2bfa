#include "ScriptedPeer.h"

#include <QTest>

ScriptedPeer::ScriptedPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connections_.push_back(std::make_unique<Connection>());
            Connection* connection = connections_.back().get();
            connection->socket = socket;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this,
                    [connection, socket] { connection->received += socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, this, [connection] { connection->open = false; });
        }
    });
}

QString ScriptedPeer::Address() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

const ScriptedPeer::Connection* ScriptedPeer::At(int index) const {
    if (connections_.empty()) return nullptr;
    if (index < 0) index = static_cast<int>(connections_.size()) + index;
    return index >= 0 && index < static_cast<int>(connections_.size()) ? connections_[index].get() : nullptr;
}

QByteArray ScriptedPeer::Received(int index) const {
    const Connection* connection = At(index);
    return connection ? connection->received : QByteArray();
}

bool ScriptedPeer::IsOpen(int index) const {
    const Connection* connection = At(index);
    return connection && connection->open;
}

void ScriptedPeer::Send(const QByteArray& bytes) {
    const Connection* connection = At(-1);
    if (!connection || !connection->socket) return;
    connection->socket->write(bytes);
    connection->socket->flush();
}

void ScriptedPeer::SendMessage(const QByteArray& keyword, const QByteArray& payload) {
    Send("<" + keyword + ">" + payload + "</" + keyword + ">\r\n");
}

void ScriptedPeer::Close() {
    const Connection* connection = At(-1);
    if (connection && connection->socket) connection->socket->disconnectFromHost();
}

bool ScriptedPeer::WaitForReceived(const QByteArray& bytes, int timeoutMs) {
    return QTest::qWaitFor([&] { return Received() == bytes; }, timeoutMs);
}

bool ScriptedPeer::WaitForConnections(int count, int timeoutMs) {
    return QTest::qWaitFor([&] { return ConnectionCount() >= count; }, timeoutMs);
}

quint16 RefusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes
}
