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

LobbySocket::LobbySocket(QObject* parent) : QTcpSocket(parent) {
    setReadBufferSize(kReadBufferSize);
    stallTimer_.setSingleShot(true);
    stallTimer_.setInterval(kDefaultTimeoutMs);
    connect(&stallTimer_, &QTimer::timeout, this, [this] {
        stalled_ = true;
        emit sendStalled();
    });
    // Two commands carry no line end, so each command must leave at once in a segment of its own.
    connect(this, &QAbstractSocket::connected, this,
            [this] { setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(this, &QIODevice::bytesWritten, this, [this] {
        // Progress: the server takes our bytes again.
        if (stallTimer_.isActive()) stallTimer_.start();
        WriteQueued();
    });
}

bool LobbySocket::ConnectTo(const ServerAddress& address, int timeoutMs, const QString& localAddress) {
    if (!BeginConnect(address, localAddress)) return false;
    if (!waitForConnected(timeoutMs)) {
        abort();
        return false;
    }
    return true;
}

bool LobbySocket::BeginConnect(const ServerAddress& address, const QString& localAddress) {
    if (!localAddress.isEmpty()) {
        const QHostAddress local(localAddress);
        if (local.isNull() || !bind(local, 0)) return false;
    }
    connectToHost(address.host, address.port);
    return true;
}

bool LobbySocket::SendCommand(const QByteArray& command) {
    if (state() != QAbstractSocket::ConnectedState || stalled_) return false;
    // The bound is on what waits behind a command being written: one command alone always goes.
    const bool busy = !queue_.empty() || bytesToWrite() > 0;
    if (busy && queuedBytes_ + command.size() > kSendQueueLimit) {
        stalled_ = true;
        stallTimer_.stop();
        // Reported from the event loop: the caller may be a handler in the middle of a pass.
        QMetaObject::invokeMethod(this, &LobbySocket::sendStalled, Qt::QueuedConnection);
        return false;
    }
    queue_.push_back(command);
    queuedBytes_ += command.size();
    WriteQueued();
    return true;
}

void LobbySocket::WriteQueued() {
    // bytesWritten is emitted from inside flush(): the loop below carries on from there.
    if (writing_) return;
    writing_ = true;
    while (!queue_.empty() && bytesToWrite() == 0 && state() == QAbstractSocket::ConnectedState) {
        const QByteArray command = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= command.size();
        // One write and an immediate flush: one send of the system for this command alone.
        if (write(command) < 0) break;
        flush();
    }
    writing_ = false;
    WatchProgress();
}

void LobbySocket::WatchProgress() {
    if (stalled_) return;
    if (UnsentBytes() == 0) {
        stallTimer_.stop();
    } else if (!stallTimer_.isActive()) {
        stallTimer_.start();
    }
}

QByteArray LobbySocket::ReadChunk() { return read(kChunkSize); }
