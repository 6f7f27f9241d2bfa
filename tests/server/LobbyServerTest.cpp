// lobbyd's protocol against plain test clients over loopback TCP, the server in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "LobbyServer.h"
#include "LobbyTestClient.h"

namespace corvelle::lobbyd {
namespace {

using test::LobbyTestClient;
using test::WaitUntil;

const QByteArray kFingerprint = "0123456789abcdef0123456789abcdef";

LobbyOptions TestOptions() {
    LobbyOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    options.port = 0;
    options.lobby.identification = "lobbyd 9.9";
    options.lobby.motd = "Welcome\r\nto the test\r\n";
    options.lobby.lobbyUrl = "http://127.0.0.1/lobby";
    return options;
}

class LobbyServerTest : public ::testing::Test {
protected:
    void Start(LobbyOptions options = TestOptions()) {
        server_ = std::make_unique<LobbyServer>(std::move(options));
        server_->SetLogSink([this](const QByteArray& line) { log_.append(line); });
        QString error;
        ASSERT_TRUE(server_->Listen(error)) << error.toStdString();
    }

    // From `source` to `target` (the server listens on every address of the namespace when
    // the options say so).
    std::unique_ptr<LobbyTestClient> Connect(const char* source = "127.0.0.1",
                                             const char* target = "127.0.0.1") {
        auto client = std::make_unique<LobbyTestClient>();
        EXPECT_TRUE(client->Connect(QHostAddress(target), server_->serverPort(), QHostAddress(source)));
        return client;
    }

    // A logged-in client that the others have seen arrive.
    std::unique_ptr<LobbyTestClient> Player(const QByteArray& name, const char* source = "127.0.0.1",
                                            const QByteArray& fingerprint = kFingerprint,
                                            const char* target = "127.0.0.1") {
        auto client = Connect(source, target);
        EXPECT_EQ(client->Login(name, fingerprint), "\r\nOK\r\n") << name.toStdString();
        for (auto* other : players_) EXPECT_EQ(other->Next("PLAYERLISTADD"), "\r\n" + name + "\r\n");
        client->Clear();
        players_.push_back(client.get());
        return client;
    }

    void Forget(LobbyTestClient* client) { std::erase(players_, client); }

    // `host` opens the room and `members` join it in this order; everyone has heard of it all.
    void OpenRoom(LobbyTestClient& host, const QByteArray& room,
                  std::initializer_list<LobbyTestClient*> members) {
        host.Send("CREATE ROOM " + room + "\r\n");
        ASSERT_EQ(host.Next("ROOMCREATE"), "\r\nOK\r\n");
        for (LobbyTestClient* member : members) {
            member->Send("JOINROOM " + room + "\r\n");
            ASSERT_FALSE(member->Next("JOINROOM").isNull());
        }
        Settle();
    }

    // Everyone has received everything so far, and forgets it.
    void Settle() {
        for (auto* player : players_) ASSERT_TRUE(player->Sync());
        for (auto* player : players_) {
            ASSERT_TRUE(player->Sync());
            player->Clear();
        }
    }

    std::unique_ptr<LobbyServer> server_;
    QList<QByteArray> log_;
    std::vector<LobbyTestClient*> players_;
};

TEST_F(LobbyServerTest, GreetsThenLogsInAndAnnouncesTheNewcomer) {
    Start();
    auto alice = Connect();
    const QByteArray greeting =
        "<SERVER IDENT>\r\nlobbyd 9.9\r\n</SERVER IDENT>\r\n<HELLO>\r\nlogin\r\n</HELLO>\r\n";
    ASSERT_TRUE(WaitUntil([&] { return alice->raw().size() >= greeting.size(); }));
    EXPECT_EQ(alice->raw(), greeting);
    EXPECT_EQ(alice->Login("Alice", kFingerprint), "\r\nOK\r\n");

    auto bob = Connect();
    EXPECT_EQ(bob->Login("Bob", ""), "\r\nOK\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTADD"), "\r\nBob\r\n");
    EXPECT_FALSE(bob->Has("PLAYERLISTADD", 100));
    EXPECT_EQ(server_->lobby().playerCount(), 2);
    EXPECT_TRUE(log_.contains("lobbyd: #2 logged in as \"Bob\"\n"));
}

TEST_F(LobbyServerTest, RefusedNamesAreToldSoAndClosed) {
    Start();
    auto alice = Player("Alice");
    // Look-alikes of a name, in use or not: letter case, and blanks that a list does not show.
    const QByteArray cases[] = {"",          "alice",  "ALICE",  "Al<ice",           "Bo=b",
                                "tab\there", "Alice ", " Alice", "Al  ice",          "Dave ",
                                " Dave",     "Da  ve", " ",      QByteArray(65, 'x')};
    for (const QByteArray& name : cases) {
        SCOPED_TRACE(name.toStdString());
        auto other = Connect();
        EXPECT_EQ(other->Login(name), "\r\nREJECT DUPLICATE ID\r\n");
        EXPECT_TRUE(other->WaitClosed());
    }
    EXPECT_TRUE(
        log_.join().contains(" refused \"Dave \": a blank at the start or the end, or two in a row\n"))
        << log_.join().toStdString();
    ASSERT_TRUE(alice->Sync());
    EXPECT_FALSE(alice->Has("PLAYERLISTADD", 0));
    EXPECT_EQ(server_->lobby().playerCount(), 1);
    // The name is free again once its player is gone.
    Forget(alice.get());
    alice.reset();
    ASSERT_TRUE(WaitUntil([&] { return server_->lobby().playerCount() == 0; }));
    auto again = Connect();
    EXPECT_EQ(again->Login("alice"), "\r\nOK\r\n");
    // A blank between words is a name like any other.
    auto dave = Connect();
    EXPECT_EQ(dave->Login("Dave Smith"), "\r\nOK\r\n");
}

TEST_F(LobbyServerTest, CommandsBeforeTheLoginAreIgnored) {
    Start();
    auto alice = Player("Alice");
    auto early = Connect();
    early->Send("list rooms\r\nCREATE ROOM Early\r\nCHAT too soon");
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(early->Login("Early"), "\r\nOK\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTADD"), "\r\nEarly\r\n");
    EXPECT_FALSE(early->Has("ROOMLIST", 0));
    EXPECT_FALSE(alice->Has("LOBBYCHAT", 0));
    EXPECT_EQ(server_->lobby().roomCount(), 0);
}

TEST_F(LobbyServerTest, AnswersTheListsTheMotdAndTheLobbyUrl) {
    Start();
    auto alice = Player("Alice");
    auto bob = Player("Bob");
    alice->Send("list rooms\r\n");
    EXPECT_EQ(alice->Next("ROOMLIST"), "\r\n");
    bob->Send("CREATE ROOM Alpha\r\n");
    ASSERT_EQ(bob->Next("ROOMCREATE"), "\r\nOK\r\n");
    Settle();
    alice->Send("list rooms\r\n");
    EXPECT_EQ(alice->Next("ROOMLIST"), "\r\nAlpha [1/8]\r\n");
    alice->Send("list players\r\n");
    EXPECT_EQ(alice->Next("PLAYERLIST"), "\r\nAlice\r\nBob\r\n");
    // Only the players not in the lobby follow, each with its state.
    EXPECT_EQ(alice->Next("PLAYERLISTCHANGE"), "\r\nBob=INROOM\r\n");
    ASSERT_TRUE(alice->Sync());
    EXPECT_FALSE(alice->Has("PLAYERLISTCHANGE", 0));

    alice->Send("motd\r\n");
    EXPECT_EQ(alice->Next("MOTD"), "\r\nWelcome\r\nto the test\r\n");
    alice->Send("LOBBYURL\r\n");
    EXPECT_EQ(alice->Next("LOBBYURL"), "\r\nhttp://127.0.0.1/lobby\r\n");
}

TEST_F(LobbyServerTest, EmptyMotdAndLobbyUrl) {
    LobbyOptions options = TestOptions();
    options.lobby.motd.clear();
    options.lobby.lobbyUrl.clear();
    Start(options);
    auto alice = Player("Alice");
    alice->Send("motd\r\n");
    EXPECT_EQ(alice->Next("MOTD"), "\r\n");
    alice->Send("LOBBYURL\r\n");
    EXPECT_EQ(alice->Next("LOBBYURL"), "\r\n\r\n");
}

TEST_F(LobbyServerTest, ChatGoesToEveryoneElseAsTheirEcho) {
    Start();
    auto alice = Player("Alice");
    auto bob = Player("Bob");
    auto carol = Player("Carol");
    struct Case {
        QByteArray sent;
        QByteArray shown;
    };
    const Case cases[] = {
        // As the client sends it: no terminator, markers already backquoted.
        {"CHAT hello `all`", "\r\n`Alice> hello `all`\r\n"},
        {"CHAT with a line end\r\n", "\r\n`Alice> with a line end\r\n"},
        // Markers and control bytes from a careless client cannot cut the others' messages.
        {"CHAT a<b>c", "\r\n`Alice> a`b`c\r\n"},
        {QByteArray("CHAT zero\0byte", 14), "\r\n`Alice> zero byte\r\n"},
        {"KEEPALIVE\r\nCHAT after another command", "\r\n`Alice> after another command\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        alice->Send(c.sent);
        EXPECT_EQ(bob->Next("LOBBYCHAT"), c.shown);
        EXPECT_EQ(carol->Next("LOBBYCHAT"), c.shown);
    }
    ASSERT_TRUE(alice->Sync());
    EXPECT_FALSE(alice->Has("LOBBYCHAT", 0));
}

TEST_F(LobbyServerTest, CreatingARoomAnnouncesItAndOnlyItsHostDescribesIt) {
    Start();
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "127.0.0.3");
    alice->Send("CREATE ROOM Alpha\r\n");
    EXPECT_EQ(alice->Next("ROOMCREATE"), "\r\nOK\r\n");
    for (auto* client : {alice.get(), bob.get()}) {
        EXPECT_EQ(client->Next("ROOMNEW"), "\r\nAlpha\r\n");
        EXPECT_EQ(client->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=1\r\nMAX=8\r\n");
        EXPECT_EQ(client->Next("PLAYERLISTCHANGE"), "\r\nAlice=INROOM\r\n");
    }
    // What the creator's client sends on the confirmation.
    alice->Send("ROOMURL http://127.0.0.1/alpha\r\n");
    EXPECT_EQ(bob->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=1\r\nMAX=8\r\n");
    alice->Send("ROOMMAX 6\r\n");
    EXPECT_EQ(bob->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=1\r\nMAX=6\r\n");
    bob->Send("ROOMMAX 3\r\n");
    alice->Send("ROOMMAX 0\r\nROOMMAX -3\r\nROOMMAX 6x\r\nROOMMAX 1000\r\nROOMURL a<b\r\n");
    Settle();

    const QByteArray refused[][2] = {
        {"alpha", "\r\nREJECT NAME IN USE\r\n"}, {"", "\r\nREJECT BAD NAME\r\n"},
        {"Be<ta", "\r\nREJECT BAD NAME\r\n"},    {"Be[ta", "\r\nREJECT BAD NAME\r\n"},
        {"Be=ta", "\r\nREJECT BAD NAME\r\n"},    {"Be\tta", "\r\nREJECT BAD NAME\r\n"}};
    for (const auto& [name, answer] : refused) {
        SCOPED_TRACE(name.toStdString());
        bob->Send("CREATE ROOM " + name + "\r\n");
        EXPECT_EQ(bob->Next("ROOMCREATE"), answer);
    }
    bob->Send("list rooms\r\n");
    EXPECT_EQ(bob->Next("ROOMLIST"), "\r\nAlpha [1/6]\r\n");
    EXPECT_FALSE(bob->Has("ROOMINFO", 0));
    EXPECT_FALSE(bob->Has("ROOMNEW", 0));
}

TEST_F(LobbyServerTest, MessagesToOneAndToAllKeepTheirOrderForEachClient) {
    Start();
    auto alice = Player("Alice");
    auto bob = Player("Bob");
    // One arrival, so one pass: Alice's own answers and the broadcasts she does and does not
    // hear interleave in her stream as the commands ran.
    const qsizetype aliceFrom = alice->raw().size();
    const qsizetype bobFrom = bob->raw().size();
    alice->Send("CHAT first\r\nlist rooms\r\nCREATE ROOM Alpha\r\nCHAT second\r\nLOBBYURL\r\n");
    const QByteArray info = "<ROOMINFO>\r\nNAME=Alpha\r\nPLAYERS=1\r\nMAX=8\r\n</ROOMINFO>\r\n";
    const QByteArray state = "<PLAYERLISTCHANGE>\r\nAlice=INROOM\r\n</PLAYERLISTCHANGE>\r\n";
    const QByteArray toAlice =
        "<ROOMLIST>\r\n</ROOMLIST>\r\n<ROOMCREATE>\r\nOK\r\n</ROOMCREATE>\r\n"
        "<ROOMNEW>\r\nAlpha\r\n</ROOMNEW>\r\n" +
        info + state + "<LOBBYURL>\r\nhttp://127.0.0.1/lobby\r\n</LOBBYURL>\r\n";
    const QByteArray toBob =
        "<LOBBYCHAT>\r\n`Alice> first\r\n</LOBBYCHAT>\r\n<ROOMNEW>\r\nAlpha\r\n</ROOMNEW>\r\n" + info +
        state + "<LOBBYCHAT>\r\n`Alice> second\r\n</LOBBYCHAT>\r\n";
    ASSERT_TRUE(WaitUntil([&] { return alice->raw().size() - aliceFrom >= toAlice.size(); }));
    ASSERT_TRUE(WaitUntil([&] { return bob->raw().size() - bobFrom >= toBob.size(); }));
    EXPECT_EQ(alice->raw().mid(aliceFrom), toAlice);
    EXPECT_EQ(bob->raw().mid(bobFrom), toBob);
}

TEST_F(LobbyServerTest, JoiningLeavingAndHostChanges) {
    Start();
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "127.0.0.3");
    auto carol = Player("Carol", "127.0.0.4");
    alice->Send("CREATE ROOM Alpha\r\nROOMURL http://127.0.0.1/alpha\r\n");
    ASSERT_EQ(alice->Next("ROOMCREATE"), "\r\nOK\r\n");
    Settle();

    bob->Send("JOINROOM Nowhere\r\n");
    EXPECT_EQ(bob->Next("JOINROOM"), "\r\nREJECT NO SUCH ROOM\r\n");
    bob->Send("JOINROOM alpha\r\n");
    EXPECT_EQ(bob->Next("JOINROOM"), "\r\nDPLAYHOST=127.0.0.2\r\nURL=http://127.0.0.1/alpha\r\n");
    EXPECT_EQ(carol->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=2\r\nMAX=8\r\n");
    EXPECT_EQ(carol->Next("PLAYERLISTCHANGE"), "\r\nBob=INROOM\r\n");
    Settle();

    // The session moved to Bob: newcomers are sent to him. Nobody can speak for another.
    bob->Send("ROOMHOST Carol");
    ASSERT_TRUE(bob->Sync());
    carol->Send("JOINROOM Alpha\r\n");
    EXPECT_EQ(carol->Next("JOINROOM"), "\r\nDPLAYHOST=127.0.0.2\r\nURL=http://127.0.0.1/alpha\r\n");
    carol->Send("ROOMQUIT Bob\r\nROOMQUIT Carol\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTCHANGE"), "\r\nCarol=INROOM\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTCHANGE"), "\r\nCarol=INLOBBY\r\n");
    bob->Send("ROOMHOST Bob");
    ASSERT_TRUE(bob->Sync());
    carol->Send("JOINROOM Alpha\r\n");
    EXPECT_EQ(carol->Next("JOINROOM"), "\r\nDPLAYHOST=127.0.0.3\r\nURL=http://127.0.0.1/alpha\r\n");
    Settle();

    // Bob's connection goes: he leaves the lobby and the room, whose oldest player, Alice,
    // is its host again.
    Forget(bob.get());
    bob.reset();
    EXPECT_EQ(carol->Next("PLAYERLISTDELETE"), "\r\nBob\r\n");
    EXPECT_EQ(carol->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=2\r\nMAX=8\r\n");
    carol->Send("ROOMQUIT Carol\r\nJOINROOM Alpha\r\n");
    EXPECT_EQ(carol->Next("JOINROOM"), "\r\nDPLAYHOST=127.0.0.2\r\nURL=http://127.0.0.1/alpha\r\n");
    carol->Send("ROOMQUIT Carol\r\n");
    alice->Send("ROOMQUIT Alice\r\n");
    EXPECT_EQ(carol->Next("ROOMLISTDELETE"), "\r\nAlpha\r\n");
    EXPECT_EQ(server_->lobby().roomCount(), 0);
    EXPECT_TRUE(server_->lobby().Consistent());
}

// The test's thread in a network namespace of its own for a while: it goes away with the
// process, and the thread returns to where it was when this ends.
class OwnNetworkNamespace {
public:
    // An error text, or empty when the namespace is ready with these addresses on its loopback.
    QString Enter(const QStringList& addresses) {
        if (::geteuid() != 0) return "not root: a network namespace cannot be made";
        if (QStandardPaths::findExecutable("ip").isEmpty()) return "no ip command";
        previous_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (previous_ < 0 || ::unshare(CLONE_NEWNET) != 0) return "unshare failed";
        if (QProcess::execute("ip", {"link", "set", "lo", "up"}) != 0) return "ip link failed";
        for (const QString& address : addresses)
            if (QProcess::execute("ip", {"address", "add", address + "/32", "dev", "lo"}) != 0)
                return "ip address failed";
        return {};
    }
    ~OwnNetworkNamespace() {
        if (previous_ >= 0) {
            ::setns(previous_, CLONE_NEWNET);
            ::close(previous_);
        }
    }

private:
    int previous_ = -1;
};

TEST_F(LobbyServerTest, AHostOnTheServersLoopbackIsAnnouncedAtTheAddressTheJoinerReached) {
    OwnNetworkNamespace network;
    if (const QString why = network.Enter({"10.66.0.1", "10.66.0.2", "10.66.0.3"}); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    LobbyOptions options = TestOptions();
    options.listenAddress = QHostAddress::AnyIPv4;
    Start(options);
    // Alice plays on the server's machine, Bob and Carol reach it from elsewhere.
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "10.66.0.2", kFingerprint, "10.66.0.1");
    auto carol = Player("Carol", "10.66.0.3", kFingerprint, "10.66.0.1");
    auto dave = Player("Dave", "127.0.0.4");
    alice->Send("CREATE ROOM Local\r\n");
    ASSERT_EQ(alice->Next("ROOMCREATE"), "\r\nOK\r\n");
    carol->Send("CREATE ROOM Remote\r\n");
    ASSERT_EQ(carol->Next("ROOMCREATE"), "\r\nOK\r\n");
    Settle();
    struct Case {
        LobbyTestClient* joiner;
        const char* room;
        QByteArray host;
    };
    const Case cases[] = {
        {bob.get(), "Local", "10.66.0.1"},   // the server's address that Bob reached
        {dave.get(), "Local", "127.0.0.2"},  // on loopback too: as the server sees Alice
        {bob.get(), "Remote", "10.66.0.3"},  // not on loopback: as seen
        {dave.get(), "Remote", "10.66.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        c.joiner->Send(QByteArray("JOINROOM ") + c.room + "\r\n");
        EXPECT_EQ(c.joiner->Next("JOINROOM"), "\r\nDPLAYHOST=" + c.host + "\r\nURL=\r\n");
    }
}

TEST_F(LobbyServerTest, PlayerStatesAndClosedConnections) {
    Start();
    auto alice = Player("Alice");
    auto bob = Player("Bob");
    bob->Send("CREATE ROOM Solo\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTCHANGE"), "\r\nBob=INROOM\r\n");
    bob->Send("INGAME\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTCHANGE"), "\r\nBob=INGAME\r\n");
    bob->Send("INROOM\r\nINROOM\r\n");
    EXPECT_EQ(alice->Next("PLAYERLISTCHANGE"), "\r\nBob=INROOM\r\n");
    Settle();

    bob->socket().disconnectFromHost();
    EXPECT_EQ(alice->Next("PLAYERLISTDELETE"), "\r\nBob\r\n");
    EXPECT_EQ(alice->Next("ROOMLISTDELETE"), "\r\nSolo\r\n");
    EXPECT_FALSE(alice->Has("PLAYERLISTCHANGE", 0));
    EXPECT_EQ(server_->lobby().playerCount(), 1);
}

TEST_F(LobbyServerTest, OutdatedFingerprintsGetTheUpdateOrder) {
    LobbyOptions options = TestOptions();
    options.lobby.update = UpdateOrder{kFingerprint, "vantor.exe", "ftp://127.0.0.1:2121/pub/vantor.exe",
                                       "$VANTOR\\vantor.exe", false};
    Start(options);
    for (const QByteArray& fingerprint : {QByteArray("ffffffffffffffffffffffffffffffff"), QByteArray()}) {
        auto old = Connect();
        EXPECT_EQ(old->Login("Old" + QByteArray::number(fingerprint.size()), fingerprint), "\r\nOK\r\n");
        EXPECT_EQ(old->Next("FETCHWELL"),
                  "\r\nvantor.exe\r\n-URL=ftp://127.0.0.1:2121/pub/vantor.exe\r\n-MD5=" + kFingerprint +
                      "\r\n-REMOTEDIR=$VANTOR\\vantor.exe\r\n-EXECUTE=NO\r\n-DESC=update\r\n");
    }
    auto current = Player("Current");
    ASSERT_TRUE(current->Sync());
    EXPECT_FALSE(current->Has("FETCHWELL", 0));
}

TEST_F(LobbyServerTest, IdleClientsAreDroppedAndKeepalivesKeepThem) {
    LobbyOptions options = TestOptions();
    options.idleTimeoutMs = 300;
    Start(options);
    auto silent = Player("Silent");
    auto talker = Player("Talker");
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray deleted;
    while (elapsed.elapsed() < 1500) {
        talker->Send("KEEPALIVE\r\n");
        if (deleted.isNull())
            deleted = talker->Next("PLAYERLISTDELETE", 100);
        else
            WaitUntil([] { return false; }, 100);
    }
    EXPECT_EQ(deleted, "\r\nSilent\r\n");
    EXPECT_TRUE(silent->WaitClosed());
    EXPECT_TRUE(talker->connected());
    EXPECT_EQ(server_->lobby().playerCount(), 1);
}

TEST_F(LobbyServerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    LobbyOptions options = TestOptions();
    options.maxClients = 2;
    Start(options);
    auto alice = Player("Alice");
    auto bob = Player("Bob");
    LobbyTestClient third;
    third.Connect(QHostAddress::LocalHost, server_->serverPort());  // may be closed before it is seen open
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(third.raw().isEmpty());
    ASSERT_TRUE(alice->Sync());
    Forget(bob.get());
    bob.reset();
    EXPECT_EQ(alice->Next("PLAYERLISTDELETE"), "\r\nBob\r\n");
    auto fourth = Connect();
    EXPECT_EQ(fourth->Login("Dave"), "\r\nOK\r\n");
}

// When each LOBBYCHAT message arrives at `reader` (ms on `clock`), until `count` did or the time
// is up.
std::vector<qint64> ChatArrivals(LobbyTestClient& reader, const QElapsedTimer& clock, std::size_t count,
                                 int timeoutMs, QList<QByteArray>* texts = nullptr) {
    std::vector<qint64> arrivals;
    while (arrivals.size() < count && clock.elapsed() < timeoutMs) {
        const QByteArray text = reader.Next("LOBBYCHAT", 20);
        if (text.isNull()) continue;
        arrivals.push_back(clock.elapsed());
        if (texts) texts->append(text);
    }
    return arrivals;
}

TEST_F(LobbyServerTest, TheCommandRateLetsABurstThroughThenOneLineASecond) {
    LobbyOptions options = TestOptions();
    options.commandRate = 1;  // in bursts of four
    Start(options);
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "127.0.0.3");
    // The login took one of Alice's four; a second gives it back.
    WaitUntil([] { return false; }, 1100);
    QByteArray six;
    for (int i = 1; i <= 6; ++i) six += "CHAT line " + QByteArray::number(i) + "\r\n";
    QElapsedTimer clock;
    clock.start();
    alice->Send(six);
    QList<QByteArray> texts;
    const std::vector<qint64> arrivals = ChatArrivals(*bob, clock, 5, 3000, &texts);
    ASSERT_EQ(arrivals.size(), 5u) << texts.join().toStdString();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[i], "\r\n`Alice> line " + QByteArray::number(i + 1) + "\r\n");
    for (int i = 0; i < 4; ++i) EXPECT_LT(arrivals[i], 500) << "line " << i + 1;
    EXPECT_GE(arrivals[4], 900);
    EXPECT_LT(arrivals[4], 2000);
}

TEST_F(LobbyServerTest, ChatIsRateLimitedPerAddressAsWellAndTheClientsOfOneTakeTurns) {
    LobbyOptions options = TestOptions();
    options.chatRate = 2;  // lines a second for all clients of one address; bursts of eight
    Start(options);
    auto reader = Player("Reader", "127.0.0.2");
    auto elsewhere = Player("Elsewhere", "127.0.0.3");
    std::vector<std::unique_ptr<LobbyTestClient>> crowd;
    for (int i = 0; i < 10; ++i) crowd.push_back(Player("Crowd" + QByteArray::number(i), "127.0.0.4"));
    Settle();

    // Ten clients of one address, one line each (well within each one's own rate): eight at
    // once, the others at the address's pace. Another address is not held up by them.
    QElapsedTimer clock;
    clock.start();
    for (auto& member : crowd) member->Send("CHAT from the crowd\r\n");
    WaitUntil([] { return false; }, 100);
    elsewhere->Send("CHAT from elsewhere\r\n");
    QList<QByteArray> texts;
    std::vector<qint64> arrivals = ChatArrivals(*reader, clock, 9, 400, &texts);
    ASSERT_EQ(arrivals.size(), 9u) << texts.join().toStdString();
    EXPECT_EQ(texts.count("\r\n`Elsewhere> from elsewhere\r\n"), 1);
    arrivals = ChatArrivals(*reader, clock, 1, 2000, &texts);
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_GE(arrivals[0], 450);  // the ninth of the crowd: a new line every half second
    arrivals = ChatArrivals(*reader, clock, 1, 2500);
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_GE(arrivals[0], 950);
    reader->Clear();

    // One of them floods; a neighbour's line waits for one turn, not for the whole flood.
    QByteArray flood;
    for (int i = 0; i < 10; ++i) flood += "CHAT flood\r\n";
    crowd[0]->Send(flood);
    WaitUntil([] { return false; }, 50);
    crowd[1]->Send("CHAT my turn\r\n");
    texts.clear();
    ChatArrivals(*reader, clock, 3, clock.elapsed() + 2500, &texts);
    ASSERT_TRUE(texts.contains("\r\n`Crowd1> my turn\r\n")) << texts.join().toStdString();
    EXPECT_LE(texts.indexOf("\r\n`Crowd1> my turn\r\n"), 2) << texts.join().toStdString();

    // Coming back does not fill the address's allowance again.
    for (auto& member : crowd) Forget(member.get());
    crowd.clear();
    ASSERT_TRUE(WaitUntil([&] { return server_->connectionCount() == 2; }));
    auto back = Player("Back", "127.0.0.4");
    reader->Clear();
    clock.restart();
    back->Send(QByteArray("CHAT again\r\n").repeated(8));
    EXPECT_LE(ChatArrivals(*reader, clock, 8, 300).size(), 2u) << log_.join().toStdString();
}

TEST_F(LobbyServerTest, ALoginDeadlineAndACapOnConnectionsFromOneAddress) {
    LobbyOptions options = TestOptions();
    options.loginTimeoutMs = 400;
    options.maxPerAddress = 3;
    Start(options);
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "127.0.0.2");
    // Never logs in, yet is never silent either.
    auto lingerer = Connect("127.0.0.2");
    ASSERT_TRUE(lingerer->Has("HELLO", 2000));

    // A fourth from that address is closed unheard; another address is served.
    LobbyTestClient fourth;
    fourth.Connect(QHostAddress::LocalHost, server_->serverPort(), QHostAddress("127.0.0.2"));
    EXPECT_TRUE(fourth.WaitClosed(2000));
    EXPECT_TRUE(fourth.raw().isEmpty());
    auto carol = Player("Carol", "127.0.0.3");

    QElapsedTimer clock;
    clock.start();
    while (lingerer->connected() && clock.elapsed() < 3000) {
        lingerer->Send("KEEPALIVE\r\n");
        WaitUntil([] { return false; }, 50);
    }
    EXPECT_FALSE(lingerer->connected());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(log_.join().contains(" disconnected: no login within 0.4 s\n")) << log_.join().toStdString();
    // The logged-in ones stay, and the freed place takes a newcomer.
    EXPECT_TRUE(alice->connected() && bob->connected());
    auto dave = Player("Dave", "127.0.0.2");
    EXPECT_EQ(server_->lobby().playerCount(), 4);
}

TEST_F(LobbyServerTest, TheHostChangesOnlyAsTheSessionMigratesAndOnlyTheHostDescribesTheRoom) {
    Start();
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "127.0.0.3");
    auto carol = Player("Carol", "127.0.0.4");
    auto dave = Player("Dave", "127.0.0.5");
    OpenRoom(*alice, "Alpha", {bob.get(), carol.get()});
    // Where a newcomer is sent, and what the room list says, without changing the room.
    const auto hostSeen = [&] {
        dave->Send("JOINROOM Alpha\r\n");
        const QByteArray answer = dave->Next("JOINROOM");
        dave->Send("ROOMQUIT Dave\r\n");
        Settle();
        return answer.mid(answer.indexOf('=') + 1, answer.indexOf("\r\nURL") - answer.indexOf('=') - 1);
    };
    const auto roomList = [&] {
        Settle();
        dave->Send("list rooms\r\n");
        return dave->Next("ROOMLIST");
    };

    // Carol is not next in line: her claim is refused, and so are her settings.
    carol->Send("ROOMHOST Carol");
    ASSERT_TRUE(carol->Sync());
    carol->Send("ROOMMAX 3\r\nROOMURL http://127.0.0.1/carol\r\n");
    EXPECT_EQ(hostSeen(), "127.0.0.2");
    EXPECT_EQ(roomList(), "\r\nAlpha [3/8]\r\n");
    EXPECT_TRUE(log_.join().contains("\"Carol\" is not next in line for the room \"Alpha\": not its host"))
        << log_.join().toStdString();

    // Bob is: the session layer makes the member that joined next after the host its successor.
    bob->Send("ROOMHOST Bob");
    ASSERT_TRUE(bob->Sync());
    EXPECT_EQ(hostSeen(), "127.0.0.3");
    bob->Send("ROOMMAX 5\r\n");
    EXPECT_EQ(carol->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=3\r\nMAX=5\r\n");
    alice->Send("ROOMMAX 2\r\nROOMURL http://127.0.0.1/alice\r\n");
    EXPECT_EQ(roomList(), "\r\nAlpha [3/5]\r\n");

    // Alice, whom the session left behind, is last in line now: after Bob comes Carol.
    alice->Send("ROOMHOST Alice");
    ASSERT_TRUE(alice->Sync());
    EXPECT_EQ(hostSeen(), "127.0.0.3");
    carol->Send("ROOMHOST Carol");
    ASSERT_TRUE(carol->Sync());
    EXPECT_EQ(hostSeen(), "127.0.0.4");
    EXPECT_TRUE(server_->lobby().Consistent());
}

// Players who join at the same moment can stand in another order in lobbyd than in the room's
// session: once the host is gone, the member the session made host is believed, whoever it is.
TEST_F(LobbyServerTest, AfterTheHostIsGoneTheFirstMemberToClaimTheRoomIsItsHost) {
    Start();
    auto alice = Player("Alice", "127.0.0.2");
    auto bob = Player("Bob", "127.0.0.3");
    auto carol = Player("Carol", "127.0.0.4");
    auto dave = Player("Dave", "127.0.0.5");
    auto eve = Player("Eve", "127.0.0.6");
    OpenRoom(*alice, "Alpha", {bob.get(), carol.get(), dave.get()});
    Forget(alice.get());
    alice.reset();
    EXPECT_EQ(eve->Next("PLAYERLISTDELETE"), "\r\nAlice\r\n");

    // Dave is third in lobbyd's line, but the session made him host.
    dave->Send("ROOMHOST Dave");
    ASSERT_TRUE(dave->Sync());
    carol->Send("ROOMHOST Carol");  // a second claim finds a host the session chose
    ASSERT_TRUE(carol->Sync());
    eve->Send("JOINROOM Alpha\r\n");
    const QByteArray answer = eve->Next("JOINROOM");
    EXPECT_TRUE(answer.startsWith("\r\nDPLAYHOST=127.0.0.5\r\n")) << answer.toStdString();
    EXPECT_TRUE(log_.join().contains("\"Dave\" is the host of the room \"Alpha\" now"))
        << log_.join().toStdString();
    EXPECT_TRUE(log_.join().contains("\"Carol\" is not next in line for the room \"Alpha\": not its host"));
    EXPECT_TRUE(server_->lobby().Consistent());
}

TEST_F(LobbyServerTest, AHostBackAfterALostConnectionAnnouncesItsRoomAgain) {
    struct Case {
        const char* name;
        bool successorClaims;  // the session layer made Bob host meanwhile
        QByteArray answer;
    };
    const Case cases[] = {{"the session went on", false, "\r\nOK\r\n"},
                          {"the session moved to Bob", true, "\r\nREJECT NAME IN USE\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        players_.clear();
        auto alice = Player("Alice", "127.0.0.2");
        auto bob = Player("Bob", "127.0.0.3");
        auto carol = Player("Carol", "127.0.0.4");
        OpenRoom(*alice, "Alpha", {bob.get()});
        // Alice's connection to the lobby is lost; her room's session goes on without it.
        Forget(alice.get());
        alice.reset();
        EXPECT_EQ(carol->Next("PLAYERLISTDELETE"), "\r\nAlice\r\n");
        if (c.successorClaims) {
            bob->Send("ROOMHOST Bob");
            ASSERT_TRUE(bob->Sync());
        }
        // Neither another player nor Alice's name from elsewhere gets the room.
        carol->Send("CREATE ROOM Alpha\r\n");
        EXPECT_EQ(carol->Next("ROOMCREATE"), "\r\nREJECT NAME IN USE\r\n");
        auto impostor = Player("Alice", "127.0.0.5");
        impostor->Send("CREATE ROOM alpha\r\n");
        EXPECT_EQ(impostor->Next("ROOMCREATE"), "\r\nREJECT NAME IN USE\r\n");
        Forget(impostor.get());
        impostor.reset();
        EXPECT_EQ(carol->Next("PLAYERLISTDELETE"), "\r\nAlice\r\n");
        Settle();

        // Back from where she played, Alice announces the room again, as her client does.
        auto back = Player("Alice", "127.0.0.2");
        back->Send("CREATE ROOM Alpha\r\n");
        EXPECT_EQ(back->Next("ROOMCREATE"), c.answer);
        if (c.successorClaims) {
            carol->Send("JOINROOM Alpha\r\n");
            EXPECT_EQ(carol->Next("JOINROOM"), "\r\nDPLAYHOST=127.0.0.3\r\nURL=\r\n");
        } else {
            EXPECT_EQ(carol->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=2\r\nMAX=8\r\n");
            EXPECT_EQ(carol->Next("PLAYERLISTCHANGE"), "\r\nAlice=INROOM\r\n");
            back->Send("ROOMMAX 4\r\n");
            EXPECT_EQ(carol->Next("ROOMINFO"), "\r\nNAME=Alpha\r\nPLAYERS=2\r\nMAX=4\r\n");
            carol->Send("JOINROOM Alpha\r\n");
            EXPECT_EQ(carol->Next("JOINROOM"), "\r\nDPLAYHOST=127.0.0.2\r\nURL=\r\n");
            EXPECT_FALSE(carol->Has("ROOMNEW", 0));
        }
        carol->Send("list rooms\r\n");
        EXPECT_EQ(carol->Next("ROOMLIST"), c.successorClaims ? "\r\nAlpha [2/8]\r\n" : "\r\nAlpha [3/4]\r\n");
        EXPECT_TRUE(server_->lobby().Consistent());
        players_.clear();
    }
}

// A plain non-blocking socket, for what the Qt socket would not do: fill the server's buffers
// and close with bytes of its own still on the way.
class RawSocket {
public:
    explicit RawSocket(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~RawSocket() { Close(); }
    // What the kernel took.
    qsizetype Send(const QByteArray& bytes) {
        const ssize_t sent = ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
        return sent < 0 ? 0 : sent;
    }
    QByteArray Drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return received_;
            received_.append(buffer, got);
        }
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    QByteArray received_;
};

TEST_F(LobbyServerTest, AClientThatClosesWhileHeldBackGoesAtOnceWithWhatItQueued) {
    LobbyOptions options = TestOptions();
    options.commandRate = 1;
    Start(options);
    auto alice = Player("Alice", "127.0.0.2");
    RawSocket flooder(server_->serverPort());
    WaitUntil([&] { return flooder.Drain().contains("<HELLO>\r\nlogin\r\n</HELLO>\r\n"); });
    flooder.Send("login:Flooder:\r\n");
    ASSERT_EQ(alice->Next("PLAYERLISTADD"), "\r\nFlooder\r\n");
    // Far more than its rate lets run: the server's buffers fill, and so do the flooder's.
    QByteArray lines;
    for (int i = 0; i < 8192; ++i) lines += "CHAT flood\r\n";
    QElapsedTimer clock;
    clock.start();
    int refused = 0;
    qsizetype sent = 0;
    while (refused < 20 && sent < 8 << 20 && clock.elapsed() < 5000) {
        const qsizetype taken = flooder.Send(lines);
        sent += taken;
        if (taken == 0) ++refused;
        WaitUntil([] { return false; }, 5);
    }
    flooder.Drain();  // nothing unread on its side: its close is a plain one behind its bytes
    flooder.Close();
    clock.restart();
    EXPECT_EQ(alice->Next("PLAYERLISTDELETE", 1000), "\r\nFlooder\r\n");
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(server_->connectionCount(), 1);
    EXPECT_EQ(server_->lobby().playerCount(), 1);
}

TEST_F(LobbyServerTest, ALineForMoreClientsThanOneFlushServesReachesEachInOrder) {
    // A flush writes to a few hundred clients; the rest follow in the next ones, unasked.
    constexpr int kClients = 700;  // within the listening socket's backlog
    LobbyOptions options = TestOptions();
    options.maxClients = kClients + 10;
    options.maxPerAddress = kClients + 10;
    Start(options);
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<RawSocket>(server_->serverPort()));
    // Whether every client but `except` has had `text`.
    const auto allHave = [&](const QByteArray& text, int except = -1) {
        return WaitUntil(
            [&] {
                for (int i = 0; i < kClients; ++i)
                    if (i != except && !clients[i]->Drain().contains(text)) return false;
                return true;
            },
            20000);
    };
    ASSERT_TRUE(allHave("<HELLO>\r\nlogin\r\n</HELLO>\r\n"));
    for (int i = 0; i < kClients; ++i) clients[i]->Send("login:p" + QByteArray::number(i) + ":\r\n");
    ASSERT_TRUE(allHave("<HELLO>\r\nOK\r\n</HELLO>\r\n"));
    // The last one's arrival has reached the others.
    ASSERT_TRUE(allHave("<PLAYERLISTADD>\r\np" + QByteArray::number(kClients - 1) + "\r\n", kClients - 1));
    std::vector<qsizetype> from;
    for (const auto& client : clients) from.push_back(client->Drain().size());
    // Lines one by one, a few milliseconds apart, so that some come while the flushes that take
    // the earlier ones to the others are under way.
    QByteArray chat;
    for (int line = 0; line < 40; ++line) {
        clients[0]->Send("CHAT line " + QByteArray::number(line) + "\r\n");
        chat += "<LOBBYCHAT>\r\n`p0> line " + QByteArray::number(line) + "\r\n</LOBBYCHAT>\r\n";
        WaitUntil([] { return false; }, 2);
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (int i = 1; i < kClients; ++i)
                if (clients[i]->Drain().size() - from[i] < chat.size()) return false;
            return true;
        },
        10000));
    int whole = 0;
    for (int i = 1; i < kClients; ++i) whole += clients[i]->Drain().mid(from[i]) == chat;
    EXPECT_EQ(whole, kClients - 1);
    EXPECT_EQ(clients[0]->Drain().size(), from[0]);  // the speaker hears no echo
}

}  // namespace
}  // namespace corvelle::lobbyd
