// The client against a real relay server on loopback: an allocation, permissions and a channel
// carry datagrams both ways; refreshes keep it; the server's own rules keep out strangers, wrong
// and expired credentials and peers nobody permitted.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "CoturnServer.h"

namespace corvelle::test {
namespace {

using namespace dplay::turn;

constexpr const char* kUsers = "lt-cred-mech\nuser=player:tr0ub4dor\nuser=other:correct-horse";
constexpr const char* kSecret = "shared-secret-of-the-lab";

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

class CoturnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        users_ = new CoturnServer(CoturnServer::LabConfig(kUsers));
        rest_ = new CoturnServer(
            CoturnServer::LabConfig(std::string("use-auth-secret\nstatic-auth-secret=") + kSecret));
    }
    static void TearDownTestSuite() {
        delete users_;
        delete rest_;
    }
    void SetUp() override {
        if (!users_->ready() || !rest_->ready())
            GTEST_FAIL() << "turnserver did not start: " << users_->Log();
    }
    static CoturnServer* users_;
    static CoturnServer* rest_;
};
CoturnServer* CoturnTest::users_ = nullptr;
CoturnServer* CoturnTest::rest_ = nullptr;

// What reaches a peer socket within the time.
std::optional<std::pair<TransportAddress, Bytes>> AtPeer(DrivenClient& driven, const UdpSocket& peer) {
    std::optional<std::pair<TransportAddress, Bytes>> got;
    driven.RunUntil([&] { return (got = peer.Receive(5)).has_value(); }, 2000);
    return got;
}

TEST_F(CoturnTest, DatagramsGoBothWaysThroughPermissionAndChannel) {
    DrivenClient driven(users_->address(), "player", "tr0ub4dor");
    ASSERT_TRUE(driven.Allocate()) << users_->Log();
    TurnClient& client = driven.client();
    const TransportAddress relayed = *client.relayedAddress();
    EXPECT_EQ(relayed.V4HostOrder(), 0x7F000001u);
    EXPECT_GE(relayed.port, users_->minPort());
    EXPECT_LE(relayed.port, users_->maxPort());
    ASSERT_TRUE(client.mappedAddress());

    UdpSocket peer(0x7F000003);
    UdpSocket stranger(0x7F000004);
    ASSERT_TRUE(peer.ok() && stranger.ok());
    client.Permit(peer.address(), driven.Now());
    ASSERT_TRUE(driven.RunUntil([&] { return client.Permitted(peer.address()); }));

    // Indications before a channel: Send to the peer, Data back.
    ASSERT_TRUE(client.SendToPeer(peer.address(), Text("hello peer").data(), 10));
    auto got = AtPeer(driven, peer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, relayed);  // the peer sees the relayed address, not the client's
    EXPECT_EQ(got->second, Text("hello peer"));
    // A stranger's datagram is dropped by the server; the peer's after it arrives alone.
    stranger.SendTo(relayed, Text("let me in"));
    peer.SendTo(relayed, Text("hello client"));
    ASSERT_TRUE(driven.RunUntil([&] { return !driven.received().empty(); }));
    driven.RunUntil([] { return false; }, 100);
    ASSERT_EQ(driven.received().size(), 1u);
    EXPECT_EQ(driven.received()[0].first, peer.address());
    EXPECT_EQ(driven.received()[0].second, Text("hello client"));

    // A channel: ChannelData both ways.
    const std::uint16_t channel = client.Bind(peer.address(), driven.Now());
    EXPECT_GE(channel, kFirstChannel);
    ASSERT_TRUE(driven.RunUntil([&] { return client.ChannelBound(peer.address()); }));
    ASSERT_TRUE(client.SendToPeer(peer.address(), Text("on the channel").data(), 14));
    got = AtPeer(driven, peer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, Text("on the channel"));
    driven.received().clear();
    peer.SendTo(relayed, Text("back on it"));
    ASSERT_TRUE(driven.RunUntil([&] { return !driven.received().empty(); }));
    EXPECT_EQ(driven.received()[0].second, Text("back on it"));

    // Refreshes of the allocation, the permission and the channel, brought forward: all
    // answered, and the relay still carries.
    const std::uint32_t lifetime = client.lifetimeSeconds();
    driven.SkipAhead(std::uint64_t{lifetime} * 1000);
    const std::uint64_t before = client.NextDueMs();
    ASSERT_LE(before, driven.Now());
    ASSERT_TRUE(driven.RunUntil([&] { return client.NextDueMs() > driven.Now() + 60 * 1000; }))
        << "refreshes not answered";
    EXPECT_EQ(client.state(), TurnClient::State::Allocated);
    ASSERT_TRUE(client.SendToPeer(peer.address(), Text("still here").data(), 10));
    got = AtPeer(driven, peer);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, Text("still here"));

    // Given back: nothing more is taken from the relay or sent through it.
    client.Release();
    driven.RunUntil([] { return false; }, 100);
    driven.received().clear();
    peer.SendTo(relayed, Text("anyone?"));
    driven.RunUntil([] { return false; }, 200);
    EXPECT_TRUE(driven.received().empty());
    EXPECT_FALSE(client.SendToPeer(peer.address(), Text("x").data(), 1));
}

TEST_F(CoturnTest, TimeLimitedUserNamesFromTheSharedSecretAllocate) {
    const long long now = static_cast<long long>(std::time(nullptr));
    const auto [user, password] = RestCredentials(kSecret, now + 3600, "player");
    DrivenClient driven(rest_->address(), user, password);
    EXPECT_TRUE(driven.Allocate()) << rest_->Log();
}

TEST_F(CoturnTest, TheServerRefusesWrongExpiredAndMissingCredentials) {
    const long long now = static_cast<long long>(std::time(nullptr));
    const auto expired = RestCredentials(kSecret, now - 60, "player");
    const auto otherSecret = RestCredentials("not-the-secret", now + 3600, "player");
    const struct {
        const char* name;
        CoturnServer* server;
        std::string user;
        std::string password;
    } cases[] = {
        {"wrong password", users_, "player", "tr0ub4dor&3"},
        {"another user's password", users_, "other", "tr0ub4dor"},
        {"unknown user", users_, "nobody", "tr0ub4dor"},
        {"no credentials", users_, "", ""},
        {"expired user name", rest_, expired.first, expired.second},
        {"signed with another secret", rest_, otherSecret.first, otherSecret.second},
        {"a long-term user on the secret's server", rest_, "player", "tr0ub4dor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrivenClient driven(c.server->address(), c.user, c.password);
        EXPECT_FALSE(driven.Allocate());
        EXPECT_EQ(driven.client().state(), TurnClient::State::Failed);
        EXPECT_EQ(driven.client().failure(), TurnClient::Failure::Refused);
        ASSERT_TRUE(driven.client().lastError());
        EXPECT_EQ(driven.client().lastError()->code, 401);
    }
}

// Nonces that go stale after a second: the client takes the new one and asks again, and its
// allocation, permissions and refreshes go on.
TEST(CoturnNonceTest, AStaleNonceIsReplacedAndTheRequestAskedAgain) {
    CoturnServer server(CoturnServer::LabConfig(kUsers) + "stale-nonce=1\n");
    ASSERT_TRUE(server.ready()) << server.Log();
    DrivenClient driven(server.address(), "player", "tr0ub4dor");
    ASSERT_TRUE(driven.Allocate());
    driven.RunUntil([] { return false; }, 2100);
    UdpSocket peer(0x7F000003);
    driven.client().Permit(peer.address(), driven.Now());
    ASSERT_TRUE(driven.RunUntil([&] { return driven.client().Permitted(peer.address()); })) << server.Log();
    ASSERT_TRUE(driven.client().lastError());
    EXPECT_EQ(driven.client().lastError()->code, 438);  // it was stale, and that was mended
    driven.SkipAhead(std::uint64_t{driven.client().lifetimeSeconds()} * 1000);
    ASSERT_TRUE(driven.RunUntil([&] { return driven.client().NextDueMs() > driven.Now() + 60 * 1000; }));
    EXPECT_EQ(driven.client().state(), TurnClient::State::Allocated);
}

// The relay is bounded: whatever one side sends in a burst, no more than max-bps a second
// comes out of it on the other side, in either direction.
TEST(CoturnBoundTest, ABurstComesOutAtMostAtTheBandwidthCap) {
    constexpr std::size_t kCap = 65536;
    CoturnServer server(CoturnServer::LabConfig(kUsers) + "max-bps=" + std::to_string(kCap) + "\n");
    ASSERT_TRUE(server.ready()) << server.Log();
    DrivenClient driven(server.address(), "player", "tr0ub4dor");
    ASSERT_TRUE(driven.Allocate());
    UdpSocket peer(0x7F000003);
    driven.client().Bind(peer.address(), driven.Now());
    ASSERT_TRUE(driven.RunUntil([&] { return driven.client().ChannelBound(peer.address()); }));
    const Bytes body(1000, 'x');
    constexpr int kBurst = 400;  // 400 kB, six times the cap

    for (int i = 0; i < kBurst; ++i) driven.client().SendToPeer(peer.address(), body.data(), body.size());
    std::size_t atPeer = 0;
    for (const std::uint64_t until = NowMs() + 1000; NowMs() < until;)
        if (auto d = peer.Receive(10)) atPeer += d->second.size();

    for (int i = 0; i < kBurst; ++i) peer.SendTo(*driven.client().relayedAddress(), body);
    driven.RunUntil([] { return false; }, 1000);
    std::size_t atClient = 0;
    for (const auto& [from, data] : driven.received()) atClient += data.size();

    for (const std::size_t got : {atPeer, atClient}) {
        EXPECT_GT(got, 0u);
        EXPECT_LE(got, kCap + body.size());
    }
}

// The example configuration lobbyd's package ships, as an operator would run it (with where it
// listens and its secret given on the command line).
TEST(CoturnExampleTest, ShippedConfigRelaysForTimeLimitedNamesOnlyAndNotToPrivatePeers) {
    std::ifstream in(TURN_EXAMPLE_CONFIG);
    const std::string config{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(config.empty());
    CoturnServer server(config, {std::string("--static-auth-secret=") + kSecret});
    ASSERT_TRUE(server.ready()) << server.Log();
    const long long now = static_cast<long long>(std::time(nullptr));
    const auto [user, password] = RestCredentials(kSecret, now + 3600, "player");

    DrivenClient first(server.address(), user, password);
    ASSERT_TRUE(first.Allocate()) << server.Log();
    // A peer on loopback (this machine) is refused.
    UdpSocket local(0x7F000003);
    first.client().Permit(local.address(), first.Now());
    ASSERT_TRUE(first.RunUntil([&] { return first.client().lastError().has_value(); }));
    EXPECT_EQ(first.client().lastError()->code, 403);
    EXPECT_FALSE(first.client().Permitted(local.address()));

    // Two relays per user name at once; the third is refused.
    DrivenClient second(server.address(), user, password);
    EXPECT_TRUE(second.Allocate());
    DrivenClient third(server.address(), user, password);
    EXPECT_FALSE(third.Allocate());
    ASSERT_TRUE(third.client().lastError());
    EXPECT_EQ(third.client().lastError()->code, 486);

    // Without a name made from the secret: refused.
    DrivenClient stranger(server.address(), "player", "password");
    EXPECT_FALSE(stranger.Allocate());

    // No TCP listener at all.
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001);
    to.sin_port = htons(server.address().port);
    EXPECT_NE(::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(tcp);
}

}  // namespace
}  // namespace corvelle::test
