// The round trip of a guaranteed 64-byte message between two ENet hosts on loopback: directly,
// and with one of them behind the relay (its traffic through a stand-in and turnserver). The
// host side echoes; one iteration is one message there and back.
//
//   taskset -c 2-5 build/default/bench/turn/bench_turn
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "CoturnServer.h"
#include "TurnRelay.h"

namespace {

using namespace dplay::turn;
using namespace corvelle::test;

struct Pair {
    ENetHost* member = nullptr;
    ENetHost* host = nullptr;
    ENetPeer* toHost = nullptr;
    std::unique_ptr<CoturnServer> server;
    std::unique_ptr<TurnRelay> relay;

    explicit Pair(bool relayed) {
        ENetAddress at{};
        at.host = ENET_HOST_TO_NET_32(0x7F000001);
        member = enet_host_create(&at, 1, 2, 0, 0);
        at.host = ENET_HOST_TO_NET_32(0x7F000003);
        host = enet_host_create(&at, 1, 2, 0, 0);
        if (!member || !host) throw std::runtime_error("no ENet hosts");
        ENetAddress target = host->address;
        if (relayed) {
            server =
                std::make_unique<CoturnServer>(CoturnServer::LabConfig("lt-cred-mech\nuser=bench:bench"));
            if (!server->ready()) throw std::runtime_error("turnserver did not start");
            TurnSettings s;
            s.server = server->address();
            s.user = s.password = "bench";
            relay = std::make_unique<TurnRelay>(s, member->address);
            if (!relay->Start() || relay->WaitReady(3000) != TurnClient::State::Allocated)
                throw std::runtime_error("no allocation");
            target = *relay->StandIn(
                TransportAddress::V4(ENET_NET_TO_HOST_32(host->address.host), host->address.port));
        }
        toHost = enet_host_connect(member, &target, 2, 0);
        bool up[2] = {false, false};
        Pump([&](const ENetEvent& e, int side) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) up[side] = true;
            return up[0] && up[1];
        });
    }
    ~Pair() {
        relay.reset();
        enet_host_destroy(member);
        enet_host_destroy(host);
    }

    template <typename Done>
    void Pump(Done done) {
        for (std::uint64_t until = NowMs() + 5000; NowMs() < until;) {
            ENetEvent e;
            for (int side = 0; side < 2; ++side) {
                while (enet_host_service(side == 0 ? member : host, &e, 0) > 0) {
                    if (side == 1 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                        enet_peer_send(e.peer, 0,
                                       enet_packet_create(e.packet->data, e.packet->dataLength,
                                                          ENET_PACKET_FLAG_RELIABLE));
                        enet_host_flush(host);
                    }
                    const bool hit = done(e, side);
                    if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
                    if (hit) return;
                }
            }
        }
        throw std::runtime_error("no answer within 5 s");
    }

    void RoundTrip() {
        std::uint8_t body[64] = {};
        enet_peer_send(toHost, 0, enet_packet_create(body, sizeof body, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(member);
        Pump([](const ENetEvent& e, int side) { return side == 0 && e.type == ENET_EVENT_TYPE_RECEIVE; });
    }
};

void RoundTrip(benchmark::State& state, bool relayed) {
    enet_initialize();
    {
        Pair pair(relayed);
        for (auto _ : state) pair.RoundTrip();
    }
    enet_deinitialize();
}

void BM_GuaranteedRoundTripDirect(benchmark::State& state) { RoundTrip(state, false); }
void BM_GuaranteedRoundTripThroughRelay(benchmark::State& state) { RoundTrip(state, true); }

}  // namespace

BENCHMARK(BM_GuaranteedRoundTripDirect)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GuaranteedRoundTripThroughRelay)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
