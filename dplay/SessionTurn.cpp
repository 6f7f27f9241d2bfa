// The relay server of last resort: a member whose router gives every destination a
// new port cannot be dialled by anyone, nor punched to, so it keeps an allocation on the relay
// server and its relayed address is a second way to it. The address travels only from its own
// member to the host and from the host to the others, once per member. A member could name
// anyone's address, so what goes towards it is bounded for the session: a few dials and a punch
// a second for a minute, and only while that member has no link.
#include "SessionTurn.h"

#include "SessionHost.h"
#include "SessionJoin.h"

#include <algorithm>

namespace dplay {
namespace {

// Only members' addresses are kept, and a room holds far fewer members than this.
constexpr std::size_t kMaxRelayedAddresses = 256;
// Dials (one every other redial, 3 s apart) and punches (one a second) towards one relayed
// address in a session: a minute of each, enough for a link that can come up at all.
constexpr int kRelayedDials = 20;
constexpr int kRelayedPunches = 60;
constexpr std::uint64_t kRelayedPunchMs = 1000;

}  // namespace

void SessionTurn::SetRelayedAddress(const Endpoint& relayed) {
    turn_.own = relayed;
    if (ctx_.phase != SessionPhase::Open) return;
    const wire::RelayAddress f{ctx_.selfId, relayed.ip, relayed.port};
    if (ctx_.IsHost()) return ctx_.mesh->SendToMembers(f);
    if (const LinkId host = ctx_.mesh->HostLink(); host != 0) ctx_.SendTo(host, f);
}

std::vector<Endpoint> SessionTurn::RelayPeers() const {
    std::vector<Endpoint> peers;
    auto add = [&peers](const Endpoint& e) {
        if (e.ip != 0 && std::find(peers.begin(), peers.end(), e) == peers.end()) peers.push_back(e);
    };
    for (const auto& [id, m] : ctx_.mesh->members()) add(m.mesh);
    for (const auto& [id, a] : ctx_.host->announced()) add(a.mesh);
    return peers;
}

void SessionTurn::SetRelayRoutes(std::vector<std::pair<Endpoint, Endpoint>> routes) {
    turn_.routes = std::move(routes);
}

std::optional<Endpoint> SessionTurn::RelayedAddressOf(std::uint32_t member) const {
    const auto it = turn_.relayed.find(member);
    if (it == turn_.relayed.end()) return std::nullopt;
    return it->second.at;
}

// The host takes a member's relayed address only over that member's own link and passes it on;
// a member takes one only from the host.
const char* SessionTurn::OnRelayAddress(const Link& l, const wire::RelayAddress& f) {
    if (f.member == ctx_.selfId || f.ip == 0 || f.port == 0) return "it names us, or no address";
    if (ctx_.IsHost() && f.member != l.memberId)
        return "a member's relayed address comes from that member only";
    if (!ctx_.IsHost() && l.memberId != ctx_.hostId) return "only the host passes relayed addresses on";
    // A joiner hears of the members named in its acceptance before its join completes.
    const auto known = [this](std::uint32_t id) {
        return ctx_.mesh->IsMember(id) || ctx_.host->IsAnnounced(id) || ctx_.join->Pending(id);
    };
    if (!known(f.member)) return "it names no member";
    std::erase_if(turn_.relayed, [&known](const auto& entry) { return !known(entry.first); });
    if (turn_.relayed.contains(f.member)) return "that member's relayed address is known already";
    if (turn_.relayed.size() >= kMaxRelayedAddresses) return "too many relayed addresses";
    turn_.relayed[f.member] = TurnPaths::Relayed{Endpoint{f.ip, f.port}, kRelayedDials, kRelayedPunches, 0};
    if (!ctx_.IsHost()) return nullptr;
    const std::vector<std::uint8_t> frame = wire::Encode(f);
    for (const auto& [id, m] : ctx_.mesh->members())
        if (id != f.member) ctx_.mesh->SendToMember(id, frame, true);
    return nullptr;
}

// A newcomer the host has just accepted hears of every relayed address it knows.
void SessionTurn::TellRelayAddresses(std::uint32_t newcomer) {
    auto it = ctx_.mesh->members().find(newcomer);
    if (it == ctx_.mesh->members().end() || it->second.link == 0) return;
    for (const auto& [id, relayed] : turn_.relayed)
        if (id != newcomer && ctx_.mesh->IsMember(id))
            ctx_.SendTo(it->second.link, wire::RelayAddress{id, relayed.at.ip, relayed.at.port});
}

// Their relayed address is reached from our own socket; without one, our allocation's stand-in
// for their address carries the dial. The direct way goes first and stays in the rotation, so a
// direct link is taken as soon as the routers allow one.
Endpoint SessionTurn::DialTarget(std::uint32_t member, const SessionMesh::Member& m) {
    auto relayed = turn_.relayed.find(member);
    if (relayed != turn_.relayed.end() && relayed->second.dialsLeft == 0) relayed = turn_.relayed.end();
    std::optional<Endpoint> relay;
    if (relayed != turn_.relayed.end()) relay = relayed->second.at;
    if (!relay)
        for (const auto& [peer, standIn] : turn_.routes)
            if (peer == m.mesh) relay = standIn;
    if (!relay) return m.mesh;
    if (turn_.viaRelayNext.erase(member) == 0) {
        turn_.viaRelayNext.insert(member);
        return m.mesh;
    }
    if (relayed != turn_.relayed.end()) --relayed->second.dialsLeft;
    return *relay;
}

// A member that dials us through its allocation reaches us from its relayed address: our router
// lets that in once we have sent towards it.
void SessionTurn::PunchRelayed(std::uint32_t member, std::uint64_t nowMs) {
    auto it = turn_.relayed.find(member);
    if (it == turn_.relayed.end() || it->second.punchesLeft == 0 || nowMs < it->second.nextPunchMs) return;
    --it->second.punchesLeft;
    it->second.nextPunchMs = nowMs + kRelayedPunchMs;
    ctx_.actions.Punch(it->second.at);
}

}  // namespace dplay
