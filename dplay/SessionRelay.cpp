// The mesh, the relay through another member. The host's relay serves pairs of members
// that both reach the host; after a migration a member may reach neither the new host nor the
// member it needs, but some third member reaches both. Whoever has no host to relay through
// (the host itself, or a member without a link to it) asks the members it links to, one at a
// time, to pass a question on; the first whose answer comes back carries the pair's traffic, and
// the far end, seeing frames arrive through that member, answers the same way. Frames travel
// inside the host relay's own Relay and Relayed frames, one frame passed on for one received.
#include "SessionMesh.h"

#include "SessionHost.h"

namespace dplay {
namespace {

// A way through a member is asked about this often, and dropped when nothing has come back
// through it for three questions.
constexpr std::uint64_t kProbeMs = 500;
constexpr std::uint64_t kRouteStaleMs = 3 * kProbeMs;

}  // namespace

bool SessionMesh::HasMemberRoute(const Member& m) const {
    if (m.via == 0 || ctx_.lastNowMs > m.viaHeardMs + kRouteStaleMs) return false;
    auto via = members_.find(m.via);
    return via != members_.end() && via->second.link != 0;
}

// The link that carries frames for a member we have no direct link to: a member through whom
// its frames have come lately, else the host, else none yet.
LinkId SessionMesh::RelayLinkTo(std::uint32_t member) const {
    auto it = members_.find(member);
    if (it == members_.end() || it->second.link != 0) return 0;
    if (HasMemberRoute(it->second)) return members_.at(it->second.via).link;
    return CanRelayTo(member) ? HostLink() : 0;
}

// Only those without a host to relay through look for a member that will.
bool SessionMesh::ProbesRoutes() const { return ctx_.phase == SessionPhase::Open && HostLink() == 0; }

// Asks the member that carries our frames now, or else the next one in order of member id, to
// pass a question on; the answer (or any frame of the far end) coming back through a member
// makes that member our way.
void SessionMesh::TendRoute(std::uint32_t member, Member& m, std::uint64_t nowMs) {
    if (!ProbesRoutes() || nowMs < m.nextProbeMs) return;
    m.nextProbeMs = nowMs + kProbeMs;
    std::uint32_t candidate = HasMemberRoute(m) ? m.via : 0;
    if (candidate == 0) {
        std::uint32_t first = 0;
        for (const auto& [id, other] : members_) {
            if (id == member || other.link == 0) continue;
            if (first == 0) first = id;
            if (id > m.probeVia) {
                candidate = id;
                break;
            }
        }
        if (candidate == 0) candidate = first;
    }
    if (candidate == 0) return;
    m.probeVia = candidate;
    const std::vector<std::uint8_t> question = wire::Encode(wire::HostQuery{member});
    ctx_.SendTo(members_.at(candidate).link, wire::Relay{member, true, question});
}

// A member's Relay: passed on, unchanged in size, to a member this one links to directly; it
// draws nothing else. Only the host answers for a member it does not know: that one is gone.
void SessionMesh::PassOn(std::uint32_t from, const wire::Relay& relay) {
    auto target = members_.find(relay.to);
    if (target != members_.end() && target->second.link != 0) {
        ctx_.actions.Send(target->second.link, relay.reliable,
                          wire::Encode(wire::Relayed{from, relay.reliable, relay.frame}));
        return;
    }
    // A newcomer still on its way to us is no member yet, but not gone either.
    if (!ctx_.IsHost() || target != members_.end() || ctx_.host->IsAnnounced(relay.to)) return;
    SendToMember(from, wire::Encode(wire::MemberRemoved{relay.to}), true);
}

// Frames of a member without a direct link came through another member: that member is our way
// to it from now on, and the bound for reaching it starts again.
void SessionMesh::LearnRoute(std::uint32_t from, std::uint32_t via, std::uint64_t nowMs) {
    Member& m = members_.at(from);
    if (m.link != 0 || (m.via != via && HasMemberRoute(m))) return;
    const bool fresh = !HasMemberRoute(m);
    m.via = via;
    m.viaHeardMs = nowMs;
    m.unlinkedSinceMs = nowMs;
    FlushWaiting(from);
    if (fresh && from == ctx_.hostId) ctx_.host->ResendIdRequests();
}

// A hello to a member we cannot link to goes through our way to it (the host's relay, as a
// rule) and through each other member we link to: a host that took the role over may reach
// that member only through one of them, and that member answers such a hello only then.
void SessionMesh::HelloThroughRelays(std::uint32_t member) {
    const Frame hello =
        wire::Hello{ctx_.selfId, ctx_.selfToken, ctx_.session.instance, false, ctx_.players.OwnPlayers()};
    SendRelayed(member, hello);
    const std::vector<std::uint8_t> frame = wire::Encode(hello);
    for (const auto& [id, m] : members_)
        if (id != member && id != ctx_.hostId && m.link != 0)
            ctx_.SendTo(m.link, wire::Relay{member, true, frame});
}

void SessionMesh::FlushWaiting(std::uint32_t member) {
    Member& m = members_.at(member);
    if (m.waiting.empty()) return;
    const LinkId way = m.link != 0 ? m.link : RelayLinkTo(member);
    if (way == 0) return;
    std::deque<std::vector<std::uint8_t>> waiting = std::move(m.waiting);
    m.waiting.clear();
    for (std::vector<std::uint8_t>& frame : waiting) {
        if (m.link != 0)
            ctx_.actions.Send(way, true, std::move(frame));
        else
            ctx_.SendTo(way, wire::Relay{member, true, std::move(frame)});
    }
}

// A frame of another member through a third one: taken as if it had come over a link to it. The
// host's frames come this way too when it has no link to us, so its news of members, its claim
// and its id grants are taken here as well.
void SessionMesh::OnMemberRelayed(std::uint32_t from, std::uint32_t via, const Frame& inner,
                                  std::uint64_t nowMs) {
    Member& m = members_.at(from);
    // With a direct link up, only the tail of the relay we used before it still counts; without
    // one, only the way in use while it is alive, so that another member cannot take it over by
    // speaking for the far end.
    if (m.via != via && (m.link != 0 || HasMemberRoute(m))) return;
    LearnRoute(from, via, nowMs);
    Link relayed;
    relayed.role = LinkRole::Member;
    relayed.memberId = from;
    const bool fromHost = from == ctx_.hostId;
    std::visit(Overloaded{
                   [&](const wire::RelayEnd&) { ReleaseHeld(from, nowMs); },
                   [&](const wire::PlayerAdded& f) { ctx_.host->AddRemotePlayer(from, f.player); },
                   [&](const wire::PlayerRemoved& f) { ctx_.players.OnPlayerRemoved(from, f); },
                   [&](const wire::Data& f) { ctx_.players.OnData(from, f, nowMs); },
                   [&](const wire::HostQuery& f) {
                       SendToMember(from,
                                    wire::Encode(wire::HostHeard{f.host, ctx_.host->Hears(f.host, nowMs)}),
                                    true);
                   },
                   [&](const wire::HostHeard& f) { ctx_.host->OnHostHeard(relayed, f); },
                   [&](const wire::HostChanged& f) {
                       if (f.host == from) ctx_.host->OnHostChanged(from);
                   },
                   [&](const wire::IdRequest& f) {
                       if (ctx_.IsHost())
                           SendToMember(from, wire::Encode(ctx_.host->GrantId(from, f.request)), true);
                   },
                   [&](const wire::IdGrant& f) {
                       if (fromHost && f.id != 0 && !ctx_.players.contains(f.id)) ctx_.host->OnIdGrant(f);
                   },
                   [&](const wire::MemberAdded& f) {
                       if (fromHost && f.member != ctx_.selfId && !members_.contains(f.member))
                           ctx_.host->OnMemberAdded(f, nowMs);
                       else
                           ctx_.host->KeepClaimantNews(relayed, f.member, inner, nowMs);
                   },
                   [&](const wire::MemberRemoved& f) {
                       if (f.member == ctx_.selfId) {
                           if (fromHost && !ctx_.IsHost()) ctx_.host->EndSession();
                           return;
                       }
                       if (fromHost) return ctx_.host->OnMemberRemoved(f, nowMs);
                       ctx_.host->KeepClaimantNews(relayed, f.member, inner, nowMs);
                   },
                   [&](const auto&) {
                       ctx_.LogFrame(0, relayed, inner, "refused", "it does not come through a member");
                   },
               },
               inner);
}

}  // namespace dplay
