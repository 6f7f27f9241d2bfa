#include "RelayAllocation.h"

#include <algorithm>

#include "SessionEngine.h"
#include "TurnRelay.h"

namespace dplay {
namespace {

constexpr std::uint16_t kDefaultTurnPort = 3478;
constexpr std::uint64_t kTendMs = 50;

}  // namespace

RelayAllocation::RelayAllocation(const SessionConfig& config) : config_(config) {
    configured_ = !config.turnServer.empty() &&
                  ResolveEndpoint(config.turnServer, kDefaultTurnPort, &server_) && server_.ip != 0;
}

RelayAllocation::~RelayAllocation() { Stop(); }

void RelayAllocation::Stop() {
    if (relay_) relay_->Stop();
    relay_.reset();
    announced_ = false;
    retryAtMs_ = 0;
    retryWaitMs_ = kFirstRetryMs;
    routes_.clear();
}

void RelayAllocation::Retry(SessionState& state, std::uint64_t nowMs) {
    if (relay_) relay_->Stop();
    relay_.reset();
    if (!routes_.empty()) {
        routes_.clear();
        state.SetRelayRoutes(routes_);
    }
    retryAtMs_ = nowMs + retryWaitMs_;
    retryWaitMs_ = std::min(retryWaitMs_ * 2, kLastRetryMs);
}

void RelayAllocation::Tend(SessionState& state, const Endpoint& meshBind, std::uint16_t meshPort,
                           std::uint64_t nowMs) {
    if (!configured_ || nowMs < nextTendMs_) return;
    nextTendMs_ = nowMs + kTendMs;
    if (state.phase() != SessionState::Phase::Open) return Stop();
    if (relay_ && relay_->state() == turn::TurnClient::State::Failed) Retry(state, nowMs);
    if (!relay_) {
        // The room's creator is reached at the room's address; a member that takes the role
        // over keeps the allocation it has.
        if (state.IsHost() || meshPort == 0 || nowMs < retryAtMs_) return;
        turn::TurnSettings settings;
        settings.server = turn::TransportAddress::V4(server_.ip, server_.port);
        settings.user = config_.turnUser;
        settings.password = config_.turnPassword;
        ENetAddress host{};
        host.host = ENET_HOST_TO_NET_32(meshBind.ip);
        host.port = meshPort;
        relay_ = std::make_unique<turn::TurnRelay>(std::move(settings), host);
        if (!relay_->Start()) Retry(state, nowMs);
        return;
    }
    const std::optional<turn::TransportAddress> relayed = relay_->relayedAddress();
    if (!relayed || relayed->v6) return;
    retryWaitMs_ = kFirstRetryMs;
    // The host takes one relayed address per member for the session: one that came after a
    // lost allocation is not announced, though its stand-ins still carry this member's dials.
    if (!announced_) {
        state.SetRelayedAddress(Endpoint{relayed->V4HostOrder(), relayed->port});
        announced_ = true;
    }
    bool added = false;
    for (const Endpoint& peer : state.RelayPeers()) {
        if (std::any_of(routes_.begin(), routes_.end(), [&](const auto& r) { return r.first == peer; }))
            continue;
        const std::optional<ENetAddress> standIn =
            relay_->StandIn(turn::TransportAddress::V4(peer.ip, peer.port));
        if (!standIn) continue;
        routes_.emplace_back(peer, Endpoint{ENET_NET_TO_HOST_32(standIn->host), standIn->port});
        added = true;
    }
    if (added) state.SetRelayRoutes(routes_);
}

}  // namespace dplay
