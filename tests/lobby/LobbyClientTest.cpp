// LobbyClient against a real TCP peer on loopback: the exact bytes it sends, what it shows, and
// how it survives a misbehaving server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "LobbyPeer.h"

namespace {

using corvelle::test::Frame;
using corvelle::test::LobbyPeer;
using corvelle::test::RecordingWindow;
using corvelle::test::Rows;
using Field = LobbyWindow::Field;
using Message = std::pair<QByteArray, QByteArray>;

const QByteArray kFingerprint = "0123456789abcdef0123456789abcdef";
const QByteArray kLoginLine = "login:Alice:" + kFingerprint + "\r\n";

// One client with its window, logged in to nothing yet, connected to its own scripted peer.
struct LobbySession {
    LobbySession() {
        client.SetServer(peer.Address());
        client.SetUserId("Alice");
        client.SetGameFingerprint(kFingerprint);
        QObject::connect(&client, &LobbyClient::commandDispatched,
                         [this](const QByteArray& keyword, const QByteArray& payload) {
                             dispatched.push_back({keyword, payload});
                         });
        connectedAtStart = client.OpenConnection() && peer.WaitForConnections(1);
    }
    // The close path has run and reconnected to the peer.
    bool WaitForReconnect() {
        return corvelle::test::WaitUntil([&] { return window.connectCalls == 1; }, 5000) &&
               peer.WaitForConnections(2);
    }

    LobbyPeer peer;
    LobbyClient client;
    RecordingWindow window{client};
    std::vector<Message> dispatched;
    bool connectedAtStart = false;
};

class LobbyConnection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.connectedAtStart); }

    LobbySession session;
    LobbyPeer& peer = session.peer;
    LobbyClient& client = session.client;
    RecordingWindow& window = session.window;
};

TEST_F(LobbyConnection, LoginRoadAndReconnection) {
    ASSERT_TRUE(peer.Send(client, Frame("HELLO", "\r\nlogin\r\n")));
    ASSERT_TRUE(peer.WaitForReceived(kLoginLine));

    ASSERT_TRUE(peer.Send(client, Frame("HELLO", "\r\nOK\r\n")));
    ASSERT_TRUE(peer.WaitForReceived(kLoginLine + "list rooms\r\nlist players\r\n"));
    EXPECT_EQ(window.FieldTexts(Field::Status), QStringList{"Logged In!"});

    // Only the first room list ever asks for the message of the day and the lobby's page.
    EXPECT_EQ(peer.SendAndSettle(client, Frame("ROOMLIST", "\r\nBeta [0/4]\r\nAlpha [1/8]\r\n") +
                                             Frame("PLAYERLIST", "\r\nBob\r\nAlice\r\n")),
              "motd\r\nLOBBYURL\r\n");
    EXPECT_EQ(peer.SendAndSettle(client, Frame("ROOMLIST", "\r\nGamma [2/2]\r\n")), "");
    EXPECT_EQ(Rows(client.roomList()), (QStringList{"Alpha [1/8]", "Beta [0/4]", "Gamma [2/2]"}));
    EXPECT_EQ(Rows(client.playerList()), (QStringList{"Alice:0", "Bob:0"}));
    EXPECT_EQ(peer.SendAndSettle(client, Frame("ROOMINFO", "\r\nNAME=Beta\r\nPLAYERS=3\r\nMAX=4\r\n") +
                                             Frame("ROOMLISTDELETE", "\r\nGamma\r\n") +
                                             Frame("PLAYERLISTCHANGE", "\r\nBob=INROOM\r\n") +
                                             Frame("PLAYERLISTADD", "\r\nCarol\r\n") +
                                             Frame("PLAYERLISTDELETE", "\r\nAlice\r\n")),
              "list players\r\n");
    EXPECT_EQ(Rows(client.roomList()), (QStringList{"Alpha [1/8]", "Beta [3/4]"}));
    EXPECT_EQ(Rows(client.playerList()), (QStringList{"Bob:1", "Carol:0"}));

    EXPECT_EQ(peer.SendAndSettle(client, Frame("MOTD", "\r\nWelcome\r\n") +
                                             Frame("LOBBYURL", "\r\nhttp://lobby/\r\n") +
                                             Frame("SERVER IDENT", "\r\nlobbyd 1\r\n")),
              "");
    EXPECT_EQ(
        window.Output(),
        "\r\n--== Message Of The Day ==--\r\n\r\nWelcome\r\n\r\n--== Message Of The Day ==--\r\n"
        "\r\n--== Server Identification ==--\r\n\r\nlobbyd 1\r\n\r\n--== Server Identification ==--\r\n");
    EXPECT_EQ(window.urls, QStringList{"http://lobby/"});

    // The server goes after a login: the view stays as it was and the client comes back by
    // itself after a pause, without the connect procedure's dialogs.
    peer.Close();
    ASSERT_TRUE(peer.WaitForConnections(2, 5000));
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return client.connected() == 1; }));
    EXPECT_EQ(window.connectCalls, 0);
    EXPECT_TRUE(window.messages.isEmpty());
    EXPECT_TRUE(client.reconnecting());
    EXPECT_EQ(Rows(client.roomList()), (QStringList{"Alpha [1/8]", "Beta [3/4]"}));
    EXPECT_EQ(Rows(client.playerList()), (QStringList{"Bob:1", "Carol:0"}));
    EXPECT_EQ(window.output.mid(window.output.size() - 2),
              (QStringList{"Lost the connection to the lobby server.\r\n", "Reconnecting in 1 s\r\n"}));
    EXPECT_TRUE(window.FieldTexts(Field::Status).contains("Reconnecting in 1 s"));
    EXPECT_FALSE(window.FieldTexts(Field::Status).contains("Disconnected"));

    // Logged in again: the lists are the new server's, not added to the old ones; a new
    // connection's first room list asks for nothing.
    EXPECT_EQ(
        peer.SendAndSettle(client, Frame("HELLO", "\r\nOK\r\n") + Frame("ROOMLIST", "\r\nAlpha [1/8]\r\n")),
        "list rooms\r\nlist players\r\n");
    EXPECT_EQ(Rows(client.roomList()), QStringList{"Alpha [1/8]"});
    EXPECT_EQ(client.playerList().rowCount(), 0);
    EXPECT_FALSE(client.reconnecting());
    EXPECT_EQ(window.output.last(), "Connected to the lobby server again.\r\n");
}

// Back after a loss, the new server learns where the player is: a host announces its room
// again (and the confirmation brings the maximum as after a create), a member says it is in a
// room or in a game.
TEST(LobbyReconnect, TheServerLearnsThePlayersRoomAgain) {
    struct HostedRoom : RoomSession {
        int host = 0;
        bool running = false;
        int isHost() const override { return host; }
        bool gameRunning() const override { return running; }
    };
    struct Case {
        const char* name;
        int host;
        int inGame;
        bool running;  // the launched game still runs at the reconnect
        QByteArray told;
    };
    const Case cases[] = {
        {"host", 1, 0, false, "CREATE ROOM Fun\r\n"},
        {"host in a game", 1, 1, true, "CREATE ROOM Fun\r\nINGAME\r\n"},
        {"host whose game has ended", 1, 1, false, "CREATE ROOM Fun\r\n"},
        {"member", 0, 0, false, "INROOM\r\n"},
        {"member in a game", 0, 1, true, "INGAME\r\n"},
        {"member whose game has ended", 0, 1, false, "INROOM\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbySession s;
        ASSERT_TRUE(s.connectedAtStart);
        s.client.SetReconnectPauses(20, 1000);
        ASSERT_EQ(s.peer.SendAndSettle(s.client, Frame("HELLO", "\r\nOK\r\n")),
                  "list rooms\r\nlist players\r\n");
        auto room = std::make_unique<HostedRoom>();
        room->host = c.host;
        room->running = c.running;
        room->SetMaxPlayers(4);
        s.client.BeginRoomVisit("Fun", std::move(room));
        if (c.inGame == 1) s.client.ReportInGame();
        ASSERT_TRUE(s.peer.WaitForEverythingSent(s.client));  // the first connection's last line

        s.peer.Close();
        ASSERT_TRUE(s.peer.WaitForConnections(2));
        ASSERT_TRUE(corvelle::test::WaitUntil([&] { return s.client.connected() == 1; }));
        EXPECT_EQ(s.peer.SendAndSettle(s.client, Frame("HELLO", "\r\nOK\r\n")),
                  c.told + "list rooms\r\nlist players\r\n");
        if (c.host == 1) {
            EXPECT_EQ(s.peer.SendAndSettle(s.client, Frame("ROOMCREATE", "\r\nOK\r\n")), "ROOMMAX 4\r\n");
            // The room goes on even when the new server will not list it.
            s.window.output.clear();
            s.peer.Close();
            ASSERT_TRUE(s.peer.WaitForConnections(3));
            ASSERT_TRUE(corvelle::test::WaitUntil([&] { return s.client.connected() == 1; }));
            s.peer.SendAndSettle(s.client, Frame("HELLO", "\r\nOK\r\n"));
            EXPECT_EQ(s.peer.SendAndSettle(s.client, Frame("ROOMCREATE", "\r\nREJECT NAME IN USE\r\n")), "");
            EXPECT_EQ(s.window.leaveRoomCalls, 0);
            EXPECT_TRUE(s.client.gameSession());
            EXPECT_EQ(s.window.output.filter("did not take the room Fun back (REJECT NAME IN USE)").size(), 1)
                << s.window.Output().toStdString();
        }
    }
}

// Back after a loss, the server may still hold the lost connection and refuse the name: the
// client keeps it and tries again later, without the dialog of a name in use.
TEST(LobbyReconnect, TheNameRefusedWhileReconnectingIsKeptAndTriedAgain) {
    LobbySession s;
    ASSERT_TRUE(s.connectedAtStart);
    s.client.SetReconnectPauses(20, 1000);
    ASSERT_EQ(s.peer.SendAndSettle(s.client, Frame("HELLO", "\r\nOK\r\n")), "list rooms\r\nlist players\r\n");
    s.peer.Close();
    ASSERT_TRUE(s.peer.WaitForConnections(2));
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return s.client.connected() == 1; }));
    s.peer.WriteAndClose(Frame("HELLO", "\r\nREJECT DUPLICATE ID\r\n"));
    ASSERT_TRUE(s.peer.WaitForConnections(3));
    EXPECT_EQ(s.client.userId(), "Alice");
    EXPECT_TRUE(s.window.messages.isEmpty());
    EXPECT_EQ(s.window.connectCalls, 0);
    EXPECT_TRUE(
        s.window.output.contains("The lobby server still knows the name from the lost connection.\r\n"));
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return s.client.connected() == 1; }));
    EXPECT_EQ(s.peer.SendAndSettle(s.client, Frame("HELLO", "\r\nOK\r\n")), "list rooms\r\nlist players\r\n");
}

// A server that drops every connection at once gets a handful of tries at growing pauses, not
// a storm; whether or not it let the player log in first.
TEST(LobbyReconnect, AServerThatDropsEveryConnectionGetsAHandfulOfTries) {
    for (const QByteArray& greeting : {QByteArray(), Frame("HELLO", "\r\nOK\r\n")}) {
        SCOPED_TRACE(greeting.isEmpty() ? "closes at once" : "logs in, then closes");
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        std::vector<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                arrivals.push_back(clock.elapsed());
                if (!greeting.isEmpty()) socket->write(greeting);
                socket->disconnectFromHost();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        LobbyClient client;
        client.SetServer(corvelle::test::ServerSetting(QStringLiteral("127.0.0.1"), server.serverPort()));
        client.SetUserId("Alice");
        // Pauses of 0.1, 0.2, 0.4, 0.8, 1.6 s, a fifth either way: tries at about 0, 0.1, 0.3,
        // 0.7 and 1.5 s, and the next not before 2.4 s.
        client.SetReconnectPauses(100, 6000);
        RecordingWindow window(client);
        ASSERT_TRUE(client.OpenConnection());
        QTest::qWait(2000);
        client.CloseConnection();
        EXPECT_GE(arrivals.size(), 4u);
        EXPECT_LE(arrivals.size(), 6u);
        for (std::size_t n = 2; n < arrivals.size(); ++n)
            EXPECT_GT(arrivals[n] - arrivals[n - 1], arrivals[n - 1] - arrivals[n - 2]) << n;
        EXPECT_TRUE(window.messages.isEmpty());
    }
}

// A server that stops reading: a command it never takes, or commands piling up behind one,
// cost the connection after the send time-out or at the queue's bound; the client reconnects.
TEST(LobbyReconnect, AServerThatTakesNothingLosesTheConnection) {
    struct Case {
        const char* name;
        int count;
        qsizetype size;
    };
    const Case cases[] = {
        {"one command it never takes", 1, 16 * 1024 * 1024},
        {"commands piling up", 20000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbySession s;
        ASSERT_TRUE(s.connectedAtStart);
        s.client.SetSendTimeout(500);
        s.client.SetReconnectPauses(20, 1000);
        // The time-out counts from the connection on which it runs: connect again with it.
        ASSERT_TRUE(s.client.OpenConnection() && s.peer.WaitForConnections(2));
        ASSERT_EQ(s.peer.SendAndSettle(s.client, Frame("HELLO", "\r\nOK\r\n")),
                  "list rooms\r\nlist players\r\n");
        s.peer.StopReading();
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < c.count; ++n) s.client.Send("CHAT " + QByteArray(c.size - 5, 'x'));
        EXPECT_LT(clock.elapsed(), 2000);  // nothing waited for the server
        ASSERT_TRUE(corvelle::test::WaitUntil([&] { return s.client.reconnecting(); }, 10000));
        EXPECT_TRUE(s.window.output.contains(
            "The lobby server does not take what we send; closing the connection.\r\n"));
        EXPECT_TRUE(s.peer.WaitForConnections(3));
    }
}

// The server's refusals reach the player: a room it will not list ends the room visit, a join it
// refuses is said in the pane.
TEST_F(LobbyConnection, RefusalsOfARoomAreShownInThePane) {
    client.BeginRoomVisit("Fun", std::make_unique<RoomSession>());
    EXPECT_EQ(peer.SendAndSettle(client, Frame("ROOMCREATE", "\r\nREJECT NAME IN USE\r\n")), "");
    EXPECT_EQ(window.leaveRoomCalls, 1);
    EXPECT_EQ(window.Output(), "The lobby server refused the room Fun: REJECT NAME IN USE\r\n");
    client.EndRoomVisit();

    window.output.clear();
    client.BeginRoomVisit("Gone", nullptr);
    EXPECT_EQ(peer.SendAndSettle(client, Frame("JOINROOM", "\r\nREJECT NO SUCH ROOM\r\n")), "");
    EXPECT_EQ(window.Output(), "The lobby server did not let you join Gone: REJECT NO SUCH ROOM\r\n");
    EXPECT_TRUE(window.rooms.empty());
}

TEST_F(LobbyConnection, KeywordsMatchExactlyAndRepliesAreExact) {
    struct Case {
        QByteArray stream;
        QByteArray sent;
    };
    const Case cases[] = {
        {Frame("PLAYERLISTADD", "\r\nCarol\r\n"), "list players\r\n"},
        {Frame("PLAYERLIST", "\r\nDave\r\n"), ""},
        {Frame("ROOMLISTDELETE", "\r\nNone\r\n"), ""},  // not taken for ROOMLIST
        {Frame("playerlistadd", "\r\nEve\r\n"), ""},
        {Frame("PLAYERLISTADD ", "\r\nEve\r\n"), ""},
        {Frame(" HELLO", "\r\nOK\r\n"), ""},
        {"<>\r\nOK\r\n</>\r\n", ""},
        {Frame("HELLO", "login"), ""},
        {Frame("HELLO", "\r\nok\r\n"), ""},
        {Frame("HELLO", "\r\nOK\r\n"), "list rooms\r\nlist players\r\n"},
        {Frame("ROOMLIST", "\r\n"), "motd\r\nLOBBYURL\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer.SendAndSettle(client, c.stream), c.sent) << c.stream.toStdString();
    EXPECT_EQ(Rows(client.playerList()), (QStringList{"Carol:0", "Dave:0"}));
}

TEST_F(LobbyConnection, RoomCreateConfirmationSendsUrlAndMaximum) {
    struct Case {
        bool session;
        QString url;
        int max;
        QByteArray payload;
        QByteArray sent;
    };
    const Case cases[] = {
        {true, "http://rooms/alpha", 8, "\r\nOK\r\n", "ROOMURL http://rooms/alpha\r\nROOMMAX 8\r\n"},
        {true, "", 8, "\r\nOK\r\n", "ROOMMAX 8\r\n"},
        {true, "u", -3, "\r\nOKAY\r\n", "ROOMURL u\r\nROOMMAX -3\r\n"},
        {true, "u", 8, "\r\nNOT OK\r\n", ""},
        {true, "u", 8, "OK\r\n", ""},
        {true, "u", 8, "\r\nxOK\r\nOK", ""},
        {false, "", 0, "\r\nOK\r\n", ""},
    };
    for (const Case& c : cases) {
        client.EndRoomVisit();
        if (c.session) {
            client.BeginRoomVisit(client.roomName(), std::make_unique<RoomSession>());
            client.gameSession()->SetRoomUrl(c.url);
            client.gameSession()->SetMaxPlayers(c.max);
        }
        EXPECT_EQ(peer.SendAndSettle(client, Frame("ROOMCREATE", c.payload)), c.sent)
            << c.payload.toStdString();
    }
}

TEST_F(LobbyConnection, JoinRoomEntersTheRoomWhileTheLobbyStaysCurrent) {
    EXPECT_EQ(peer.SendAndSettle(client, Frame("JOINROOM", "\r\nURL=http://r/\r\n")), "");
    EXPECT_TRUE(window.rooms.empty());
    EXPECT_FALSE(window.FieldTexts(Field::Status).contains("Entering Room..."));

    EXPECT_EQ(peer.SendAndSettle(client, Frame("JOINROOM", "\r\nDPLAYHOST=10.0.0.5\r\nGUID={1}\r\n")), "");
    ASSERT_EQ(window.rooms.size(), 1u);
    EXPECT_EQ(window.rooms[0], (std::pair<QString, QString>{"10.0.0.5", ""}));
    EXPECT_EQ(window.FieldTexts(Field::Status), QStringList{"Entering Room..."});

    // The room window runs a nested event loop: what arrives meanwhile is dispatched there,
    // after what followed the order in its own chunk, and a second order to enter is ignored.
    session.dispatched.clear();
    bool listsCurrent = false;
    window.onEnterRoom = [&] {
        client.BeginRoomVisit(client.roomName(), std::make_unique<RoomSession>());
        ASSERT_TRUE(peer.Send(
            client, Frame("PLAYERLISTADD", "\r\nZed\r\n") + Frame("JOINROOM", "\r\nDPLAYHOST=10.0.0.9\r\n")));
        listsCurrent =
            corvelle::test::WaitUntil([&] { return client.playerList().FindExact("Zed") >= 0; }, 5000);
        client.EndRoomVisit();
    };
    ASSERT_TRUE(peer.Send(client, Frame("JOINROOM", "\r\nURL=http://r/a\r\nDPLAYHOST=10.0.0.7\r\n") +
                                      Frame("PLAYERLIST", "\r\nAfter\r\n")));
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return session.dispatched.size() == 4; }, 5000));
    EXPECT_TRUE(listsCurrent);
    ASSERT_EQ(window.rooms.size(), 2u);
    EXPECT_EQ(window.rooms[1], (std::pair<QString, QString>{"10.0.0.7", "http://r/a"}));
    std::vector<QByteArray> keywords;
    for (const auto& [keyword, payload] : session.dispatched) keywords.push_back(keyword);
    EXPECT_EQ(keywords, (std::vector<QByteArray>{"JOINROOM", "PLAYERLIST", "PLAYERLISTADD", "JOINROOM"}));
    EXPECT_EQ(Rows(client.playerList()), (QStringList{"After:0", "Zed:0"}));
    window.onEnterRoom = nullptr;
    EXPECT_EQ(peer.SendAndSettle(client, ""), "");
    EXPECT_EQ(peer.Received(), kLoginLine + kLoginLine + "list players\r\n" + kLoginLine);
}

// The room code's first step can stop in a message box before any session exists (the session
// layer unavailable): a second order to enter that arrives meanwhile opens no second room.
TEST_F(LobbyConnection, AJoinRoomDuringTheRoomsErrorBoxOpensNoSecondRoom) {
    auto orders = [&] {
        return std::count_if(session.dispatched.begin(), session.dispatched.end(),
                             [](const Message& m) { return m.first == "JOINROOM"; });
    };
    bool secondOrderHandled = false;
    window.onEnterRoom = [&] {
        // Standing for the box: a nested loop, and client.gameSession() still empty.
        if (window.rooms.size() > 1) return;
        secondOrderHandled = peer.Send(client, Frame("JOINROOM", "\r\nDPLAYHOST=10.0.0.9\r\n")) &&
                             corvelle::test::WaitUntil([&] { return orders() == 2; });
    };
    EXPECT_EQ(peer.SendAndSettle(client, Frame("JOINROOM", "\r\nDPLAYHOST=10.0.0.5\r\n")), "");
    EXPECT_TRUE(secondOrderHandled);
    ASSERT_EQ(window.rooms.size(), 1u);
    EXPECT_EQ(window.rooms[0].first, "10.0.0.5");
}

TEST_F(LobbyConnection, KeepaliveOnlyWhileConnectedAndDebugEchoes) {
    client.KeepaliveTick();
    ASSERT_TRUE(peer.WaitForReceived("KEEPALIVE\r\n"));
    client.BeginConnectProcedure();
    client.KeepaliveTick();
    EXPECT_EQ(peer.SendAndSettle(client, ""), "");
    // The procedure's connection.
    ASSERT_TRUE(client.OpenConnection() && peer.WaitForConnections(2));

    client.SetDebugMode(true);
    window.output.clear();
    client.KeepaliveTick();
    client.Send(QByteArray("CHAT a\0b", 8));
    const QByteArray chunk = Frame("MOTD", "\r\nhi\r\n");
    ASSERT_TRUE(peer.Send(client, chunk));
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return window.output.size() == 4; }, 5000));
    EXPECT_EQ(
        window.output,
        (QStringList{"DEBUG: SEND: KEEPALIVE\r\n", "DEBUG: SEND: CHAT a",
                     "DEBUG: RECV: " + QString::fromUtf8(chunk),
                     "\r\n--== Message Of The Day ==--\r\n\r\nhi\r\n\r\n--== Message Of The Day ==--\r\n"}));
    ASSERT_TRUE(peer.WaitForReceived("KEEPALIVE\r\n" + QByteArray("CHAT a\0b", 8)));
    EXPECT_EQ(peer.Received(0), "KEEPALIVE\r\n" + kLoginLine);

    client.CloseConnection();
    client.KeepaliveTick();
    EXPECT_EQ(client.connected(), 0);
    EXPECT_EQ(client.socket(), nullptr);
}

TEST_F(LobbyConnection, JoinRequestSendsTheNameBeforeTheCounts) {
    client.roomList().AddRow("Alpha [2/8]");
    client.roomList().AddRow("NoCounts");
    client.RequestJoinRoom(client.roomList().FindExact("Alpha [2/8]"));
    EXPECT_EQ(client.roomName(), "Alpha");
    client.RequestJoinRoom(client.roomList().FindExact("NoCounts"));
    EXPECT_EQ(client.roomName(), "");
    client.RequestJoinRoom(7);
    ASSERT_TRUE(peer.WaitForEverythingSent(client));
    EXPECT_EQ(peer.Received(), "JOINROOM Alpha\r\nJOINROOM \r\n");
}

// A shell script that writes what `command` prints to `record`, in one step (renamed into place).
void WriteRecordingProgram(const QString& path, const QByteArray& command, const QString& record) {
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + command + " > \"$0.tmp\"\nmv \"$0.tmp\" " + record.toUtf8() + "\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(LobbyConnection, FetchwellGetsOneArgumentAndNoShell) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath("arguments");
    const QString program = dir.filePath("stand-in");
    WriteRecordingProgram(program, "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }",
                          record);
    client.SetFetchwellProgram(program);
    const QByteArray payload =
        "\r\nvantor.exe\r\n-URL=ftp://127.0.0.1/v/vantor.exe\r\nab\r\n-DESC=$(touch pwned); Caf\xe9 "
        "x\r\n-MD5=0123";
    EXPECT_EQ(peer.SendAndSettle(client, Frame("FETCHWELL", payload)), "");
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return QFile::exists(record); }, 5000));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(),
              "1\n-FILE=vantor.exe -URL=ftp://127.0.0.1/v/vantor.exe -DESC=$(touch pwned); Caf\xe9 x \n");
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));

    // Without the program nothing starts; the default looks beside this program, then on PATH.
    client.SetFetchwellProgram(dir.filePath("missing"));
    EXPECT_EQ(client.FetchwellProgram(), "");
    client.SetFetchwellProgram("");
    const QByteArray path = qgetenv("PATH");
    QFile::copy(program, dir.filePath("fetchwell"));
    qputenv("PATH", dir.path().toUtf8());
    EXPECT_EQ(client.FetchwellProgram(), dir.filePath("fetchwell"));
    qputenv("PATH", path);
}

// The downloader outlives the client: it must hold none of the client's descriptors (a room's
// session socket is not close-on-exec), and its standard streams are not the client's.
TEST_F(LobbyConnection, FetchwellHoldsNoneOfTheClientsDescriptors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath("descriptors");
    const QString program = dir.filePath("stand-in");
    // The listing is taken in a subshell, so it shows the script's own descriptors.
    WriteRecordingProgram(program, "fds=$(ls -l /proc/$$/fd); printf '%s\\n' \"$fds\"", record);
    const int sessionSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sessionSocket, 0);
    client.SetFetchwellProgram(program);
    EXPECT_EQ(peer.SendAndSettle(client, Frame("FETCHWELL", "\r\nvantor.exe\r\n-MD5=0123")), "");
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return QFile::exists(record); }, 5000));
    ::close(sessionSocket);
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QString listing = QString::fromUtf8(recorded.readAll());
    EXPECT_FALSE(listing.contains(QLatin1String("socket:"))) << listing.toStdString();
    for (const char* stream : {" 0 -> /dev/null", " 1 -> /dev/null", " 2 -> /dev/null"})
        EXPECT_TRUE(listing.contains(QLatin1String(stream))) << stream << "\n" << listing.toStdString();
}

TEST(LobbyConnect, FailedAttemptsLeaveTheClientQuiet) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    for (const QString& server :
         {corvelle::test::ServerSetting("127.0.0.1", port), QStringLiteral("127.0.0.1:0"), QString()}) {
        LobbyClient client;
        RecordingWindow window(client);
        client.SetServer(server);
        EXPECT_FALSE(client.OpenConnection()) << server.toStdString();
        EXPECT_EQ(client.connected(), 0);
        client.KeepaliveTick();
        client.RequestJoinRoom(0);
        EXPECT_EQ(client.SentByteCount(), 0);
        EXPECT_TRUE(window.output.isEmpty());
    }
}

// Several players on one machine: each lobby connection leaves from its player's own address.
TEST(LobbyConnect, ConnectionLeavesFromTheLocalAddress) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    LobbyClient client;
    RecordingWindow window(client);
    client.SetServer(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    client.SetLocalAddress(QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(client.OpenConnection());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    EXPECT_EQ(server.nextPendingConnection()->peerAddress().toString(), QStringLiteral("127.0.0.7"));

    // An address that is not one, or not this machine's, fails the attempt like a refused one.
    for (const QString& local : {QStringLiteral("no address"), QStringLiteral("192.0.2.1")}) {
        client.SetLocalAddress(local);
        EXPECT_FALSE(client.OpenConnection()) << local.toStdString();
        EXPECT_EQ(client.connected(), 0);
    }
}

// The close path's own receive pass dispatches a room order; the room window runs its loop,
// in which the player quits and the connection is dropped (and deleted).
TEST(LobbyFaults, AConnectionDroppedInsideTheClosePathsPassEndsIt) {
    LobbySession s;
    ASSERT_TRUE(s.connectedAtStart);
    s.window.onEnterRoom = [&] {
        QEventLoop room;
        QTimer::singleShot(0, &room, [&] { s.client.CloseConnection(); });
        QTimer::singleShot(200, &room, &QEventLoop::quit);
        room.exec();
    };
    s.client.ReceiveChunk(Frame("JOINROOM", "\r\nDPLAYHOST=10.0.0.5\r\n"));  // read, not yet passed
    s.peer.Close();
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return s.window.rooms.size() == 1 && !s.peer.IsOpen(); }));
    QTest::qWait(50);
    EXPECT_EQ(s.client.socket(), nullptr);
    EXPECT_EQ(s.client.connected(), 0);
    // A connection we dropped ourselves runs no close path.
    EXPECT_EQ(s.window.connectCalls, 0);
    EXPECT_FALSE(s.window.FieldTexts(Field::Status).contains("Disconnected"));
}

// A misbehaving or vanishing server: no crash, no lost or doubled message.
TEST(LobbyFaults, MisbehavingServer) {
    struct Case {
        const char* name;
        std::function<bool(LobbySession&)> script;
        std::vector<Message> dispatched;
        std::function<void(LobbySession&)> check;
    };
    const QByteArray reject = Frame("HELLO", "\r\nREJECT DUPLICATE ID\r\n");
    const QByteArray big = "<ROOMLIST>\r\n" + QByteArray(20 * 1024 * 1024, 'x');
    QList<QByteArray> bytewise;
    for (char c : Frame("HELLO", "\r\nlogin\r\n") + Frame("MOTD", "\r\nm\r\n")) bytewise << QByteArray(1, c);
    QByteArray many;
    std::vector<Message> manyMessages;
    for (int n = 0; n < 4000; ++n) {
        const QByteArray payload = "\r\nRoom " + QByteArray::number(n) + "\r\n";
        many += Frame("ROOMNEW", payload);
        manyMessages.push_back({"ROOMNEW", payload});
    }
    const QByteArray hugeLine = "\r\n`Bob> " + QByteArray(1024 * 1024, 'w') + "\r\nshort\r\n";
    QByteArray pastTheBound;
    for (const char* room : {"A", "B", "C", "D", "E"})
        pastTheBound += Frame("ROOMNEW", QByteArray("\r\n") + room + "\r\n");
    pastTheBound += Frame("ROOMLIST", "\r\nF [1/8]\r\nG [1/8]\r\n") +
                    Frame("PLAYERLIST", "\r\nAnn\r\nBob\r\nCy\r\nDee\r\n");
    const Case cases[] = {
        {"sends a chat line of a megabyte",
         [&](LobbySession& s) { return s.peer.Send(s.client, Frame("LOBBYCHAT", hugeLine)); },
         {{"LOBBYCHAT", hugeLine}},
         [](LobbySession& s) {
             ASSERT_EQ(s.window.output.size(), 1);
             const QStringList lines = s.window.output[0].split("\r\n");
             ASSERT_EQ(lines.size(), 3);
             EXPECT_EQ(lines[0].size(), 4096 + int(strlen(" [1044486 more characters not shown]")));
             EXPECT_TRUE(lines[0].startsWith("<Bob> www"));
             EXPECT_TRUE(lines[0].endsWith("w [1044486 more characters not shown]"));
             EXPECT_EQ(lines[1], "short");
             EXPECT_EQ(lines[2], "");
         }},
        {"lists more rooms and players than the lists hold",
         [&](LobbySession& s) {
             s.client.SetListRowLimit(3);
             s.client.SetDebugMode(true);
             return s.peer.Send(s.client, pastTheBound);
         },
         {{"ROOMNEW", "\r\nA\r\n"},
          {"ROOMNEW", "\r\nB\r\n"},
          {"ROOMNEW", "\r\nC\r\n"},
          {"ROOMNEW", "\r\nD\r\n"},
          {"ROOMNEW", "\r\nE\r\n"},
          {"ROOMLIST", "\r\nF [1/8]\r\nG [1/8]\r\n"},
          {"PLAYERLIST", "\r\nAnn\r\nBob\r\nCy\r\nDee\r\n"}},
         [](LobbySession& s) {
             EXPECT_EQ(Rows(s.client.roomList()), (QStringList{"A [0/0]", "B [0/0]", "C [0/0]"}));
             EXPECT_EQ(Rows(s.client.playerList()), (QStringList{"Ann:0", "Bob:0", "Cy:0"}));
             EXPECT_EQ(
                 s.window.output.filter("DEBUG: the room list is full (3 rows): 1 new rows dropped").size(),
                 2);
             EXPECT_EQ(
                 s.window.output.filter("DEBUG: the room list is full (3 rows): 2 new rows dropped").size(),
                 1);
             EXPECT_EQ(
                 s.window.output.filter("DEBUG: the player list is full (3 rows): 1 new rows dropped").size(),
                 1);
         }},
        {"sends more than it reads ahead and closes at once",
         [&](LobbySession& s) {
             s.peer.WriteAndClose(many);
             return s.WaitForReconnect();
         },
         manyMessages, [](LobbySession& s) { EXPECT_EQ(s.client.roomList().rowCount(), 0); }},
        {"closes mid-message",
         [](LobbySession& s) {
             s.peer.WriteAndClose("<MOTD>\r\nhal");
             return s.WaitForReconnect() && s.peer.Send(s.client, Frame("MOTD", "\r\nnew\r\n"));
         },
         {{"MOTD", "\r\nnew\r\n"}},
         [](LobbySession& s) {
             EXPECT_EQ(s.window.FieldTexts(Field::Status), QStringList{"Disconnected"});
             EXPECT_TRUE(s.window.messages.isEmpty());
         }},
        {"closes right after the duplicate-id rejection",
         [&](LobbySession& s) {
             s.peer.WriteAndClose(reject);
             return s.WaitForReconnect() && s.peer.SendAndSettle(s.client, "") == "";
         },
         {{"HELLO", "\r\nREJECT DUPLICATE ID\r\n"}, {"HELLO", "\r\nlogin\r\n"}},
         [](LobbySession& s) {
             EXPECT_EQ(s.window.FieldTexts(Field::Status),
                       (QStringList{"REJECTED: Dupe ID!", "Disconnected"}));
             EXPECT_EQ(s.window.messages,
                       QStringList{"That ID is already in use, please select another one."});
             EXPECT_EQ(s.peer.Received(), "login::" + kFingerprint + "\r\n");
             EXPECT_EQ(s.client.socket()->idRejected(), 0);
         }},
        {"sends a chunk holding a zero byte",
         [](LobbySession& s) {
             return s.peer.SendChunks(s.client,
                                      {QByteArray("<MOTD>\r\nab\0</MOTD>\r\n", 20), "c\r\n</MOTD>\r\n"});
         },
         {{"MOTD", "\r\nabc\r\n"}},
         nullptr},
        {"sends 20 MiB without a closing marker",
         [&](LobbySession& s) {
             return s.peer.Send(s.client, big) && s.peer.Send(s.client, Frame("MOTD", "\r\nok\r\n"));
         },
         {{"MOTD", "\r\nok\r\n"}},
         [](LobbySession& s) {
             EXPECT_EQ(s.window.output.filter("Dropped ").size(), 1);
             EXPECT_LT(s.client.pendingText().size(), 64);
         }},
        {"sends one byte at a time",
         [&](LobbySession& s) {
             return s.peer.SendChunks(s.client, bytewise) && s.peer.WaitForReceived(kLoginLine);
         },
         {{"HELLO", "\r\nlogin\r\n"}, {"MOTD", "\r\nm\r\n"}},
         nullptr},
        {"sends two messages per chunk and one across three chunks",
         [](LobbySession& s) {
             return s.peer.SendChunks(
                 s.client, {Frame("ROOMNEW", "\r\nA\r\n") + Frame("ROOMNEW", "\r\nB\r\n"), "<LOBBY",
                            "CHAT>\r\nhey\r\n</LOBBY", "CHAT>\r\n"});
         },
         {{"ROOMNEW", "\r\nA\r\n"}, {"ROOMNEW", "\r\nB\r\n"}, {"LOBBYCHAT", "\r\nhey\r\n"}},
         [](LobbySession& s) {
             EXPECT_EQ(Rows(s.client.roomList()), (QStringList{"A [0/0]", "B [0/0]"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbySession s;
        ASSERT_TRUE(s.connectedAtStart);
        ASSERT_TRUE(c.script(s));
        QCoreApplication::processEvents();
        EXPECT_EQ(s.dispatched, c.dispatched);
        if (c.check) c.check(s);
    }
}

}  // namespace
