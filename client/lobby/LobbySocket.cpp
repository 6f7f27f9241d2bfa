#include "LobbySocket.h"

#include <QHostAddress>

namespace {
// What Qt buffers from the network before we read it; with it, a server that floods us is held
// back by TCP instead of filling memory.
constexpr qint64 kReadBufferSize = 64 * 1024;
}  // namespace

std::optional<ServerAddress> ParseServerAddress(const QString& server) {
    ServerAddress address;
    QString portText;
    if (server.startsWith(u'[')) {
        const qsizetype close = server.indexOf(u']');
        if (close < 0) return std::nullopt;
        address.host = server.mid(1, close - 1);
        const QString rest = server.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) return std::nullopt;
            portText = rest.mid(1);
            if (portText.isEmpty()) return std::nullopt;
        }
    } else if (server.count(u':') == 1) {
        const qsizetype colon = server.indexOf(u':');
        address.host = server.left(colon);
        portText = server.mid(colon + 1);
        if (portText.isEmpty()) return std::nullopt;
    } else {
        // No colon, or a bare IPv6 address, which cannot carry a port.
        address.host = server;
    }
    if (address.host.isEmpty()) return std::nullopt;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok, 10);
        if (!ok || port == 0 || port > 65535 || !portText.front().isDigit()) return std::nullopt;
        address.port = static_cast<quint16>(port);
    }
    return address;
}

LobbySocket::LobbySocket(QObject* parent) : QTcpSocket(parent) { setReadBufferSize(kReadBufferSize); }

bool LobbySocket::ConnectTo(const ServerAddress& address, int timeoutMs, const QString& localAddress) {
    if (!localAddress.isEmpty()) {
        const QHostAddress local(localAddress);
        if (local.isNull() || !bind(local, 0)) return false;
    }
    connectToHost(address.host, address.port);
    if (!waitForConnected(timeoutMs)) {
        abort();
        return false;
    }
    // Two commands carry no line end, so each command must leave at once in a segment of its own.
    setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

qint64 LobbySocket::SendCommand(const QByteArray& command, int timeoutMs) {
    if (state() != QAbstractSocket::ConnectedState) return -1;
    const qint64 written = write(command);
    if (written < 0) return -1;
    flush();
    while (bytesToWrite() > 0)
        if (!waitForBytesWritten(timeoutMs)) return -1;
    return written;
}

QByteArray LobbySocket::ReadChunk() { return read(kChunkSize); }
