// SessionState, the relay server of last resort: a member whose router gives every destination a
// new port cannot be dialled by anyone, nor punched to, so it keeps an allocation on the relay
// server and its relayed address is a second way to it. The address travels only from its own
// member to the host and from the host to the others; a dial to it is one of the ordinary
// redials of a member we have no link to, so an address named falsely costs the named party no
// more than any member's mesh address would.
#include "SessionState.h"

#include <algorithm>

namespace dplay {
namespace {

// Only members' addresses are kept, and a room holds far fewer members than this.
constexpr std::size_t kMaxRelayedAddresses = 256;

}  // namespace

void SessionState::SetRelayedAddress(const Endpoint& relayed) {
    turn_.own = relayed;
    if (phase_ != Phase::Open) return;
    const wire::RelayAddress f{selfId_, relayed.ip, relayed.port};
    if (IsHost()) return SendToMembers(f);
    if (const LinkId host = HostLink(); host != 0) SendTo(host, f);
}

std::vector<Endpoint> SessionState::RelayPeers() const {
    std::vector<Endpoint> peers;
    auto add = [&peers](const Endpoint& e) {
        if (e.ip != 0 && std::find(peers.begin(), peers.end(), e) == peers.end()) peers.push_back(e);
    };
    for (const auto& [id, m] : members_) add(m.mesh);
    for (const auto& [id, a] : announced_) add(a.mesh);
    return peers;
}

void SessionState::SetRelayRoutes(std::vector<std::pair<Endpoint, Endpoint>> routes) {
    turn_.routes = std::move(routes);
}

std::optional<Endpoint> SessionState::RelayedAddressOf(std::uint32_t member) const {
    const auto it = turn_.relayed.find(member);
    if (it == turn_.relayed.end()) return std::nullopt;
    return it->second;
}

// The host takes a member's relayed address only over that member's own link and passes it on;
// a member takes one only from the host.
void SessionState::OnRelayAddress(const Link& l, const wire::RelayAddress& f) {
    if (f.member == selfId_ || f.ip == 0 || f.port == 0) return;
    if (IsHost() ? f.member != l.memberId || !members_.contains(f.member) : l.memberId != hostId_) return;
    if (!members_.contains(f.member) && !announced_.contains(f.member)) return;
    std::erase_if(turn_.relayed, [this](const auto& entry) {
        return !members_.contains(entry.first) && !announced_.contains(entry.first);
    });
    if (turn_.relayed.size() >= kMaxRelayedAddresses && !turn_.relayed.contains(f.member)) return;
    turn_.relayed[f.member] = Endpoint{f.ip, f.port};
    if (!IsHost()) return;
    const std::vector<std::uint8_t> frame = wire::Encode(f);
    for (const auto& [id, m] : members_)
        if (id != f.member) SendToMember(id, frame, true);
}

// A newcomer the host has just accepted hears of every relayed address it knows.
void SessionState::TellRelayAddresses(std::uint32_t newcomer) {
    auto it = members_.find(newcomer);
    if (it == members_.end() || it->second.link == 0) return;
    for (const auto& [id, relayed] : turn_.relayed)
        if (id != newcomer && members_.contains(id))
            SendTo(it->second.link, wire::RelayAddress{id, relayed.ip, relayed.port});
}

// Their relayed address is reached from our own socket; without one, our allocation's stand-in
// for their address carries the dial. The direct way goes first and stays in the rotation, so a
// direct link is taken as soon as the routers allow one.
Endpoint SessionState::DialTarget(std::uint32_t member, const Member& m) {
    std::optional<Endpoint> relay = RelayedAddressOf(member);
    if (!relay)
        for (const auto& [peer, standIn] : turn_.routes)
            if (peer == m.mesh) relay = standIn;
    if (!relay) return m.mesh;
    if (turn_.viaRelayNext.erase(member) > 0) return *relay;
    turn_.viaRelayNext.insert(member);
    return m.mesh;
}

// A member that dials us through its allocation reaches us from its relayed address: our router
// lets that in once we have sent towards it.
void SessionState::PunchRelayed(std::uint32_t member) {
    if (const std::optional<Endpoint> relayed = RelayedAddressOf(member)) actions_.Punch(*relayed);
}

}  // namespace dplay
