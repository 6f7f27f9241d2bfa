#pragma once
// A scripted lobby server on loopback that records every byte the client sends, and a lobby
// window that records every call the protocol makes of it.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "LobbyClient.h"

// Readable failure messages for the byte strings of the protocol.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toPercentEncoding(" <>/=:[]").toStdString() << '"';
}
inline void PrintTo(const QString& text, std::ostream* out) { PrintTo(text.toUtf8(), out); }

namespace lobbytest {

// Runs the event loop until done() holds or the time is up; wakes on every event, so a stream
// of many small reads is not slowed to one per poll.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (elapsed.hasExpired(timeoutMs)) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline QByteArray Frame(const QByteArray& keyword, const QByteArray& payload) {
    return "<" + keyword + ">" + payload + "</" + keyword + ">\r\n";
}

// The rows as "text" or "text:image".
inline QStringList Rows(const LobbyListModel& model) {
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        rows << QString::fromUtf8(model.RowText(i));
        if (model.RowImage(i) != LobbyListModel::NoImage)
            rows.back() += QStringLiteral(":%1").arg(model.RowImage(i));
    }
    return rows;
}

class RecordingWindow : public LobbyWindow {
public:
    explicit RecordingWindow(LobbyClient& client) : client_(client) { client.mainWindow = this; }
    ~RecordingWindow() override { client_.mainWindow = nullptr; }

    void AppendOutput(const QString& text) override { output << text; }
    void SetStatusText(Field field, const QString& text) override { fields.push_back({field, text}); }
    void ShowMessageDialog(const QString& text) override { messages << text; }
    bool ConnectToServer() override {
        ++connectCalls;
        return client_.OpenConnection();
    }
    void PlaySound(const QString& name) override { sounds << name; }
    void OpenUrl(const QString& url) override { urls << url; }
    void EnterRoom(const QString& host, const QString& url) override {
        rooms.push_back({host, url});
        if (onEnterRoom) onEnterRoom();
    }

    QString Output() const { return output.join(QString()); }
    QStringList FieldTexts(Field field) const {
        QStringList texts;
        for (const auto& [f, text] : fields)
            if (f == field) texts << text;
        return texts;
    }

    QStringList output, messages, sounds, urls;
    std::vector<std::pair<Field, QString>> fields;
    std::vector<std::pair<QString, QString>> rooms;
    int connectCalls = 0;
    std::function<void()> onEnterRoom;  // runs inside EnterRoom, standing for the room window

private:
    LobbyClient& client_;
};

class ScriptedLobbyPeer : public QObject {
public:
    ScriptedLobbyPeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* connection = server_.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                QObject::connect(connection, &QTcpSocket::readyRead, this,
                                 [connection, received] { *received += connection->readAll(); });
                connections_.push_back({connection, received});
            }
        });
    }

    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    int ConnectionCount() const { return static_cast<int>(connections_.size()); }
    bool WaitForConnections(int count) {
        return WaitUntil([&] { return ConnectionCount() >= count; }, 5000);
    }

    // Everything the client sent on the connection (the latest by default).
    QByteArray Received(int connection = -1) const {
        if (connections_.empty()) return {};
        return *connections_[Index(connection)].received;
    }
    bool WaitForReceived(const QByteArray& bytes, int connection = -1) {
        return WaitUntil([&] { return Received(connection) == bytes; }, 5000);
    }

    // Writes each chunk on its own and waits until the client has read it, so each is one read
    // of the client's (chunks of at most 4096 bytes).
    bool SendChunks(const LobbyClient& client, const QList<QByteArray>& chunks) {
        QTcpSocket* connection = connections_.back().socket;
        for (const QByteArray& chunk : chunks) {
            const qint64 target = client.ReceivedByteCount() + chunk.size();
            connection->write(chunk);
            connection->flush();
            if (!WaitUntil([&] { return client.ReceivedByteCount() >= target; }, 10000)) return false;
        }
        // Let the queued receive pass run.
        QCoreApplication::processEvents();
        return true;
    }
    bool Send(const LobbyClient& client, const QByteArray& bytes) { return SendChunks(client, {bytes}); }

    // Sends the bytes, then a login prompt; once its answer is back, everything before has been
    // dispatched. Returns what the client sent in between.
    QByteArray SendAndSettle(LobbyClient& client, const QByteArray& bytes) {
        if (!WaitForEverythingSent(client)) return "<bytes lost>";
        const qsizetype before = Received().size();
        if (!Send(client, bytes + Frame("HELLO", "\r\nlogin\r\n"))) return "<send failed>";
        auto login = [&] {
            return "login:" + client.userId.toUtf8() + ":" + client.gameFingerprint + "\r\n";
        };
        if (!WaitUntil([&] { return Received().size() > before && Received().endsWith(login()); }, 5000) ||
            !WaitForEverythingSent(client))
            return "<no answer>";
        const QByteArray all = Received();
        return all.mid(before, all.size() - before - login().size());
    }

    // Until every byte the client has sent has arrived here.
    bool WaitForEverythingSent(const LobbyClient& client) {
        return WaitUntil([&] { return TotalReceived() == client.SentByteCount(); }, 5000);
    }

    // Writes the bytes and closes at once, without waiting for the client.
    void WriteAndClose(const QByteArray& bytes) {
        connections_.back().socket->write(bytes);
        Close();
    }

    void Close(int connection = -1) {
        QTcpSocket* socket = connections_[Index(connection)].socket;
        socket->flush();
        socket->disconnectFromHost();
    }

private:
    struct Connection {
        QTcpSocket* socket;
        std::shared_ptr<QByteArray> received;
    };
    qint64 TotalReceived() const {
        qint64 total = 0;
        for (const Connection& connection : connections_) total += connection.received->size();
        return total;
    }
    std::size_t Index(int connection) const {
        return connection < 0 ? connections_.size() - 1 : static_cast<std::size_t>(connection);
    }

    QTcpServer server_;
    std::vector<Connection> connections_;
};

}  // namespace lobbytest
