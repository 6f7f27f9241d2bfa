// SessionState, the mesh: the direct links between members, their repair after a loss, and
// the relay through the host for pairs that have no direct link (through another member where
// the host cannot serve: SessionRelay.cpp). Membership is the host's:
// losing a link to another member never removes it; only the host's MemberRemoved does.
#include "SessionState.h"

namespace dplay {
namespace {

// A member that cannot reach another within this long after its join talks to it through the
// host; the relayed pair keeps trying to link directly.
constexpr std::uint64_t kDirectLinkMs = 1000;
constexpr std::uint64_t kPunchMs = 100;
constexpr std::uint64_t kRedialMemberMs = 500;
// A dial to a member that has not come up in this long is given up and made afresh.
constexpr std::uint64_t kMemberDialMs = 1500;
// Frames held for a relay's last frame go on after this long without it.
constexpr std::uint64_t kRelayEndWaitMs = 2000;
constexpr std::size_t kMaxHeld = 1024;
constexpr std::size_t kMaxWaiting = 1024;

}  // namespace

LinkId SessionState::HostLink() const {
    if (hostId_ == selfId_) return 0;
    auto host = members_.find(hostId_);
    return host == members_.end() ? 0 : host->second.link;
}

bool SessionState::CanRelayTo(std::uint32_t member) const {
    return member != hostId_ && hostId_ != selfId_ && HostLink() != 0;
}

void SessionState::SendToMember(std::uint32_t member, const std::vector<std::uint8_t>& frame, bool reliable) {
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
    if (m.link != 0) return actions_.Send(m.link, reliable, frame);
    actions_.Send(way, reliable, wire::Encode(wire::Relay{member, reliable, frame}));
}

bool SessionState::SendRelayed(std::uint32_t to, const Frame& f) {
    const LinkId way = RelayLinkTo(to);
    if (way == 0) return false;
    SendTo(way, wire::Relay{to, true, wire::Encode(f)});
    return true;
}

// A direct link to the member is up (its hello, or its answer to ours, came over it). Returns
// whether we were relaying to it, in which case the relay's last frame has gone out first.
bool SessionState::AdoptMemberLink(std::uint32_t member, LinkId link, const Endpoint& mesh,
                                   std::uint64_t token, bool theyEndRelay, std::uint64_t nowMs) {
    auto [it, fresh] = members_.try_emplace(member);
    Member& m = it->second;
    const bool weEndRelay = !fresh && m.link == 0 && RelayLinkTo(member) != 0;
    if (weEndRelay) SendRelayed(member, wire::RelayEnd{});
    LogMember(member, weEndRelay ? "direct link made, the relay ends" : "direct link made");
    if (!fresh && m.link != 0 && m.link != link) CloseLink(m.link);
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
    if (member == hostId_) ResendIdRequests();
    return weEndRelay;
}

void SessionState::LoseMemberLink(Member& m) {
    m.link = 0;
    m.unlinkedSinceMs = 0;
    m.nextTryMs = 0;
    m.awaitingRelayEnd = false;
}

bool SessionState::HoldForRelayEnd(LinkId link, const Link& l, const Frame& f) {
    if (l.role != Role::Member) return false;
    auto it = members_.find(l.memberId);
    if (it == members_.end() || !it->second.awaitingRelayEnd || it->second.link != link) return false;
    if (it->second.held.size() >= kMaxHeld) return false;
    it->second.held.push_back(f);
    return true;
}

void SessionState::ReleaseHeld(std::uint32_t member, std::uint64_t nowMs) {
    auto it = members_.find(member);
    if (it == members_.end()) return;
    it->second.awaitingRelayEnd = false;
    std::vector<Frame> held = std::move(it->second.held);
    it->second.held.clear();
    const LinkId link = it->second.link;
    for (const Frame& f : held) {
        auto l = links_.find(link);
        if (l == links_.end()) return;
        Handle(link, l->second, f, nowMs);
    }
}

void SessionState::OnMemberRemoved(const wire::MemberRemoved& f, std::uint64_t nowMs) {
    announced_.erase(f.member);
    if (join_.active && join_.pending.erase(f.member) > 0) CompleteJoinIfReady(nowMs);
    DropMember(f.member);
}

void SessionState::DropMember(std::uint32_t member) {
    auto it = members_.find(member);
    if (it == members_.end()) return;
    const LinkId link = it->second.link;
    members_.erase(it);
    unanswered_.erase(member);
    earlyData_.erase(member);
    RemovePlayersOf(member);
    if (link == 0) return;
    // A member the host let go may still see us: it learns so before the link closes.
    SendTo(link, wire::MemberRemoved{member});
    CloseLink(link);
}

// The host (or, where the host cannot serve, any member) passes a member's frame on to the
// member it is for.
void SessionState::OnRelay(LinkId, const Link& l, const wire::Relay& f) { PassOn(l.memberId, f); }

// A frame from another member through the host: taken as if it had come over a link to it.
void SessionState::OnRelayed(const Link& l, const wire::Relayed& f, std::uint64_t nowMs) {
    const std::uint32_t from = f.from;
    if (from == selfId_ || from == l.memberId) return;
    const std::optional<Frame> inner = wire::Decode(f.frame.data(), f.frame.size());
    if (!inner) return LogMember(from, "dropped a relayed frame that does not decode");
    if (l.memberId != hostId_) {
        // A hello comes through a member only to one without a host to relay through, and its
        // answer back: that is how a newcomer meets a member the new host cannot reach. Any
        // other hello is no sign of a way: a member that still has the host's relay gets the
        // hellos of a newcomer through every member, and keeps its way through the host.
        if (const auto* hello = std::get_if<wire::Hello>(&*inner)) {
            if (hello->member == from && ProbesRoutes()) OnRelayedHello(from, *hello, nowMs, l.memberId);
        } else if (const auto* accept = std::get_if<wire::HelloAccept>(&*inner)) {
            if (accept->member == from) OnRelayedHelloAccept(from, *accept, nowMs, l.memberId);
        } else if (phase_ == Phase::Open && members_.contains(from)) {
            OnMemberRelayed(from, l.memberId, *inner, nowMs);
        }
        return;
    }
    Link relayed;
    relayed.role = Role::Member;
    relayed.memberId = from;
    const bool member = members_.contains(from);
    std::visit(Overloaded{
                   [&](const wire::Hello& hello) {
                       if (hello.member == from) OnRelayedHello(from, hello, nowMs);
                   },
                   [&](const wire::HelloAccept& accept) {
                       if (accept.member == from) OnRelayedHelloAccept(from, accept, nowMs);
                   },
                   [&](const wire::RelayEnd&) {
                       if (member) ReleaseHeld(from, nowMs);
                   },
                   [&](const wire::PlayerAdded& added) {
                       if (member) OnPlayerAdded(relayed, added);
                   },
                   [&](const wire::PlayerRemoved& removed) {
                       if (member) OnPlayerRemoved(relayed, removed);
                   },
                   [&](const wire::Data& data) {
                       if (member && phase_ == Phase::Open) OnData(relayed, data, nowMs);
                   },
                   // Nothing else travels through the relay.
                   [&](const auto&) { LogFrame(0, relayed, *inner, "refused", "it does not come relayed"); },
               },
               *inner);
}

void SessionState::OnRelayedHello(std::uint32_t from, const wire::Hello& hello, std::uint64_t nowMs,
                                  std::uint32_t via) {
    if (hello.instance != session_.instance) return;
    auto m = members_.find(from);
    auto a = announced_.find(from);
    if (m != members_.end()) {
        if (m->second.token == 0 || m->second.token != hello.token) return;
    } else {
        if (a == announced_.end() || a->second.token != hello.token) return;
        Member& added = members_[from];
        added.mesh = a->second.mesh;
        added.token = a->second.token;
        added.sinceMs = nowMs;
        announced_.erase(a);
    }
    if (via != 0) LearnRoute(from, via, nowMs);
    for (const wire::PlayerInfo& p : hello.players) AddRemotePlayer(from, p);
    SendRelayed(from, wire::HelloAccept{selfId_, false, OwnPlayers()});
    LogMember(from, "reached through the host's relay");
}

void SessionState::OnRelayedHelloAccept(std::uint32_t from, const wire::HelloAccept& accept,
                                        std::uint64_t nowMs, std::uint32_t via) {
    const bool joining = join_.active && join_.pending.contains(from);
    if (!joining && !unanswered_.contains(from)) return;
    Member& m = members_[from];
    if (m.link == 0 && join_.endpoints.contains(from)) m.mesh = join_.endpoints[from];
    if (via != 0) LearnRoute(from, via, nowMs);
    for (const wire::PlayerInfo& p : accept.players) AddRemotePlayer(from, p);
    LogMember(from, "reached through the host's relay");
    FollowedUp(from);
    if (!joining) return;
    join_.pending.erase(from);
    CompleteJoinIfReady(nowMs);
}

// A member that answered only after our join completed: our players made meanwhile may have
// been announced to it before it knew us (it drops such notices), so it hears of them again.
void SessionState::FollowedUp(std::uint32_t member) {
    if (unanswered_.erase(member) == 0) return;
    for (const wire::PlayerInfo& p : OwnPlayers())
        SendToMember(member, wire::Encode(wire::PlayerAdded{p}), true);
}

// A joiner that has not reached a member directly within the bound says hello through the host,
// and again each bound while no answer has come: a member admitted with us may not have reached
// the host yet, which then has nobody to pass the hello to.
// After the join, members that have not answered are asked on in the same way.
void SessionState::AskThroughRelay(std::uint64_t nowMs) {
    if (join_.active && join_.accepted) {
        if (nowMs < join_.relayAfterMs) return;
        join_.relayAfterMs = nowMs + kDirectLinkMs;
        for (std::uint32_t member : join_.pending)
            if (member != hostId_) HelloThroughRelays(member);
        return;
    }
    if (phase_ != Phase::Open || unanswered_.empty() || nowMs < askUnansweredAtMs_) return;
    askUnansweredAtMs_ = nowMs + kDirectLinkMs;
    for (std::uint32_t member : unanswered_) {
        auto m = members_.find(member);
        if (m != members_.end() && m->second.link == 0) HelloThroughRelays(member);
    }
}

// Every tick: punch towards newcomers and members we have no link to (so that their dial gets
// through our router), dial the members that are ours to dial, and hold the bounds.
void SessionState::TendMesh(std::uint64_t nowMs) {
    if (join_.active && join_.accepted && join_.relayAfterMs == 0) join_.relayAfterMs = nowMs + kDirectLinkMs;
    AskThroughRelay(nowMs);
    for (auto& [id, a] : announced_) {
        if (nowMs < a.nextPunchMs) continue;
        actions_.Punch(a.mesh);
        a.nextPunchMs = nowMs + kPunchMs;
    }
    if (phase_ != Phase::Open) return;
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
        if ((IsHost() || id == hostId_) && !HasMemberRoute(m) &&
            nowMs - m.unlinkedSinceMs > config_.joinTimeoutMs) {
            unreachable.push_back(id);
            continue;
        }
        if (nowMs < m.nextTryMs) continue;
        const bool ours = !IsHost() && (id == hostId_ || id < selfId_);
        if (!ours) {
            actions_.Punch(m.mesh);
            PunchRelayed(id, nowMs);
            m.nextTryMs = nowMs + kPunchMs;
        } else {
            auto dial = links_.find(m.dialing);
            const bool inFlight =
                dial != links_.end() && (dial->second.up || nowMs - m.dialedAtMs < kMemberDialMs);
            if (inFlight) continue;
            if (dial != links_.end()) CloseLink(m.dialing);
            m.dialing = Dial(DialTarget(id, m), Role::MeshOut, id);
            m.dialedAtMs = nowMs;
            m.nextTryMs = nowMs + kRedialMemberMs;
        }
    }
    for (std::uint32_t id : release) ReleaseHeld(id, nowMs);
    for (std::uint32_t id : unreachable) {
        if (!IsHost()) return EndSession(LostCause::NoPathToHost);
        DropMember(id);
        SendToMembers(wire::MemberRemoved{id});
    }
}

}  // namespace dplay
