// lobbyd's protocol against plain test clients over loopback TCP, the server in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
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
    const QByteArray cases[] = {"", "alice", "ALICE", "Al<ice", "Bo=b", "tab\there", QByteArray(65, 'x')};
    for (const QByteArray& name : cases) {
        SCOPED_TRACE(name.toStdString());
        auto other = Connect();
        EXPECT_EQ(other->Login(name), "\r\nREJECT DUPLICATE ID\r\n");
        EXPECT_TRUE(other->WaitClosed());
    }
    ASSERT_TRUE(alice->Sync());
    EXPECT_FALSE(alice->Has("PLAYERLISTADD", 0));
    EXPECT_EQ(server_->lobby().playerCount(), 1);
    // The name is free again once its player is gone.
    Forget(alice.get());
    alice.reset();
    ASSERT_TRUE(WaitUntil([&] { return server_->lobby().playerCount() == 0; }));
    auto again = Connect();
    EXPECT_EQ(again->Login("alice"), "\r\nOK\r\n");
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

}  // namespace
}  // namespace corvelle::lobbyd
