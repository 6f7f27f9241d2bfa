// GameSession over the real session layer: several room visits in this process, each on a
// loopback address of its own with its own lobby connection, and launches that start the
// registered stand-in game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <thread>

#include "DirectPlayObject.h"
#include "GameSession.h"
#include "RoomTestSupport.h"

namespace {

using corvelle::test::Rows;
using corvelle::test::WaitUntil;
using roomtest::LobbySide;

constexpr char kRoomPort[] = "47731";  // the stand-in games take the next port

QString Address(int n) { return QStringLiteral("127.0.11.%1").arg(n); }

// The compound address a GameSession builds for the address text, for session objects of the
// tests' own.
std::vector<std::uint8_t> CompoundAddress(const QString& address) {
    LobbyClient client;
    roomtest::RecordingRoomWindow room;
    GameSession builder(client, room);
    return builder.BuildAddress(address) ? builder.address() : std::vector<std::uint8_t>();
}

// One player's room visit: the lobby side and the GameSession, made as the windows make it.
struct Visit {
    explicit Visit(const QString& userId) : lobby(userId) {}

    // The session objects take the bind address from the environment when they are made.
    void Host(int n, const QString& room) {
        Enter(n, room, [&] { session->HostSession(room); });
    }
    void Join(int n, const QString& room, const QString& hostAddress) {
        Enter(n, room, [&] { session->JoinSession(hostAddress); });
    }
    void Enter(int n, const QString& room, const std::function<void()>& hostOrJoin) {
        ::setenv("CORVELLE_DPLAY_BIND", Address(n).toLatin1().constData(), 1);
        lobby.client.BeginRoomVisit(room, nullptr);
        session = std::make_unique<GameSession>(lobby.client, lobby.room);
        if (routerCheck) session->SetRouterCheck(routerCheck);
        hostOrJoin();
        ::unsetenv("CORVELLE_DPLAY_BIND");
        ShowPlayers();
    }
    // The room window's show step.
    void ShowPlayers() {
        lobby.room.players.Clear();
        for (const QByteArray& name : session->PlayerNames()) lobby.room.players.AddRow(name);
    }
    void Leave() {
        session->DestroyLocalPlayer();
        session.reset();
    }

    // The room window's LAUNCH.
    void PressLaunch() { session->LaunchFromHost(); }

    LobbySide lobby;
    std::unique_ptr<GameSession> session;
    // Set: stands for the lobby connection's view of a router between host and server.
    std::function<bool()> routerCheck;
};

class GameSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("CORVELLE_DPLAY_PORT", kRoomPort, 1);
        ::unsetenv("CORVELLE_DPLAY_BIND");
        // No router here: the hosts' port mapping is asked for only where a test is about it.
        ::setenv("CORVELLE_DPLAY_PORTMAP", "0", 1);
        // The router asked when mapping is on: nobody answers NAT-PMP on loopback.
        ::setenv("CORVELLE_DPLAY_ROUTER", "127.0.0.1", 1);
    }

    void SetUp() override { ASSERT_TRUE(logs_.isValid()); }

    void TearDown() override {
        // The games were started detached: end every one the logs name (a player's log may
        // name more than one game).
        for (const QString& name : QDir(logs_.path()).entryList(QDir::Files)) {
            QRegularExpressionMatchIterator pids =
                QRegularExpression(QStringLiteral("launched pid=(\\d+)")).globalMatch(Log(name));
            while (pids.hasNext()) ::kill(pids.next().captured(1).toInt(), SIGKILL);
        }
    }

    void RegisterGame() {
        QSettings store(QSettings::UserScope, QStringLiteral("Corvelle"), QStringLiteral("dplay"));
        store.setValue(QStringLiteral("applications/419E7280-DF04-11CF-984F-00A02432AEEB/program"),
                       QStringLiteral(VANTOR_STANDIN_PATH));
        store.sync();
        ::setenv("VANTOR_STANDIN_LOG",
                 (logs_.path() + QStringLiteral("/{player}.log")).toLocal8Bit().constData(), 1);
    }

    QString Log(const QString& fileName) const {
        QFile file(logs_.path() + QLatin1Char('/') + fileName);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool WaitForLog(const QString& fileName, const QString& line, int timeoutMs = 15000) {
        return WaitUntil([&] { return Log(fileName).contains(line); }, timeoutMs);
    }

    QTemporaryDir logs_;
};

TEST_F(GameSessionTest, PlayersChatAndLaunchCrossTheRoom) {
    RegisterGame();
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob"));
    ASSERT_TRUE(ann.lobby.connected && bob.lobby.connected);
    ann.Host(1, QStringLiteral("Alpha"));
    ASSERT_EQ(ann.session->isHost(), 1);
    EXPECT_THAT(Rows(ann.lobby.room.players), ::testing::ElementsAre("ann"));
    bob.Join(2, QStringLiteral("Alpha"), Address(1));
    ASSERT_TRUE(bob.session->HasOpenSession()) << bob.lobby.room.messageBoxes.join(QString()).toStdString();
    EXPECT_EQ(bob.session->isHost(), 0);

    EXPECT_THAT(Rows(bob.lobby.room.players), ::testing::ElementsAre("ann", "bob"));
    ASSERT_TRUE(WaitUntil([&] { return ann.lobby.room.players.rowCount() == 2; }));
    EXPECT_THAT(Rows(ann.lobby.room.players), ::testing::ElementsAre("ann", "bob"));
    EXPECT_THAT(ann.lobby.window.FieldTexts(LobbyWindow::Field::Status),
                ::testing::ElementsAre("In Session"));
    EXPECT_THAT(bob.lobby.window.FieldTexts(LobbyWindow::Field::Status),
                ::testing::ElementsAre("In Session"));

    ann.session->SendChatText(QStringLiteral("ann: hi"));
    bob.session->SendChatText(QStringLiteral("bob: hello"));
    ASSERT_TRUE(
        WaitUntil([&] { return !ann.lobby.room.roomText.isEmpty() && !bob.lobby.room.roomText.isEmpty(); }));
    EXPECT_EQ(bob.lobby.room.roomText, QStringLiteral("ann: hi\r\n"));
    EXPECT_EQ(ann.lobby.room.roomText, QStringLiteral("bob: hello\r\n"));
    EXPECT_TRUE(ann.session->Latency().has_value());
    // A line as long as a session message reaches the others' pane cut to its bound.
    const QString longLine = QStringLiteral("ann: ") + QString(60000, QLatin1Char('x'));
    ann.session->SendChatText(longLine);
    ASSERT_TRUE(WaitUntil([&] { return bob.lobby.room.roomText.size() > 100; }));
    EXPECT_EQ(bob.lobby.room.roomText, QStringLiteral("ann: hi\r\n") + longLine.first(4096) +
                                           QStringLiteral(" [55909 more characters not shown]\r\n"));
    bob.lobby.room.roomText = QStringLiteral("ann: hi\r\n");

    // The games take their bind address from the environment too: one address for both here
    // (the host's), since this one process starts both.
    ::setenv("CORVELLE_DPLAY_BIND", Address(1).toLatin1().constData(), 1);
    // The host's launch action; the joiner launches when the message arrives.
    ann.session->SendLaunchMessage();
    ann.session->LaunchGame();
    ASSERT_TRUE(WaitUntil([&] { return bob.lobby.client.inGame() == 1; }));
    ::unsetenv("CORVELLE_DPLAY_BIND");
    EXPECT_EQ(ann.lobby.Sent(), "INGAME\r\n");
    EXPECT_EQ(bob.lobby.Sent(), "INGAME\r\n");
    EXPECT_EQ(ann.lobby.room.roomText + bob.lobby.room.roomText, QStringLiteral("bob: hello\r\nann: hi\r\n"))
        << "no launch failure reported";

    ASSERT_TRUE(WaitForLog(QStringLiteral("ann.log"), QStringLiteral("players count=2 names=ann,bob")))
        << Log("ann.log").toStdString();
    ASSERT_TRUE(WaitForLog(QStringLiteral("bob.log"), QStringLiteral("players count=2 names=ann,bob")))
        << Log("bob.log").toStdString();
    EXPECT_THAT(Log("ann.log").toStdString(), ::testing::HasSubstr("mode=create session=Alpha player=ann\n"));
    EXPECT_THAT(Log("bob.log").toStdString(), ::testing::HasSubstr("mode=join session=Alpha player=bob\n"));
    const QRegularExpression opened(QStringLiteral("session (created|joined) name=Alpha instance=(\\S+)"));
    const QRegularExpressionMatch created = opened.match(Log("ann.log"));
    const QRegularExpressionMatch joined = opened.match(Log("bob.log"));
    ASSERT_TRUE(created.hasMatch() && joined.hasMatch());
    EXPECT_EQ(created.captured(1), QStringLiteral("created"));
    EXPECT_EQ(joined.captured(1), QStringLiteral("joined"));
    EXPECT_EQ(created.captured(2), joined.captured(2)) << "both games in one session";

    bob.Leave();
    ASSERT_TRUE(WaitUntil([&] { return ann.lobby.room.players.rowCount() == 1; }));
    EXPECT_THAT(Rows(ann.lobby.room.players), ::testing::ElementsAre("ann"));
    ann.Leave();
}

// The player list's marks, from what the layer knows: the host's, and for each other player
// the way to it with its round trip; the own row has no way.
TEST_F(GameSessionTest, PlayerLinksMarkTheHostAndTheWayToEachPlayer) {
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob")), cy(QStringLiteral("cy"));
    ann.Host(21, QStringLiteral("Lambda"));
    bob.Join(22, QStringLiteral("Lambda"), Address(21));
    cy.Join(23, QStringLiteral("Lambda"), Address(21));
    const auto describe = [](Visit& v) {
        QStringList rows;
        for (const RoomPlayerLink& link : v.session->PlayerLinks()) {
            static const char* const kPaths[] = {"own", "direct", "relay", "none"};
            rows << QStringLiteral("%1%2 %3%4")
                        .arg(QString::fromUtf8(link.name), link.host ? QStringLiteral("*") : QString(),
                             QLatin1String(kPaths[static_cast<int>(link.path)]),
                             link.roundTripMs ? QStringLiteral(" rtt") : QString());
        }
        rows.sort();
        return rows.join(QLatin1Char(','));
    };
    // Round trips are measured by the layer's own pings within a moment.
    ASSERT_TRUE(WaitUntil([&] {
        return describe(ann) == "ann* own,bob direct rtt,cy direct rtt" &&
               describe(cy) == "ann* direct rtt,bob direct rtt,cy own";
    })) << describe(ann).toStdString()
        << " | " << describe(cy).toStdString();
    EXPECT_TRUE(ann.session->Latency().has_value());
    ann.Leave();
    ASSERT_TRUE(WaitUntil([&] { return describe(cy) == "bob* direct rtt,cy own"; }))
        << describe(cy).toStdString();
}

// One press launches once: a double press starts one game per machine and says why the second
// did nothing. A game's end tells the lobby "INROOM". A launch while a member's game of the last
// launch still runs starts no second game there, and everyone is told.
TEST_F(GameSessionTest, OnePressLaunchesOnceAndAGamesEndTellsTheLobby) {
    RegisterGame();
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob"));
    ann.Host(19, QStringLiteral("Mu"));
    bob.Join(20, QStringLiteral("Mu"), Address(19));
    ASSERT_TRUE(WaitUntil([&] { return ann.lobby.room.players.rowCount() == 2; }));
    ::setenv("CORVELLE_DPLAY_BIND", Address(19).toLatin1().constData(), 1);
    ann.PressLaunch();
    ann.PressLaunch();
    ASSERT_TRUE(WaitForLog(QStringLiteral("bob.log"), QStringLiteral("players count=2")))
        << Log("bob.log").toStdString();
    WaitUntil([] { return false; }, 500);  // a second game would have started by now
    const auto launches = [&](const char* log) {
        return Log(QString::fromLatin1(log)).count("launched pid=");
    };
    EXPECT_EQ(launches("ann.log"), 1);
    EXPECT_EQ(launches("bob.log"), 1);
    EXPECT_EQ(
        ann.lobby.room.roomText,
        QStringLiteral("LAUNCH: your game from the last launch is still running: nothing was launched. Close "
                       "it first.\r\n"));
    EXPECT_EQ(ann.lobby.Sent(), "INGAME\r\n");
    EXPECT_EQ(bob.lobby.Sent(), "INGAME\r\n");

    const QRegularExpression pid(QStringLiteral("launched pid=(\\d+)"));
    ::kill(pid.match(Log("ann.log")).captured(1).toInt(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return ann.lobby.Sent() == "INGAME\r\nINROOM\r\n"; }))
        << ann.lobby.Sent().toStdString();

    // Ann's game is over, bob's still runs.
    ann.lobby.room.roomText.clear();
    ann.PressLaunch();
    ASSERT_TRUE(WaitUntil([&] { return !ann.lobby.room.roomText.isEmpty(); }));
    ::unsetenv("CORVELLE_DPLAY_BIND");
    EXPECT_EQ(ann.lobby.room.roomText,
              QStringLiteral("bob is still in the last launch's game and did not start this one.\r\n"));
    EXPECT_EQ(bob.lobby.room.roomText,
              QStringLiteral("LAUNCH: the host launched again while your game from the last launch is still "
                             "running: no second game was started.\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return launches("ann.log") == 2; }));
    EXPECT_EQ(launches("bob.log"), 1);
    ::kill(pid.match(Log("bob.log")).captured(1).toInt(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return bob.lobby.Sent() == "INGAME\r\nINROOM\r\n"; }))
        << bob.lobby.Sent().toStdString();
}

TEST_F(GameSessionTest, APlayerArrivingAsTheWindowShowsIsListedOnce) {
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob"));
    ann.Host(9, QStringLiteral("Delta"));
    bob.Join(10, QStringLiteral("Delta"), Address(9));
    // Bob's arrival is posted to ann's user-interface thread, which shows its window first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ann.ShowPlayers();
    WaitUntil([] { return false; }, 200);
    EXPECT_THAT(Rows(ann.lobby.room.players), ::testing::ElementsAre("ann", "bob"));
}

TEST_F(GameSessionTest, MessagesThatAreNeitherChatNorLaunchAreDroppedAndDebugModeSaysSo) {
    Visit ann(QStringLiteral("ann"));
    ann.lobby.client.SetDebugMode(true);
    ann.Host(11, QStringLiteral("Epsilon"));
    std::vector<std::uint8_t> hostAddress = CompoundAddress(Address(11));
    // Another player's program, sending what no room client sends.
    dplay::SessionConfig config = dplay::LoadSessionConfig();
    config.bindAddress = Address(12).toStdString();
    IDirectPlay3A* other = dplay::CreateDirectPlay(config);
    ASSERT_EQ(other->InitializeConnection(hostAddress.data(), 0), DP_OK);
    DPSESSIONDESC2 wanted{};
    wanted.dwSize = sizeof wanted;
    DPSESSIONDESC2 found{};
    other->EnumSessions(
        &wanted, 0,
        [](const DPSESSIONDESC2* d, DWORD*, DWORD flags, void* context) -> BOOL {
            if ((flags & DPESC_TIMEDOUT) == 0) *static_cast<DPSESSIONDESC2*>(context) = *d;
            return (flags & DPESC_TIMEDOUT) == 0;
        },
        &found, DPENUMSESSIONS_RETURNSTATUS);
    ASSERT_EQ(other->Open(&found, DPOPEN_JOIN), DP_OK);
    DPID player = 0;
    AutoResetEvent event;
    DPNAME name{sizeof(DPNAME), 0, const_cast<char*>("eve"), const_cast<char*>("eve")};
    ASSERT_EQ(other->CreatePlayer(&player, &name, &event, nullptr, 0, 0), DP_OK);
    std::uint8_t shortMessage[3] = {0, 0, 0};
    std::uint8_t otherType[8] = {2, 0, 0, 0, 'h', 'i', 0, 0};
    other->Send(player, DPID_ALLPLAYERS, DPSEND_GUARANTEED, shortMessage, sizeof shortMessage);
    other->Send(player, DPID_ALLPLAYERS, DPSEND_GUARANTEED, otherType, sizeof otherType);
    std::uint8_t thirdType[4] = {3, 0, 0, 0};
    ASSERT_TRUE(WaitUntil([&] { return ann.lobby.window.output.size() >= 2; }));
    ann.lobby.client.SetDebugMode(false);  // outside debug mode a drop says nothing
    other->Send(player, DPID_ALLPLAYERS, DPSEND_GUARANTEED, thirdType, sizeof thirdType);
    std::uint8_t chat[12] = {0, 0, 0, 0, 'e', 'v', 'e', ':', 0, 0, 0, 0};
    other->Send(player, DPID_ALLPLAYERS, DPSEND_GUARANTEED, chat, sizeof chat);
    ASSERT_TRUE(WaitUntil([&] { return !ann.lobby.room.roomText.isEmpty(); }));
    EXPECT_EQ(ann.lobby.window.Output(),
              QStringLiteral("DEBUG: ROOM: dropped a message of 3 bytes: not chat or launch\r\n"
                             "DEBUG: ROOM: dropped a message of type 2: not chat or launch\r\n"));
    EXPECT_EQ(ann.lobby.room.roomText, QStringLiteral("eve:\r\n"));
    EXPECT_EQ(ann.lobby.client.inGame(), 0);
    other->Release();
}

// The layer's log of a session made in debug mode comes from the layer's threads to the lobby
// window; a player outside debug mode gets none.
TEST_F(GameSessionTest, ASessionMadeInDebugModeLogsItsLinksToTheLobbyWindow) {
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob"));
    ann.lobby.client.SetDebugMode(true);
    ann.Host(13, QStringLiteral("Zeta"));
    bob.Join(14, QStringLiteral("Zeta"), Address(13));
    ASSERT_TRUE(bob.session->HasOpenSession());
    const QStringList& log = ann.lobby.window.sessionLog;
    ASSERT_TRUE(
        WaitUntil([&] { return log.join(QString()).contains(QStringLiteral(": direct link made")); }));
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("DEBUG: SESSION: link made: a new link (link ")))
        << log.first().toStdString();
    EXPECT_TRUE(log.first().contains(QStringLiteral(" at 127.0.11.14:")));
    for (const QString& line : log) EXPECT_TRUE(line.endsWith(QStringLiteral("\r\n"))) << line.toStdString();
    EXPECT_TRUE(bob.lobby.window.sessionLog.isEmpty());
}

TEST_F(GameSessionTest, WhenTheHostLeavesTheOldestPlayerTakesOver) {
    RegisterGame();  // the launches below start games: their logs name them for the tear-down
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob")), cy(QStringLiteral("cy"));
    ann.Host(3, QStringLiteral("Beta"));
    bob.Join(4, QStringLiteral("Beta"), Address(3));
    cy.Join(5, QStringLiteral("Beta"), Address(3));
    ASSERT_TRUE(bob.session->HasOpenSession() && cy.session->HasOpenSession());
    ASSERT_TRUE(WaitUntil([&] { return bob.lobby.room.players.rowCount() == 3; }));

    ann.Leave();
    ASSERT_TRUE(WaitUntil([&] {
        return !cy.lobby.room.roomText.isEmpty() && bob.lobby.room.players.rowCount() == 2 &&
               cy.lobby.room.players.rowCount() == 2;
    }));
    EXPECT_EQ(bob.lobby.room.roomText, QStringLiteral("You are now the session host.\r\n"));
    EXPECT_EQ(cy.lobby.room.roomText, QStringLiteral("bob is now the session host.\r\n"));
    EXPECT_EQ(bob.session->isHost(), 1);
    EXPECT_EQ(bob.lobby.room.launchEnabled, 1);
    EXPECT_EQ(cy.session->isHost(), 0);
    EXPECT_EQ(cy.lobby.room.launchEnabled, 0);
    EXPECT_EQ(bob.lobby.Sent(), "ROOMHOST bob");
    EXPECT_EQ(cy.lobby.Sent(), "");
    EXPECT_THAT(Rows(bob.lobby.room.players), ::testing::ElementsAre("bob", "cy"));
    EXPECT_THAT(Rows(cy.lobby.room.players), ::testing::ElementsAre("bob", "cy"));

    // The room goes on under its new host.
    cy.session->SendChatText(QStringLiteral("cy: still here"));
    ASSERT_TRUE(
        WaitUntil([&] { return bob.lobby.room.roomText.endsWith(QStringLiteral("cy: still here\r\n")); }));

    // The next launch's games join at the new host's address, not at the departed one's.
    EXPECT_EQ(cy.session->hostAddress(), Address(3));
    cy.session->LaunchGame();
    EXPECT_EQ(cy.session->hostAddress(), Address(4));
    bob.session->LaunchGame();
    EXPECT_EQ(bob.session->hostAddress(), QString()) << "the host's game creates the session";
    // Both games have started (and the tear-down finds them to end them).
    EXPECT_TRUE(WaitForLog(QStringLiteral("bob.log"), QStringLiteral("launched pid=")));
    EXPECT_TRUE(WaitForLog(QStringLiteral("cy.log"), QStringLiteral("launched pid=")));
}

TEST_F(GameSessionTest, ACreateWaitsForTheSessionPortToBeLetGo) {
    // Someone else holds the session port on this address for a moment.
    dplay::SessionConfig config = dplay::LoadSessionConfig();
    config.bindAddress = Address(6).toStdString();
    IDirectPlay3A* holder = dplay::CreateDirectPlay(config);
    std::vector<std::uint8_t> here = CompoundAddress(QString());
    ASSERT_EQ(holder->InitializeConnection(here.data(), 0), DP_OK);
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.lpszSessionNameA = const_cast<char*>("held");
    ASSERT_EQ(holder->Open(&desc, DPOPEN_CREATE), DP_OK);
    std::thread letGo([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        holder->Release();
    });

    Visit ann(QStringLiteral("ann"));
    ann.Host(6, QStringLiteral("Gamma"));
    letGo.join();
    EXPECT_EQ(ann.session->isHost(), 1);
    EXPECT_TRUE(ann.session->HasReceiveThread());
    EXPECT_EQ(ann.lobby.window.Output(), QString());
}

// Port mapping on, no router answering: what the layer answers then (NotMapped) takes it a
// moment, and the host's lobby pane says once that others may not reach the room. With mapping
// off (a player who forwards the port by hand) nothing is said, and a session left before the
// answer is handled drops it.
TEST_F(GameSessionTest, AHostWhoseRouterForwardsNoPortSaysSoOnceInTheLobbyPane) {
    const QString unreachable = QStringLiteral(
        "Players outside this network may not be able to reach this room: the router did not open the "
        "room's port.\r\n");
    QElapsedTimer answered;
    answered.start();
    Visit ann(QStringLiteral("ann")), dee(QStringLiteral("dee"));
    ann.routerCheck = [] { return true; };
    ::setenv("CORVELLE_DPLAY_PORTMAP", "1", 1);
    ann.Host(13, QStringLiteral("Zeta"));
    // Dee's lobby connection is on loopback, as every player's of a room on one machine: no
    // router stands between her and the lobby server, so an unforwarded port keeps nobody out.
    dee.Host(24, QStringLiteral("Kappa"));
    ::setenv("CORVELLE_DPLAY_PORTMAP", "0", 1);
    ASSERT_EQ(ann.session->isHost() + dee.session->isHost(), 2);
    ASSERT_TRUE(WaitUntil([&] { return !ann.lobby.window.Output().isEmpty(); }, 10000));
    const qint64 answerMs = answered.elapsed();
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(ann.lobby.window.Output(), unreachable);
    EXPECT_EQ(dee.lobby.window.Output(), QString()) << "warned on loopback";

    // Both hosts' answers, had they any, are queued by then; bob's session is gone first.
    Visit bob(QStringLiteral("bob")), cy(QStringLiteral("cy"));
    bob.routerCheck = cy.routerCheck = [] { return true; };
    ::setenv("CORVELLE_DPLAY_PORTMAP", "1", 1);
    bob.Host(14, QStringLiteral("Eta"));
    ::setenv("CORVELLE_DPLAY_PORTMAP", "0", 1);
    cy.Host(15, QStringLiteral("Theta"));
    ASSERT_EQ(bob.session->isHost() + cy.session->isHost(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(answerMs + 500));
    bob.Leave();
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(bob.lobby.window.Output(), QString());
    EXPECT_EQ(cy.lobby.window.Output(), QString());
    EXPECT_EQ(ann.lobby.window.Output(), unreachable);
}

// A member who takes the host role over maps the ports from the moment it listens, and says so
// when that failed; the others say nothing.
TEST_F(GameSessionTest, ANewHostWhoseRouterForwardsNoPortSaysSoInTheLobbyPane) {
    Visit ann(QStringLiteral("ann")), bob(QStringLiteral("bob")), cy(QStringLiteral("cy"));
    bob.routerCheck = cy.routerCheck = [] { return true; };
    ann.Host(16, QStringLiteral("Iota"));
    ::setenv("CORVELLE_DPLAY_PORTMAP", "1", 1);
    bob.Join(17, QStringLiteral("Iota"), Address(16));
    cy.Join(18, QStringLiteral("Iota"), Address(16));
    ::setenv("CORVELLE_DPLAY_PORTMAP", "0", 1);
    ASSERT_TRUE(WaitUntil([&] { return bob.lobby.room.players.rowCount() == 3; }));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(bob.lobby.window.Output(), QString()) << "a member maps nothing";

    ann.Leave();
    ASSERT_TRUE(WaitUntil([&] { return bob.session->isHost() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !bob.lobby.window.Output().isEmpty(); }, 10000));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(
        bob.lobby.window.Output(),
        QStringLiteral("Players outside this network may not be able to reach this room: the router did "
                       "not open the room's port.\r\n"));
    EXPECT_EQ(cy.lobby.window.Output(), QString());
}

TEST_F(GameSessionTest, AJoinWhereNoRoomIsHostedShowsTheFailureAndLeavesCleanly) {
    Visit bob(QStringLiteral("bob"));
    bob.Join(7, QStringLiteral("Nowhere"), Address(8));
    EXPECT_THAT(bob.lobby.room.messageBoxes,
                ::testing::ElementsAre(QStringLiteral(
                    "DirectPlay: \r\nJoin GameRoom, Failure to Open\r\nDPERR_NOSESSIONS\r\n")));
    EXPECT_FALSE(bob.session->HasReceiveThread());
    EXPECT_THAT(Rows(bob.lobby.room.players), ::testing::IsEmpty());
    bob.session->SendChatText(QStringLiteral("bob: anyone?"));
    EXPECT_FALSE(bob.session->Latency().has_value());
    bob.Leave();
    EXPECT_EQ(bob.lobby.Sent(), "");
}

}  // namespace
