// The mesh: the direct links between members, their repair after a loss, and the relay through
// the host for pairs that have no direct link (through another member where the host cannot
// serve: SessionRelay.cpp).
#include "SessionMesh.h"

#include "SessionHost.h"
#include "SessionJoin.h"
#include "SessionTurn.h"

namespace dplay {
namespace {

constexpr std::uint64_t kPunchMs = 100;
constexpr std::uint64_t kRedialMemberMs = 500;
// A dial to a member that has not come up in this long is given up and made afresh.
constexpr std::uint64_t kMemberDialMs = 1500;
// Frames held for a relay's last frame go on after this long without it.
constexpr std::uint64_t kRelayEndWaitMs = 2000;
constexpr std::size_t kMaxHeld = 1024;
constexpr std::size_t kMaxWaiting = 1024;

}  // namespace

bool SessionMesh::IsUnlinked(std::uint32_t id) const {
    auto m = members_.find(id);
    return m != members_.end() && m->second.link == 0;
}

void SessionMesh::AddUnanswered(std::uint32_t id, std::optional<Endpoint> mesh, std::uint64_t nowMs) {
    Member& m = members_[id];
    if (mesh) m.mesh = *mesh;
    m.sinceMs = nowMs;
    // The dial of the join goes on as this member's dial.
    for (const auto& [link, l] : ctx_.links)
        if (l.role == LinkRole::MeshOut && l.memberId == id) {
            m.dialing = link;
            m.dialedAtMs = nowMs;
        }
}

void SessionMesh::NoteReached(std::uint32_t member, std::optional<Endpoint> mesh) {
    Member& m = members_[member];
    if (m.link == 0 && mesh) m.mesh = *mesh;
}

void SessionMesh::DialFailed(std::uint32_t member) {
    auto m = members_.find(member);
    if (m != members_.end() && m->second.link == 0) m->second.dialing = 0;
}

void SessionMesh::SendToMembers(const Frame& f) {
    const std::vector<std::uint8_t> frame = wire::Encode(f);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, m] : members_) ids.push_back(id);
    for (std::uint32_t id : ids) SendToMember(id, frame, true);
}

void SessionMesh::ReleaseAllHeld() {
    std::vector<std::uint32_t> holding;
    for (const auto& [id, m] : members_)
        if (m.awaitingRelayEnd) holding.push_back(id);
    for (std::uint32_t id : holding) ReleaseHeld(id, 0);
}

void SessionMesh::RestartUnlinkedBounds() {
    for (auto& [id, m] : members_)
        if (m.link == 0) {
            m.unlinkedSinceMs = 0;
            m.nextProbeMs = 0;
        }
}

bool SessionMesh::Busy() const {
    for (const auto& [id, m] : members_)
        if (m.link == 0 || m.awaitingRelayEnd || !m.waiting.empty()) return true;
    return false;
}

LinkId SessionMesh::HostLink() const {
    if (ctx_.hostId == ctx_.selfId) return 0;
    auto host = members_.find(ctx_.hostId);
    return host == members_.end() ? 0 : host->second.link;
}

bool SessionMesh::CanRelayTo(std::uint32_t member) const {
    return member != ctx_.hostId && ctx_.hostId != ctx_.selfId && HostLink() != 0;
}

void SessionMesh::SendToMember(std::uint32_t member, const std::vector<std::uint8_t>& frame, bool reliable) {
    auto it = members_.find(member);
    if (it == members_.end()) return;
    Member& m = it->second;
    const LinkId way = m.link != 0 ? m.link : RelayLinkTo(member);
    if (way == 0) {
        // No way yet (the host has just gone): guaranteed frames wait for one, in order.
        if (reliable && m.waiting.size() < kMaxWaiting) m.waiting.push_back(frame);
        return;
    }
    FlushWaiting(member);
    if (m.link != 0) return ctx_.actions.Send(m.link, reliable, frame);
    ctx_.actions.Send(way, reliable, wire::Encode(wire::Relay{member, reliable, frame}));
}

bool SessionMesh::SendRelayed(std::uint32_t to, const Frame& f) {
    const LinkId way = RelayLinkTo(to);
    if (way == 0) return false;
    ctx_.SendTo(way, wire::Relay{to, true, wire::Encode(f)});
    return true;
}

// A direct link to the member is up (its hello, or its answer to ours, came over it). Returns
// whether we were relaying to it, in which case the relay's last frame has gone out first.
bool SessionMesh::AdoptMemberLink(std::uint32_t member, LinkId link, const Endpoint& mesh,
                                  std::uint64_t token, bool theyEndRelay, std::uint64_t nowMs) {
    auto [it, fresh] = members_.try_emplace(member);
    Member& m = it->second;
    const bool weEndRelay = !fresh && m.link == 0 && RelayLinkTo(member) != 0;
    if (weEndRelay) SendRelayed(member, wire::RelayEnd{});
    ctx_.LogMember(member, weEndRelay ? "direct link made, the relay ends" : "direct link made");
    if (!fresh && m.link != 0 && m.link != link) ctx_.CloseLink(m.link);
    if (fresh) {
        m.mesh = mesh;
        m.sinceMs = nowMs;
    }
    if (token != 0) m.token = token;
    m.link = link;
    m.dialing = 0;
    m.unlinkedSinceMs = 0;
    m.awaitingRelayEnd = theyEndRelay;
    m.awaitingSinceMs = nowMs;
    if (member == ctx_.hostId) ctx_.host->ResendIdRequests();
    return weEndRelay;
}

void SessionMesh::LoseMemberLink(std::uint32_t member) {
    auto it = members_.find(member);
    if (it == members_.end()) return;
    Member& m = it->second;
    m.link = 0;
    m.unlinkedSinceMs = 0;
    m.nextTryMs = 0;
    m.awaitingRelayEnd = false;
}

bool SessionMesh::HoldForRelayEnd(LinkId link, const Link& l, const Frame& f) {
    if (l.role != LinkRole::Member) return false;
    auto it = members_.find(l.memberId);
    if (it == members_.end() || !it->second.awaitingRelayEnd || it->second.link != link) return false;
    if (it->second.held.size() >= kMaxHeld) return false;
    it->second.held.push_back(f);
    return true;
}

void SessionMesh::ReleaseHeld(std::uint32_t member, std::uint64_t nowMs) {
    auto it = members_.find(member);
    if (it == members_.end()) return;
    it->second.awaitingRelayEnd = false;
    std::vector<Frame> held = std::move(it->second.held);
    it->second.held.clear();
    const LinkId link = it->second.link;
    for (const Frame& f : held) {
        auto l = ctx_.links.find(link);
        if (l == ctx_.links.end()) return;
        ctx_.handle(link, l->second, f, nowMs);
    }
}

void SessionMesh::DropMember(std::uint32_t member) {
    auto it = members_.find(member);
    if (it == members_.end()) return;
    const LinkId link = it->second.link;
    members_.erase(it);
    ctx_.join->ForgetMember(member);
    ctx_.players.ForgetEarlyData(member);
    ctx_.players.RemoveOwnedBy(member);
    if (link == 0) return;
    // A member the host let go may still see us: it learns so before the link closes.
    ctx_.SendTo(link, wire::MemberRemoved{member});
    ctx_.CloseLink(link);
}

// The host (or, where the host cannot serve, any member) passes a member's frame on to the
// member it is for.
void SessionMesh::OnRelay(LinkId, const Link& l, const wire::Relay& f) { PassOn(l.memberId, f); }

// A frame from another member through the host: taken as if it had come over a link to it.
void SessionMesh::OnRelayed(const Link& l, const wire::Relayed& f, std::uint64_t nowMs) {
    const std::uint32_t from = f.from;
    if (from == ctx_.selfId || from == l.memberId) return;
    const std::optional<Frame> inner = wire::Decode(f.frame.data(), f.frame.size());
    if (!inner) return ctx_.LogMember(from, "dropped a relayed frame that does not decode");
    if (l.memberId != ctx_.hostId) {
        // A hello comes through a member only to one without a host to relay through, and its
        // answer back: that is how a newcomer meets a member the new host cannot reach. Any
        // other hello is no sign of a way: a member that still has the host's relay gets the
        // hellos of a newcomer through every member, and keeps its way through the host.
        if (const auto* hello = std::get_if<wire::Hello>(&*inner)) {
            if (hello->member == from && ProbesRoutes()) OnRelayedHello(from, *hello, nowMs, l.memberId);
        } else if (const auto* accept = std::get_if<wire::HelloAccept>(&*inner)) {
            if (accept->member == from) ctx_.join->OnRelayedHelloAccept(from, *accept, nowMs, l.memberId);
        } else if (ctx_.phase == SessionPhase::Open && members_.contains(from)) {
            OnMemberRelayed(from, l.memberId, *inner, nowMs);
        }
        return;
    }
    Link relayed;
    relayed.role = LinkRole::Member;
    relayed.memberId = from;
    const bool member = members_.contains(from);
    std::visit(
        Overloaded{
            [&](const wire::Hello& hello) {
                if (hello.member == from) OnRelayedHello(from, hello, nowMs);
            },
            [&](const wire::HelloAccept& accept) {
                if (accept.member == from) ctx_.join->OnRelayedHelloAccept(from, accept, nowMs);
            },
            [&](const wire::RelayEnd&) {
                if (member) ReleaseHeld(from, nowMs);
            },
            [&](const wire::PlayerAdded& added) {
                if (member) ctx_.host->AddRemotePlayer(from, added.player);
            },
            [&](const wire::PlayerRemoved& removed) {
                if (member) ctx_.players.OnPlayerRemoved(from, removed);
            },
            [&](const wire::Data& data) {
                if (member && ctx_.phase == SessionPhase::Open) ctx_.players.OnData(from, data, nowMs);
            },
            // Nothing else travels through the relay.
            [&](const auto&) { ctx_.LogFrame(0, relayed, *inner, "refused", "it does not come relayed"); },
        },
        *inner);
}

void SessionMesh::OnRelayedHello(std::uint32_t from, const wire::Hello& hello, std::uint64_t nowMs,
                                 std::uint32_t via) {
    if (hello.instance != ctx_.session.instance) return;
    auto m = members_.find(from);
    const SessionHost::Announcement* a = ctx_.host->FindAnnouncement(from);
    if (m != members_.end()) {
        if (m->second.token == 0 || m->second.token != hello.token) return;
    } else {
        if (a == nullptr || a->token != hello.token) return;
        Member& added = members_[from];
        added.mesh = a->mesh;
        added.token = a->token;
        added.sinceMs = nowMs;
        ctx_.host->EraseAnnouncement(from);
    }
    if (via != 0) LearnRoute(from, via, nowMs);
    for (const wire::PlayerInfo& p : hello.players) ctx_.host->AddRemotePlayer(from, p);
    SendRelayed(from, wire::HelloAccept{ctx_.selfId, false, ctx_.players.OwnPlayers()});
    ctx_.LogMember(from, "reached through the host's relay");
}

// Every tick: punch towards newcomers and members we have no link to (so that their dial gets
// through our router), dial the members that are ours to dial, and hold the bounds.
void SessionMesh::Tend(std::uint64_t nowMs) {
    ctx_.host->PunchAnnounced(nowMs, kPunchMs);
    if (ctx_.phase != SessionPhase::Open) return;
    std::vector<std::uint32_t> unreachable;
    std::vector<std::uint32_t> release;
    for (auto& [id, m] : members_) {
        if (m.link != 0) {
            if (m.awaitingRelayEnd && nowMs - m.awaitingSinceMs > kRelayEndWaitMs) release.push_back(id);
            if (!m.waiting.empty()) FlushWaiting(id);
            continue;
        }
        if (m.unlinkedSinceMs == 0) m.unlinkedSinceMs = nowMs;
        TendRoute(id, m, nowMs);
        // The host keeps only members that reach it, directly or through another member; a
        // member that can reach the host neither way gives up.
        if ((ctx_.IsHost() || id == ctx_.hostId) && !HasMemberRoute(m) &&
            nowMs - m.unlinkedSinceMs > ctx_.config.joinTimeoutMs) {
            unreachable.push_back(id);
            continue;
        }
        if (nowMs < m.nextTryMs) continue;
        const bool ours = !ctx_.IsHost() && (id == ctx_.hostId || id < ctx_.selfId);
        if (!ours) {
            ctx_.actions.Punch(m.mesh);
            ctx_.turn->PunchRelayed(id, nowMs);
            m.nextTryMs = nowMs + kPunchMs;
        } else {
            auto dial = ctx_.links.find(m.dialing);
            const bool inFlight =
                dial != ctx_.links.end() && (dial->second.up || nowMs - m.dialedAtMs < kMemberDialMs);
            if (inFlight) continue;
            if (dial != ctx_.links.end()) ctx_.CloseLink(m.dialing);
            m.dialing = ctx_.Dial(ctx_.turn->DialTarget(id, m), LinkRole::MeshOut, id);
            m.dialedAtMs = nowMs;
            m.nextTryMs = nowMs + kRedialMemberMs;
        }
    }
    for (std::uint32_t id : release) ReleaseHeld(id, nowMs);
    for (std::uint32_t id : unreachable) {
        if (!ctx_.IsHost()) return ctx_.host->EndSession(SessionLostCause::NoPathToHost);
        DropMember(id);
        SendToMembers(wire::MemberRemoved{id});
    }
}

}  // namespace dplay
