// The client side of one allocation on a relay server: Allocate (answering the server's 401
// challenge with the long-term credential), Refresh, CreatePermission and ChannelBind, each
// retransmitted until answered or given up, and the data that goes through the relay (ChannelData
// on a bound channel, Send and Data indications otherwise).
//
// It owns no socket and no clock: the owner hands it every datagram that came from the server's
// address, the time, and a function that sends a datagram to the server, so that it can share the
// socket the owner already has. Not thread-safe: one thread drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StunMessage.h"

namespace dplay::turn {

struct TurnSettings {
    TransportAddress server;
    std::string user;
    std::string password;
    std::uint32_t lifetimeSeconds = 600;  // asked for; the server may grant less
    // Retransmission of requests: first wait, doubled on each resend, this many sends in all,
    // then this many first waits for the last answer.
    std::uint32_t firstWaitMs = 500;
    int sends = 7;
    int lastWaitFactor = 16;
};

class TurnClient {
public:
    enum class State { Idle, Allocating, Allocated, Failed, Released };
    enum class Failure { None, Refused, NoAnswer, Lost };

    struct Events {
        std::function<void(const Bytes&)> send;  // one datagram to the server
        std::function<void(const TransportAddress& peer, const std::uint8_t* data, std::size_t size)>
            peerData;
        std::function<void(State)> changed;
    };

    // Refresh and permission timings (seconds before the end of a lifetime).
    static constexpr std::uint32_t kPermissionSeconds = 300;
    static constexpr std::uint32_t kChannelSeconds = 600;
    static constexpr std::uint32_t kRenewAheadSeconds = 60;
    // The most one datagram to a peer may carry: what fits a Send indication's 16-bit length.
    static constexpr std::size_t kMaxPeerData = 65535 - 64;

    TurnClient(TurnSettings settings, Events events);

    void Start(std::uint64_t nowMs);
    // Lets the peer's address send through the relay and keeps the permission fresh.
    void Permit(const TransportAddress& peer, std::uint64_t nowMs);
    // Binds a channel to the peer (a permission too) and keeps it; the number it will carry.
    std::uint16_t Bind(const TransportAddress& peer, std::uint64_t nowMs);
    // Through the relay to a permitted peer: ChannelData once its channel is bound, a Send
    // indication before. False when the allocation is not up, the peer not permitted or the
    // datagram longer than kMaxPeerData.
    bool SendToPeer(const TransportAddress& peer, const std::uint8_t* data, std::size_t size);
    // A datagram that came from the server's address; false when it was not one of ours (not STUN
    // or ChannelData, or not an answer to anything asked), which the owner may hand elsewhere.
    bool Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs);
    // Resends and refreshes that are due.
    void Poll(std::uint64_t nowMs);
    // When Poll next has something to do; UINT64_MAX when nothing waits.
    std::uint64_t NextDueMs() const;
    // Gives the allocation back (Refresh with lifetime 0), sent once without waiting.
    void Release();

    State state() const { return state_; }
    Failure failure() const { return failure_; }
    const std::optional<ErrorCode>& lastError() const { return lastError_; }
    const std::optional<TransportAddress>& relayedAddress() const { return relayed_; }
    const std::optional<TransportAddress>& mappedAddress() const { return mapped_; }
    std::uint32_t lifetimeSeconds() const { return lifetime_; }
    bool Permitted(const TransportAddress& peer) const;
    bool ChannelBound(const TransportAddress& peer) const;

private:
    struct Pending {
        Method method = Method::Allocate;
        Bytes request;
        int sent = 0;
        std::uint64_t nextAtMs = 0;
        std::uint64_t waitMs = 0;
        TransportAddress peer;  // CreatePermission, ChannelBind
        std::uint16_t channel = 0;
        bool staleRetried = false;
    };
    struct Permission {
        bool active = false;
        std::uint64_t renewAtMs = 0;
    };
    struct Channel {
        TransportAddress peer;
        bool bound = false;
        std::uint64_t renewAtMs = 0;
    };

    void SendAllocate(std::uint64_t nowMs);
    void SendRefresh(std::uint32_t lifetime, std::uint64_t nowMs);
    void SendPermission(const TransportAddress& peer, std::uint64_t nowMs, bool staleRetried = false);
    void SendBind(std::uint16_t channel, std::uint64_t nowMs, bool staleRetried = false);
    void Transmit(Method method, MessageBuilder& builder, Pending pending, std::uint64_t nowMs);
    MessageBuilder Authenticated(Method method, const TransactionId& id);
    void OnAnswer(const Message& answer, Pending pending, const std::uint8_t* data, std::size_t size,
                  std::uint64_t nowMs);
    void OnPeerData(const TransportAddress& peer, const std::uint8_t* data, std::size_t size);
    void Fail(Failure failure);
    void SetState(State state);
    using PeerIp = std::pair<bool, std::array<std::uint8_t, 16>>;  // a permission is for an IP
    static PeerIp PermissionKey(const TransportAddress& peer);

    TurnSettings settings_;
    Events events_;
    State state_ = State::Idle;
    Failure failure_ = Failure::None;
    std::optional<ErrorCode> lastError_;
    std::string realm_;
    std::string nonce_;
    std::optional<LongTermKey> key_;
    bool challenged_ = false;
    std::optional<TransportAddress> relayed_;
    std::optional<TransportAddress> mapped_;
    std::uint32_t lifetime_ = 0;
    std::uint64_t refreshAtMs_ = UINT64_MAX;
    std::map<TransactionId, Pending> pending_;
    std::map<PeerIp, Permission> permissions_;
    std::map<std::uint16_t, Channel> channels_;
    std::uint16_t nextChannel_ = kFirstChannel;
};

}  // namespace dplay::turn
