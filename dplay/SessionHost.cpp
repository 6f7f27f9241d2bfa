// SessionState, the admitting side: the host's answers to enumeration and joins, every member's
// acceptance of newcomers' links, the loss of members and of the host, and host migration.
#include "SessionState.h"

#include <algorithm>

namespace dplay {
namespace {

// Announcements and parked hellos wait this many join time-outs for their other half.
constexpr std::uint64_t kAnnouncementJoinTimeouts = 2;
// A new host skips this many ids: ids the old host granted just before it went may not have
// reached us yet. The ceiling keeps the counter clear of the top of the id range.
constexpr std::uint64_t kMigrationIdGap = 257;
constexpr std::uint64_t kMigrationIdCeiling = 0xFFFFFF00u;
// Members without players rank after every player id, in the order of their member ids.
constexpr std::uint64_t kRankWithoutPlayers = 1ull << 40;
// A link counts as hearing its far end when the transport heard it this recently (it sends
// keep-alives every ping interval, 100 ms by default).
constexpr std::uint64_t kHeardMs = 600;
constexpr std::uint64_t kAskAgainMs = 200;
constexpr std::size_t kMaxOpenGrants = 4096;

bool IsLoopback(std::uint32_t ip) { return (ip >> 24) == 127; }

}  // namespace

void SessionState::Create(const wire::SessionInfo& session, std::uint16_t meshPort) {
    Reset();
    session_ = session;
    meshPort_ = meshPort;
    meshIsWellKnown_ = true;
    phase_ = Phase::Open;
    nextId_ = 1;
    selfId_ = AllocateId();
    selfToken_ = NewToken();
    hostId_ = selfId_;
}

void SessionState::OnEnumRequest(LinkId link, const wire::EnumRequest& f) {
    std::optional<wire::SessionInfo> info;
    if (IsHost() && (f.application == GUID_NULL || f.application == session_.application)) {
        info = session_;
        info->currentPlayers = static_cast<std::uint32_t>(players_.size());
        info->password.reset();
    }
    SendTo(link, wire::EnumReply{info});
}

std::optional<HRESULT> SessionState::JoinRefusal(const wire::JoinRequest& request,
                                                 std::uint64_t nowMs) const {
    if (!IsHost() || request.instance != session_.instance) return DPERR_NOSESSIONS;
    if (session_.password && !session_.password->empty() && request.password != session_.password)
        return DPERR_INVALIDPASSWORD;
    if (session_.maxPlayers != 0 && ExpectedPlayers(nowMs) >= session_.maxPlayers) return DPERR_NONEWPLAYERS;
    return std::nullopt;
}

// The players present, plus one for each member admitted within the join time-out that has not
// made its player yet: a newcomer holds its place while it joins.
std::size_t SessionState::ExpectedPlayers(std::uint64_t nowMs) const {
    std::size_t count = players_.size();
    for (const auto& [id, m] : members_)
        if (Rank(id) >= kRankWithoutPlayers && nowMs < m.sinceMs + config_.joinTimeoutMs) ++count;
    for (const auto& [id, a] : announced_) count += members_.contains(id) ? 0 : 1;
    return count;
}

// A member on the host's own machine that came in over loopback is, for a joiner from elsewhere,
// at the host's address (0: the address the joiner reached the host at).
// Newcomers admitted whose hello has not reached us yet are members too: a joiner admitted
// meanwhile must link to them.
std::vector<wire::MemberInfo> SessionState::MembersFor(const Endpoint& joiner) const {
    std::vector<wire::MemberInfo> list{wire::MemberInfo{selfId_, 0, meshPort_}};
    auto add = [&](std::uint32_t id, const Endpoint& mesh) {
        const bool local = IsLoopback(mesh.ip) && !IsLoopback(joiner.ip);
        list.push_back(wire::MemberInfo{id, local ? 0 : mesh.ip, mesh.port});
    };
    for (const auto& [id, m] : members_) add(id, m.mesh);
    for (const auto& [id, a] : announced_)
        if (!members_.contains(id)) add(id, a.mesh);
    return list;
}

// A newcomer whose hello the host has just taken heard of nobody admitted after it (it was no
// member then) and of nobody who has gone since: it hears of both now, on the link that carried
// our answer to its hello, so the answer comes first.
void SessionState::IntroduceLate(std::uint32_t member, const std::set<std::uint32_t>& told) {
    auto m = members_.find(member);
    if (m == members_.end() || m->second.link == 0) return;
    const LinkId link = m->second.link;
    for (std::uint32_t id : told)
        if (id != selfId_ && !members_.contains(id) && !announced_.contains(id))
            SendTo(link, wire::MemberRemoved{id});
    for (const auto& [id, other] : members_)
        if (id != member && !told.contains(id))
            SendTo(link, wire::MemberAdded{id, other.token, other.mesh.ip, other.mesh.port});
    for (const auto& [id, a] : announced_)
        if (id != member && !told.contains(id) && !members_.contains(id))
            SendTo(link, wire::MemberAdded{id, a.token, a.mesh.ip, a.mesh.port});
}

// On the host: a newcomer that went before its hello came is gone for everyone told of it.
void SessionState::ForgetAnnounced(std::uint32_t member, std::uint64_t nowMs) {
    auto a = announced_.find(member);
    if (a == announced_.end()) return;
    const std::uint32_t ip = a->second.mesh.ip;
    announced_.erase(a);
    if (members_.contains(member)) return;
    SendToMembers(wire::MemberRemoved{member});
    AdmitWaitingJoin(ip, nowMs);
}

// The address's newcomer has said hello or gone: the next join request from there is answered.
void SessionState::AdmitWaitingJoin(std::uint32_t ip, std::uint64_t nowMs) {
    for (auto it = waitingJoins_.begin(); it != waitingJoins_.end(); ++it) {
        auto l = links_.find(it->first);
        if (l == links_.end() || l->second.remote.ip != ip) continue;
        const LinkId link = it->first;
        const wire::JoinRequest request = std::move(it->second);
        waitingJoins_.erase(it);
        return OnJoinRequest(link, l->second, request, nowMs);
    }
}

void SessionState::OnJoinRequest(LinkId link, Link& l, const wire::JoinRequest& f, std::uint64_t nowMs) {
    l.joinAnswered = true;
    // One place at a time for each address: requests renewed from one address cannot fill the room.
    for (const auto& [id, a] : announced_)
        if (a.mesh.ip == l.remote.ip && !members_.contains(id) && IsHost()) {
            waitingJoins_[link] = f;
            return;
        }
    if (const std::optional<HRESULT> refusal = JoinRefusal(f, nowMs))
        return SendTo(link, wire::JoinRefuse{*refusal});
    const std::uint32_t member = AllocateId();
    const std::uint64_t token = NewToken();
    std::vector<wire::MemberInfo> members = MembersFor(l.remote);
    Announcement& a = announced_[member];
    a = Announcement{};
    a.token = token;
    a.mesh = l.remote;
    a.expiresMs = nowMs + kAnnouncementJoinTimeouts * config_.joinTimeoutMs;
    for (const wire::MemberInfo& m : members) a.told.insert(m.id);
    // On the mesh port this link becomes the newcomer's own; on the listener it dials afresh.
    if (!l.onListener) a.link = link;
    // The members named here hear of the newcomer once its hello has come (IntroduceToOlder):
    // one that never says hello troubles nobody but us.
    SendTo(link,
           wire::JoinAccept{member, token, selfId_, !l.onListener, meshPort_, session_, std::move(members)});
}

// The members named in a newcomer's acceptance learn of it when its hello reaches us; those
// admitted after it had it in their own lists.
void SessionState::IntroduceToOlder(std::uint32_t member, const Announcement& a) {
    const std::vector<std::uint8_t> added =
        wire::Encode(wire::MemberAdded{member, a.token, a.mesh.ip, a.mesh.port});
    for (std::uint32_t id : a.told)
        if (id != selfId_ && id != member && members_.contains(id)) SendToMember(id, added, true);
}

void SessionState::OnMemberAdded(const wire::MemberAdded& f, std::uint64_t nowMs) {
    SeeId(f.member);
    Announcement a;
    a.token = f.token;
    a.mesh = Endpoint{f.ip, f.port};
    a.expiresMs = nowMs + kAnnouncementJoinTimeouts * config_.joinTimeoutMs;
    announced_[f.member] = a;
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->second.hello.member == f.member && it->second.hello.token == f.token &&
            it->second.hello.instance == session_.instance) {
            const LinkId parkedLink = it->first;
            const wire::Hello hello = it->second.hello;
            parked_.erase(it);
            announced_.erase(f.member);
            return AcceptHello(parkedLink, hello, a.mesh, a.token, nowMs);
        }
    }
}

void SessionState::OnHello(LinkId link, const wire::Hello& f, std::uint64_t nowMs) {
    // A newcomer admitted just after us may dial before our own acceptance has come.
    const bool beforeAccept = join_.active && !join_.accepted;
    if (beforeAccept && f.member != 0) {
        parked_[link] = Parked{f, nowMs + config_.joinTimeoutMs};
        return;
    }
    if (f.instance != session_.instance || f.member == 0 || f.member == selfId_) return CloseLink(link);
    // A member we know dials again (after a lost link, or instead of the relay).
    if (auto m = members_.find(f.member); m != members_.end()) {
        if (m->second.token == 0 || m->second.token != f.token) return CloseLink(link);
        return AcceptHello(link, f, m->second.mesh, m->second.token, nowMs);
    }
    auto a = announced_.find(f.member);
    if (a != announced_.end() && a->second.token == f.token) {
        const Announcement announcement = a->second;
        announced_.erase(a);
        AcceptHello(link, f, announcement.mesh, announcement.token, nowMs);
        if (IsHost()) {
            IntroduceToOlder(f.member, announcement);
            IntroduceLate(f.member, announcement.told);
            TellRelayAddresses(f.member);
            AdmitWaitingJoin(announcement.mesh.ip, nowMs);
        }
        return;
    }
    if (a != announced_.end()) return CloseLink(link);
    // The host's announcement of this member may still be on its way.
    parked_[link] = Parked{f, nowMs + config_.joinTimeoutMs};
}

void SessionState::AcceptHello(LinkId link, const wire::Hello& hello, const Endpoint& mesh,
                               std::uint64_t token, std::uint64_t nowMs) {
    auto it = links_.find(link);
    if (it == links_.end()) return;
    it->second.role = Role::Member;
    it->second.memberId = hello.member;
    const bool endsRelay = AdoptMemberLink(hello.member, link, mesh, token, hello.endsRelay, nowMs);
    for (const wire::PlayerInfo& p : hello.players) AddRemotePlayer(hello.member, p);
    SendTo(link, wire::HelloAccept{selfId_, endsRelay, OwnPlayers()});
}

void SessionState::OnIdRequest(LinkId link, const Link& l, const wire::IdRequest& f) {
    SendTo(link, GrantId(l.memberId, f.request));
}

wire::IdGrant SessionState::GrantId(std::uint32_t member, std::uint32_t request) {
    const DPID id = AllocateId();
    granted_[id] = member;
    // Ids for groups are never announced: the oldest grants go once there are many.
    if (granted_.size() > kMaxOpenGrants) granted_.erase(granted_.begin());
    return wire::IdGrant{request, id};
}

// ---- losing members and the host ------------------------------------------------------------

void SessionState::MemberLost(std::uint32_t member, LinkId link) {
    auto it = members_.find(member);
    if (it == members_.end() || it->second.link != link) return;
    if (join_.active && member == hostId_) return FailJoin(DPERR_SESSIONLOST);
    if (IsHost()) {
        // The host decides who belongs: a member it has lost is gone for everyone.
        DropMember(member);
        return SendToMembers(wire::MemberRemoved{member});
    }
    if (member == hostId_) {
        DropMember(member);
        return HostLost();
    }
    // Between two members: relay through the host and dial again.
    LogMember(member, CanRelayTo(member) ? "relayed through the host until a link is made again"
                                         : "no link, and no relay until the host is known");
    LoseMemberLink(it->second);
}

void SessionState::HostLost() {
    if ((session_.flags & DPSESSION_MIGRATEHOST) == 0) return EndSession();
    // Frames held for a relay's last frame will not get it now.
    std::vector<std::uint32_t> holding;
    for (const auto& [id, m] : members_)
        if (m.awaitingRelayEnd) holding.push_back(id);
    for (std::uint32_t id : holding) ReleaseHeld(id, 0);
    // Members without a link get the full bound to reach the new host, or it them.
    for (auto& [id, m] : members_)
        if (m.link == 0) {
            m.unlinkedSinceMs = 0;
            m.nextProbeMs = 0;
        }
    std::uint32_t chosen = selfId_;
    for (const auto& [id, m] : members_)
        if (Rank(id) < Rank(chosen)) chosen = id;
    if (chosen == selfId_) return StartClaim(hostId_);
    // The successor may have asked us while we still heard the host: tell it at once that we
    // no longer do, rather than at its next question.
    if (auto successor = members_.find(chosen); successor != members_.end() && successor->second.link != 0)
        SendTo(successor->second.link, wire::HostHeard{hostId_, false});
    FollowHost(chosen);
}

void SessionState::FollowHost(std::uint32_t member) {
    hostId_ = member;
    ClaimantNews news = std::move(claimantNews_);
    claimantNews_ = ClaimantNews{};
    if (news.claimant == member)
        for (const auto& [frame, atMs] : news.frames) {
            if (const auto* removed = std::get_if<wire::MemberRemoved>(&frame))
                OnMemberRemoved(*removed, atMs);
            else if (const auto* added = std::get_if<wire::MemberAdded>(&frame);
                     added && InSession() && !members_.contains(added->member))
                OnMemberAdded(*added, atMs);
        }
    ResendIdRequests();
}

// Without migration the session ends with its host: everyone else leaves, then one SESSIONLOST.
void SessionState::EndSession(LostCause cause) {
    lostCause_ = cause;
    std::vector<DPID> remote;
    for (const auto& [id, p] : players_)
        if (!p.local) remote.push_back(id);
    for (DPID id : remote) RemovePlayer(id);
    QueueSystem(DPSYS_SESSIONLOST);
    CloseAllLinks();
    members_.clear();
    phase_ = Phase::Lost;
    for (auto& [id, request] : idRequests_)
        if (!request.result) request.result = DPERR_SESSIONLOST;
}

void SessionState::BecomeHost() {
    hostId_ = selfId_;
    const std::uint64_t skipped =
        std::min<std::uint64_t>(std::uint64_t{maxIdSeen_} + kMigrationIdGap, kMigrationIdCeiling);
    nextId_ = static_cast<DPID>(std::max<std::uint64_t>(nextId_, skipped));
    firstGrantedId_ = nextId_;
    for (auto& [id, request] : idRequests_) {
        if (request.result) continue;
        request.id = AllocateId();
        request.result = DP_OK;
    }
    QueueSystem(DPSYS_HOST);
    SendToMembers(wire::HostChanged{selfId_});
}

std::optional<Endpoint> SessionState::HostEndpoint() const {
    if (phase_ != Phase::Open || hostId_ == selfId_) return std::nullopt;
    auto host = members_.find(hostId_);
    if (host == members_.end() || host->second.mesh.ip == 0) return std::nullopt;
    return host->second.mesh;
}

void SessionState::StartClaim(std::uint32_t lostHost) {
    claim_ = ClaimOp{};
    claim_.active = true;
    claim_.lostHost = lostHost;
    bool asked = false;
    for (const auto& [id, m] : members_) {
        if (m.link == 0) continue;
        SendTo(m.link, wire::HostQuery{lostHost});
        asked = true;
    }
    // Nobody to ask: nothing can tell a lost host from a lost link.
    if (!asked) {
        claim_ = ClaimOp{};
        BecomeHost();
    }
}

// The claim stands once every member asked says it no longer hears the host either; if some
// member still hears it after the peer time-out, we are the one cut off and leave.
void SessionState::TendClaim(std::uint64_t nowMs) {
    if (!claim_.active) return;
    if (hostId_ != claim_.lostHost || phase_ != Phase::Open) {
        claim_ = ClaimOp{};  // another member took the role first
        return;
    }
    if (claim_.startedMs == 0) claim_.startedMs = nowMs;
    if (ClaimAgreed()) {
        claim_ = ClaimOp{};
        return BecomeHost();
    }
    if (nowMs - claim_.startedMs > config_.peerTimeoutMs) {
        const bool cutOff = !claim_.hear.empty();
        claim_ = ClaimOp{};
        return cutOff ? EndSession() : BecomeHost();
    }
    if (claim_.nextAskMs == 0) claim_.nextAskMs = nowMs + kAskAgainMs;
    if (nowMs < claim_.nextAskMs) return;
    claim_.nextAskMs = nowMs + kAskAgainMs;
    for (const auto& [id, m] : members_)
        if (m.link != 0 && !claim_.notHear.contains(id)) SendTo(m.link, wire::HostQuery{claim_.lostHost});
}

void SessionState::OnHostQuery(LinkId link, const wire::HostQuery& f, std::uint64_t nowMs) {
    SendTo(link, wire::HostHeard{f.host, Hears(f.host, nowMs)});
}

bool SessionState::Hears(std::uint32_t member, std::uint64_t nowMs) const {
    auto m = members_.find(member);
    if (m == members_.end() || m->second.link == 0) return false;
    auto l = links_.find(m->second.link);
    return l != links_.end() && l->second.heardAtMs != 0 && nowMs < l->second.heardAtMs + kHeardMs;
}

void SessionState::OnHostHeard(const Link& l, const wire::HostHeard& f) {
    if (!claim_.active || f.host != claim_.lostHost) return;
    if (f.heard) {
        claim_.hear.insert(l.memberId);
        claim_.notHear.erase(l.memberId);
        return;
    }
    claim_.hear.erase(l.memberId);
    claim_.notHear.insert(l.memberId);
    if (ClaimAgreed()) {
        claim_ = ClaimOp{};
        BecomeHost();
    }
}

// Every member we still link to has said it no longer hears the lost host (at least one has).
bool SessionState::ClaimAgreed() const {
    if (!claim_.hear.empty() || claim_.notHear.empty()) return false;
    for (const auto& [id, m] : members_)
        if (m.link != 0 && !claim_.notHear.contains(id)) return false;
    return true;
}

void SessionState::OnHostChanged(std::uint32_t member) {
    if (member == hostId_ || !members_.contains(member)) return;
    // A claim that the current host outranks waits: either the host is gone and we shall choose
    // the same successor ourselves once we notice, or the claimant is a second claimant.
    const bool hostPresent = hostId_ == selfId_ || members_.contains(hostId_);
    if (hostPresent && Rank(hostId_) < Rank(member)) {
        if (claimantNews_.claimant != member) claimantNews_ = ClaimantNews{member, {}};
        return;
    }
    FollowHost(member);
}

void SessionState::ResendIdRequests() {
    auto host = members_.find(hostId_);
    if (host == members_.end()) return;
    for (const auto& [number, request] : idRequests_)
        if (!request.result) SendToMember(hostId_, wire::Encode(wire::IdRequest{number}), true);
}

std::uint64_t SessionState::Rank(std::uint32_t member) const {
    std::uint64_t rank = kRankWithoutPlayers + member;
    for (const auto& [id, p] : players_)
        if (p.owner == member) rank = std::min<std::uint64_t>(rank, id);
    return rank;
}

}  // namespace dplay
