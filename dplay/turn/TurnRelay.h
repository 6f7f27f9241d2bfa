// One allocation on a relay server put in reach of an ENet host whose socket stays its own, for
// direct traffic: each peer reached through the relay gets a stand-in, a local UDP socket. What
// the ENet host sends to a stand-in goes through the relay to that peer (ChannelData on a channel
// bound to it); what the peer sends to the relayed address comes back from the stand-in, so the
// host sees one ordinary peer address per relayed peer. The stand-in takes datagrams only from
// the host's own socket and passes on one datagram for each it is given; the relay server takes
// the peer's only once this side has permitted it.
//
// A thread of its own serves the sockets and the client's resends and refreshes. ENet's socket
// functions keep it the same on Linux and Windows.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "TurnClient.h"

namespace dplay::turn {

class TurnRelay {
public:
    struct Counts {
        std::uint64_t toPeers = 0;    // datagrams from the host passed to the relay
        std::uint64_t fromPeers = 0;  // datagrams from peers passed to the host
        std::uint64_t refused = 0;    // datagrams at a stand-in from anyone but the host
    };

    // host: where the ENet host's socket is bound (any address: reached on 127.0.0.1).
    TurnRelay(TurnSettings settings, ENetAddress host);
    ~TurnRelay();
    TurnRelay(const TurnRelay&) = delete;
    TurnRelay& operator=(const TurnRelay&) = delete;

    // Opens the socket towards the server and asks for the allocation; false without a socket.
    bool Start();
    // Waits until the allocation is up or has failed, at most timeoutMs; the state then.
    TurnClient::State WaitReady(std::uint32_t timeoutMs);
    // Allocating until the allocation is up; Failed once the server has refused it, not answered
    // or lost it.
    TurnClient::State state() const;
    std::optional<TransportAddress> relayedAddress() const;
    // The address the ENet host sends to for the peer (the same for the same peer); nothing
    // when no socket could be had or no channel is left.
    std::optional<ENetAddress> StandIn(const TransportAddress& peer);
    Counts counts() const;
    // Gives the allocation back and stops the thread (also on destruction).
    void Stop();

private:
    struct StandInSocket {
        ENetSocket socket = ENET_SOCKET_NULL;
        ENetAddress address{};
    };

    void Run();
    void Serve();
    void SendToServer(const Bytes& datagram);
    void Deliver(const TransportAddress& peer, const std::uint8_t* data, std::size_t size);

    TurnSettings settings_;
    ENetAddress host_{};  // where stand-ins deliver, and the one sender they take
    ENetSocket server_ = ENET_SOCKET_NULL;
    ENetAddress serverAddress_{};
    std::unique_ptr<TurnClient> client_;
    std::map<std::pair<std::uint32_t, std::uint16_t>, StandInSocket> standIns_;  // by the peer's address
    Counts counts_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);  // the thread's
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace dplay::turn
