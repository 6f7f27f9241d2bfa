// An allocation put in reach of a host's own socket through stand-ins, against a real relay
// server on loopback: datagrams pass one for one both ways, a stand-in takes nothing from anyone
// but the host, and two ENet hosts link and exchange guaranteed messages through the relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "CoturnServer.h"
#include "TurnRelay.h"

namespace corvelle::test {
namespace {

using namespace dplay::turn;

ENetAddress Enet(const TransportAddress& a) {
    ENetAddress e{};
    e.host = ENET_HOST_TO_NET_32(a.V4HostOrder());
    e.port = a.port;
    return e;
}
TransportAddress FromEnet(const ENetAddress& e) {
    return TransportAddress::V4(ENET_NET_TO_HOST_32(e.host), e.port);
}

TurnSettings Settings(const CoturnServer& server) {
    TurnSettings s;
    s.server = server.address();
    s.user = "player";
    s.password = "tr0ub4dor";
    s.firstWaitMs = 100;
    return s;
}

class RelayedEnetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        enet_initialize();
        server_ = new CoturnServer(CoturnServer::LabConfig("lt-cred-mech\nuser=player:tr0ub4dor"));
    }
    static void TearDownTestSuite() {
        delete server_;
        enet_deinitialize();
    }
    void SetUp() override {
        if (!server_->ready()) GTEST_FAIL() << "turnserver did not start: " << server_->Log();
    }
    static CoturnServer* server_;
};
CoturnServer* RelayedEnetTest::server_ = nullptr;

TEST_F(RelayedEnetTest, StandInPassesOneForOneAndOnlyTheHostsDatagrams) {
    UdpSocket host, peer(0x7F000003), stranger(0x7F000004);
    ASSERT_TRUE(host.ok() && peer.ok() && stranger.ok());
    TurnRelay relay(Settings(*server_), Enet(host.address()));
    ASSERT_TRUE(relay.Start());
    ASSERT_EQ(relay.WaitReady(3000), TurnClient::State::Allocated) << server_->Log();
    const TransportAddress relayed = *relay.relayedAddress();
    const auto standIn = relay.StandIn(peer.address());
    ASSERT_TRUE(standIn);
    EXPECT_EQ(relay.StandIn(peer.address())->port, standIn->port);  // one per peer
    const TransportAddress standInAddress = FromEnet(*standIn);

    // Until the channel is bound the relay has nowhere to send: probe until one arrives.
    const Bytes probe = {'p'};
    std::optional<std::pair<TransportAddress, Bytes>> got;
    for (int i = 0; i < 60 && !got; ++i) {
        host.SendTo(standInAddress, probe);
        got = peer.Receive(50);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, relayed);
    while (peer.Receive(50)) {
    }
    const TurnRelay::Counts before = relay.counts();

    // 50 each way: all arrive, none twice, each from the address the other side knows.
    std::set<Bytes> atPeer, atHost;
    for (std::uint8_t i = 0; i < 50; ++i) host.SendTo(standInAddress, Bytes{'h', i});
    for (std::uint8_t i = 0; i < 50; ++i) peer.SendTo(relayed, Bytes{'q', i});
    int duplicates = 0;
    for (std::uint64_t until = NowMs() + 3000;
         (atPeer.size() < 50 || atHost.size() < 50) && NowMs() < until;) {
        if (auto d = peer.Receive(5)) {
            EXPECT_EQ(d->first, relayed);
            duplicates += !atPeer.insert(d->second).second;
        }
        if (auto d = host.Receive(5)) {
            EXPECT_EQ(d->first, standInAddress);
            duplicates += !atHost.insert(d->second).second;
        }
    }
    EXPECT_EQ(atPeer.size(), 50u);
    EXPECT_EQ(atHost.size(), 50u);

    // A stranger's datagrams at the stand-in go nowhere.
    for (int i = 0; i < 10; ++i) stranger.SendTo(standInAddress, Bytes{'x'});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (auto d = peer.Receive(20)) ++duplicates;
    EXPECT_EQ(duplicates, 0);
    const TurnRelay::Counts after = relay.counts();
    EXPECT_EQ(after.toPeers - before.toPeers, 50u);
    EXPECT_EQ(after.fromPeers - before.fromPeers, 50u);
    EXPECT_EQ(after.refused - before.refused, 10u);
}

// Runs both hosts until the condition holds; whether it did within the time.
bool Service(ENetHost* a, ENetHost* b, const std::function<bool(const ENetEvent&, bool fromA)>& done,
             int timeoutMs = 5000) {
    for (std::uint64_t until = NowMs() + static_cast<std::uint64_t>(timeoutMs); NowMs() < until;) {
        ENetEvent event;
        for (ENetHost* h : {a, b}) {
            while (enet_host_service(h, &event, 0) > 0) {
                const bool hit = done(event, h == a);
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
                if (hit) return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

TEST_F(RelayedEnetTest, EnetHostsLinkAndExchangeGuaranteedMessagesThroughTheRelay) {
    ENetAddress at{};
    at.host = ENET_HOST_TO_NET_32(0x7F000001);
    ENetHost* member = enet_host_create(&at, 1, 2, 0, 0);
    at.host = ENET_HOST_TO_NET_32(0x7F000003);
    ENetHost* newHost = enet_host_create(&at, 4, 2, 0, 0);
    ASSERT_TRUE(member && newHost);
    TurnRelay relay(Settings(*server_), member->address);
    ASSERT_TRUE(relay.Start());
    ASSERT_EQ(relay.WaitReady(3000), TurnClient::State::Allocated);
    const auto standIn = relay.StandIn(FromEnet(newHost->address));
    ASSERT_TRUE(standIn);

    ENetPeer* toHost = enet_host_connect(member, &*standIn, 2, 0);
    ASSERT_TRUE(toHost);
    ENetPeer* toMember = nullptr;
    bool memberConnected = false;
    ASSERT_TRUE(Service(member, newHost, [&](const ENetEvent& e, bool fromMember) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
            if (fromMember)
                memberConnected = true;
            else
                toMember = e.peer;
        }
        return memberConnected && toMember;
    }));
    // The new host sees the member at its relayed address, not at its own socket.
    EXPECT_EQ(FromEnet(toMember->address), *relay.relayedAddress());

    // Guaranteed 64-byte messages there and back, in order.
    constexpr int kTrips = 100;
    std::vector<std::uint64_t> tripsUs;
    for (int i = 0; i < kTrips; ++i) {
        std::uint8_t body[64] = {};
        body[0] = static_cast<std::uint8_t>(i);
        const auto sent = std::chrono::steady_clock::now();
        enet_peer_send(toHost, 0, enet_packet_create(body, sizeof body, ENET_PACKET_FLAG_RELIABLE));
        int echoed = -1;
        ASSERT_TRUE(Service(member, newHost,
                            [&](const ENetEvent& e, bool fromMember) {
                                if (e.type != ENET_EVENT_TYPE_RECEIVE) return false;
                                if (!fromMember) {
                                    enet_peer_send(e.peer, 0,
                                                   enet_packet_create(e.packet->data, e.packet->dataLength,
                                                                      ENET_PACKET_FLAG_RELIABLE));
                                    return false;
                                }
                                echoed = e.packet->data[0];
                                return e.packet->dataLength == 64;
                            }))
            << "trip " << i;
        ASSERT_EQ(echoed, i);
        tripsUs.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent)
                .count()));
    }
    std::sort(tripsUs.begin(), tripsUs.end());
    std::printf("round trip of a guaranteed 64-byte message through the relay: median %llu us, p90 %llu us\n",
                static_cast<unsigned long long>(tripsUs[kTrips / 2]),
                static_cast<unsigned long long>(tripsUs[kTrips * 9 / 10]));
    EXPECT_EQ(relay.counts().refused, 0u);
    enet_host_destroy(member);
    enet_host_destroy(newHost);
}

}  // namespace
}  // namespace corvelle::test
