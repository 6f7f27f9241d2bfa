#pragma once
// A scripted lobby server on loopback that records every byte the client sends, and a lobby
// window that records every call the protocol makes of it.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <vector>

#include "Addresses.h"
#include "LobbyClient.h"
#include "Printers.h"
#include "WaitUntil.h"

namespace corvelle::test {

// "<" keyword ">" payload "</" keyword ">\r\n".
QByteArray Frame(const QByteArray& keyword, const QByteArray& payload);

// The rows as "text" or "text:image".
QStringList Rows(const LobbyListModel& model);

// A LobbyWindow that records what the protocol asks of it; its connect procedure is one
// OpenConnection.
class RecordingWindow : public LobbyWindow {
public:
    explicit RecordingWindow(LobbyClient& client) : client_(client) { client.SetMainWindow(this); }
    ~RecordingWindow() override { client_.SetMainWindow(nullptr); }

    void AppendOutput(const QString& text) override { output << text; }
    void AppendSessionLog(const QString& text) override { sessionLog << text; }
    void SetStatusText(Field field, const QString& text) override { fields.push_back({field, text}); }
    void ShowMessageDialog(const QString& text) override { messages << text; }
    bool ConnectToServer() override {
        ++connectCalls;
        if (onConnectToServer) return onConnectToServer();
        return client_.OpenConnection();
    }
    void PlaySound(const QString& name) override { sounds << name; }
    void OpenUrl(const QString& url) override { urls << url; }
    void EnterRoom(const QString& host, const QString& url) override {
        rooms.push_back({host, url});
        if (onEnterRoom) onEnterRoom();
    }

    void LeaveRoom() override { ++leaveRoomCalls; }
    QString Output() const { return output.join(QString()); }
    QStringList FieldTexts(Field field) const;

    QStringList output, messages, sounds, urls;
    QStringList sessionLog;
    std::vector<std::pair<Field, QString>> fields;
    std::vector<std::pair<QString, QString>> rooms;
    int connectCalls = 0;
    int leaveRoomCalls = 0;
    std::function<void()> onEnterRoom;        // runs inside EnterRoom, standing for the room window
    std::function<bool()> onConnectToServer;  // in place of the one OpenConnection

private:
    LobbyClient& client_;
};

// A lobby server stand-in on 127.0.0.1 and a free port: accepts every connection, records the
// bytes each one sends, and sends what the test tells it to, on the newest one by default.
class LobbyPeer : public QObject {
    Q_OBJECT

public:
    LobbyPeer();

    // The "server" setting that reaches this peer.
    QString Address() const { return ServerSetting(QStringLiteral("127.0.0.1"), Port()); }
    quint16 Port() const { return server_.serverPort(); }

    int ConnectionCount() const { return static_cast<int>(connections_.size()); }
    bool WaitForConnections(int count, int timeoutMs = 5000);
    // Bytes received on connection `index` (the newest by default), and whether it is open.
    QByteArray Received(int index = -1) const;
    bool IsOpen(int index = -1) const;
    // Until the newest connection has received exactly `bytes` in total.
    bool WaitForReceived(const QByteArray& bytes, int timeoutMs = 5000);
    // Until every byte the client has sent has arrived here.
    bool WaitForEverythingSent(const LobbyClient& client);

    // Writes on the newest connection without waiting.
    void Send(const QByteArray& bytes);
    void SendMessage(const QByteArray& keyword, const QByteArray& payload) { Send(Frame(keyword, payload)); }
    // Writes each chunk on its own and waits until the client has read it, so each is one read
    // of the client's (chunks of at most 4096 bytes); then lets the queued receive pass run.
    bool SendChunks(const LobbyClient& client, const QList<QByteArray>& chunks);
    bool Send(const LobbyClient& client, const QByteArray& bytes) { return SendChunks(client, {bytes}); }
    // Sends the bytes, then a login prompt; once its answer is back, everything before has been
    // dispatched. Returns what the client sent in between.
    QByteArray SendAndSettle(LobbyClient& client, const QByteArray& bytes);
    // Writes the bytes and closes at once, without waiting for the client.
    void WriteAndClose(const QByteArray& bytes);
    // Closes connection `index` (the newest by default) from this side.
    void Close(int index = -1);
    // Reads nothing more on the newest connection: the client's sends pile up in the system.
    void StopReading();

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        bool open = true;
        bool reading = true;
    };
    Connection* At(int index) const;
    qint64 TotalReceived() const;

    QTcpServer server_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace corvelle::test
