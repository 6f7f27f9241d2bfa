// The admitting side: the host's answers to enumeration and joins, every member's
// acceptance of newcomers' links, the loss of members and of the host, and host migration.
#include "SessionHost.h"

#include "SessionJoin.h"
#include "SessionMesh.h"
#include "SessionTurn.h"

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
constexpr std::size_t kMaxClaimantNews = 256;

bool IsLoopback(std::uint32_t ip) { return (ip >> 24) == 127; }

std::uint64_t SeedFromDevice() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

SessionHost::SessionHost(SessionContext& ctx)
    : ctx_(ctx), random_(ctx.config.randomSeed != 0 ? ctx.config.randomSeed : SeedFromDevice()) {}

void SessionHost::Create(const wire::SessionInfo& session, std::uint16_t meshPort) {
    ctx_.Reset();
    ctx_.session = session;
    ctx_.meshPort = meshPort;
    ctx_.meshIsWellKnown = true;
    ctx_.phase = SessionPhase::Open;
    nextId_ = 1;
    ctx_.selfId = AllocateId();
    ctx_.selfToken = NewToken();
    ctx_.hostId = ctx_.selfId;
}

void SessionHost::OnEnumRequest(LinkId link, const wire::EnumRequest& f) {
    std::optional<wire::SessionInfo> info;
    if (ctx_.IsHost() && (f.application == GUID_NULL || f.application == ctx_.session.application)) {
        info = ctx_.session;
        info->currentPlayers = static_cast<std::uint32_t>(ctx_.players.size());
        info->password.reset();
    }
    ctx_.SendTo(link, wire::EnumReply{info});
}

std::optional<HRESULT> SessionHost::JoinRefusal(const wire::JoinRequest& request, std::uint64_t nowMs) const {
    if (!ctx_.IsHost() || request.instance != ctx_.session.instance) return DPERR_NOSESSIONS;
    if (ctx_.session.password && !ctx_.session.password->empty() && request.password != ctx_.session.password)
        return DPERR_INVALIDPASSWORD;
    if (ctx_.session.maxPlayers != 0 && ExpectedPlayers(nowMs) >= ctx_.session.maxPlayers)
        return DPERR_NONEWPLAYERS;
    return std::nullopt;
}

// The players present, plus one for each member admitted within the join time-out that has not
// made its player yet: a newcomer holds its place while it joins.
std::size_t SessionHost::ExpectedPlayers(std::uint64_t nowMs) const {
    std::size_t count = ctx_.players.size();
    for (const auto& [id, m] : ctx_.mesh->members())
        if (Rank(id) >= kRankWithoutPlayers && nowMs < m.sinceMs + ctx_.config.joinTimeoutMs) ++count;
    for (const auto& [id, a] : announced_) count += ctx_.mesh->IsMember(id) ? 0 : 1;
    return count;
}

// A member on the host's own machine that came in over loopback is, for a joiner from elsewhere,
// at the host's address (0: the address the joiner reached the host at).
// Newcomers admitted whose hello has not reached us yet are members too: a joiner admitted
// meanwhile must link to them.
std::vector<wire::MemberInfo> SessionHost::MembersFor(const Endpoint& joiner) const {
    std::vector<wire::MemberInfo> list{wire::MemberInfo{ctx_.selfId, 0, ctx_.meshPort}};
    auto add = [&](std::uint32_t id, const Endpoint& mesh) {
        const bool local = IsLoopback(mesh.ip) && !IsLoopback(joiner.ip);
        list.push_back(wire::MemberInfo{id, local ? 0 : mesh.ip, mesh.port});
    };
    for (const auto& [id, m] : ctx_.mesh->members()) add(id, m.mesh);
    for (const auto& [id, a] : announced_)
        if (!ctx_.mesh->IsMember(id)) add(id, a.mesh);
    return list;
}

// A newcomer whose hello the host has just taken heard of nobody admitted after it (it was no
// member then) and of nobody who has gone since: it hears of both now, on the link that carried
// our answer to its hello, so the answer comes first.
void SessionHost::IntroduceLate(std::uint32_t member, const std::set<std::uint32_t>& told) {
    auto m = ctx_.mesh->members().find(member);
    if (m == ctx_.mesh->members().end() || m->second.link == 0) return;
    const LinkId link = m->second.link;
    for (std::uint32_t id : told)
        if (id != ctx_.selfId && !ctx_.mesh->IsMember(id) && !announced_.contains(id))
            ctx_.SendTo(link, wire::MemberRemoved{id});
    for (const auto& [id, other] : ctx_.mesh->members())
        if (id != member && !told.contains(id))
            ctx_.SendTo(link, wire::MemberAdded{id, other.token, other.mesh.ip, other.mesh.port});
    for (const auto& [id, a] : announced_)
        if (id != member && !told.contains(id) && !ctx_.mesh->IsMember(id))
            ctx_.SendTo(link, wire::MemberAdded{id, a.token, a.mesh.ip, a.mesh.port});
}

// On the host: a newcomer that went before its hello came is gone for everyone told of it.
void SessionHost::ForgetAnnounced(std::uint32_t member, std::uint64_t nowMs) {
    auto a = announced_.find(member);
    if (a == announced_.end()) return;
    const std::uint32_t ip = a->second.mesh.ip;
    announced_.erase(a);
    if (ctx_.mesh->IsMember(member)) return;
    ctx_.mesh->SendToMembers(wire::MemberRemoved{member});
    AdmitWaitingJoin(ip, nowMs);
}

// The address's newcomer has said hello or gone: the next join request from there is answered.
void SessionHost::AdmitWaitingJoin(std::uint32_t ip, std::uint64_t nowMs) {
    for (auto it = waitingJoins_.begin(); it != waitingJoins_.end(); ++it) {
        auto l = ctx_.links.find(it->first);
        if (l == ctx_.links.end() || l->second.remote.ip != ip) continue;
        const LinkId link = it->first;
        const wire::JoinRequest request = std::move(it->second);
        waitingJoins_.erase(it);
        return OnJoinRequest(link, l->second, request, nowMs);
    }
}

void SessionHost::OnJoinRequest(LinkId link, Link& l, const wire::JoinRequest& f, std::uint64_t nowMs) {
    l.joinAnswered = true;
    // One place at a time for each address: requests renewed from one address cannot fill the room.
    for (const auto& [id, a] : announced_)
        if (a.mesh.ip == l.remote.ip && !ctx_.mesh->IsMember(id) && ctx_.IsHost()) {
            waitingJoins_[link] = f;
            return;
        }
    if (const std::optional<HRESULT> refusal = JoinRefusal(f, nowMs))
        return ctx_.SendTo(link, wire::JoinRefuse{*refusal});
    const std::uint32_t member = AllocateId();
    const std::uint64_t token = NewToken();
    std::vector<wire::MemberInfo> members = MembersFor(l.remote);
    Announcement& a = announced_[member];
    a = Announcement{};
    a.token = token;
    a.mesh = l.remote;
    a.expiresMs = nowMs + kAnnouncementJoinTimeouts * ctx_.config.joinTimeoutMs;
    for (const wire::MemberInfo& m : members) a.told.insert(m.id);
    // On the mesh port this link becomes the newcomer's own; on the listener it dials afresh.
    if (!l.onListener) a.link = link;
    // The members named here hear of the newcomer once its hello has come (IntroduceToOlder):
    // one that never says hello troubles nobody but us.
    ctx_.SendTo(link, wire::JoinAccept{member, token, ctx_.selfId, !l.onListener, ctx_.meshPort, ctx_.session,
                                       std::move(members)});
}

// The members named in a newcomer's acceptance learn of it when its hello reaches us; those
// admitted after it had it in their own lists.
void SessionHost::IntroduceToOlder(std::uint32_t member, const Announcement& a) {
    const std::vector<std::uint8_t> added =
        wire::Encode(wire::MemberAdded{member, a.token, a.mesh.ip, a.mesh.port});
    for (std::uint32_t id : a.told)
        if (id != ctx_.selfId && id != member && ctx_.mesh->IsMember(id))
            ctx_.mesh->SendToMember(id, added, true);
}

void SessionHost::OnMemberAdded(const wire::MemberAdded& f, std::uint64_t nowMs) {
    SeeId(f.member);
    Announcement a;
    a.token = f.token;
    a.mesh = Endpoint{f.ip, f.port};
    a.expiresMs = nowMs + kAnnouncementJoinTimeouts * ctx_.config.joinTimeoutMs;
    announced_[f.member] = a;
    if (const auto parked = ctx_.join->TakeParkedHello(f.member, f.token)) {
        announced_.erase(f.member);
        return AcceptHello(parked->first, parked->second, a.mesh, a.token, nowMs);
    }
}

void SessionHost::OnHello(LinkId link, const wire::Hello& f, std::uint64_t nowMs) {
    // A newcomer admitted just after us may dial before our own acceptance has come.
    const bool beforeAccept = ctx_.join->AwaitsAcceptance();
    if (beforeAccept && f.member != 0) return ctx_.join->Park(link, f, nowMs);
    if (f.instance != ctx_.session.instance || f.member == 0 || f.member == ctx_.selfId)
        return ctx_.CloseLink(link);
    // A member we know dials again (after a lost link, or instead of the relay).
    if (auto m = ctx_.mesh->members().find(f.member); m != ctx_.mesh->members().end()) {
        if (m->second.token == 0 || m->second.token != f.token) return ctx_.CloseLink(link);
        return AcceptHello(link, f, m->second.mesh, m->second.token, nowMs);
    }
    auto a = announced_.find(f.member);
    if (a != announced_.end() && a->second.token == f.token) {
        const Announcement announcement = a->second;
        announced_.erase(a);
        AcceptHello(link, f, announcement.mesh, announcement.token, nowMs);
        if (ctx_.IsHost()) {
            IntroduceToOlder(f.member, announcement);
            IntroduceLate(f.member, announcement.told);
            ctx_.turn->TellRelayAddresses(f.member);
            AdmitWaitingJoin(announcement.mesh.ip, nowMs);
        }
        return;
    }
    if (a != announced_.end()) return ctx_.CloseLink(link);
    // The host's announcement of this member may still be on its way.
    ctx_.join->Park(link, f, nowMs);
}

void SessionHost::AcceptHello(LinkId link, const wire::Hello& hello, const Endpoint& mesh,
                              std::uint64_t token, std::uint64_t nowMs) {
    auto it = ctx_.links.find(link);
    if (it == ctx_.links.end()) return;
    it->second.role = LinkRole::Member;
    it->second.memberId = hello.member;
    const bool endsRelay =
        ctx_.mesh->AdoptMemberLink(hello.member, link, mesh, token, hello.endsRelay, nowMs);
    for (const wire::PlayerInfo& p : hello.players) AddRemotePlayer(hello.member, p);
    ctx_.SendTo(link, wire::HelloAccept{ctx_.selfId, endsRelay, ctx_.players.OwnPlayers()});
}

void SessionHost::OnIdRequest(LinkId link, const Link& l, const wire::IdRequest& f) {
    ctx_.SendTo(link, GrantId(l.memberId, f.request));
}

wire::IdGrant SessionHost::GrantId(std::uint32_t member, std::uint32_t request) {
    const DPID id = AllocateId();
    granted_[id] = member;
    // Ids for groups are never announced: the oldest grants go once there are many.
    if (granted_.size() > kMaxOpenGrants) granted_.erase(granted_.begin());
    return wire::IdGrant{request, id};
}

// ---- losing members and the host ------------------------------------------------------------

void SessionHost::MemberLost(std::uint32_t member, LinkId link) {
    auto it = ctx_.mesh->members().find(member);
    if (it == ctx_.mesh->members().end() || it->second.link != link) return;
    if (ctx_.join->Active() && member == ctx_.hostId) return ctx_.join->Fail(DPERR_SESSIONLOST);
    if (ctx_.IsHost()) {
        // The host decides who belongs: a member it has lost is gone for everyone.
        ctx_.mesh->DropMember(member);
        return ctx_.mesh->SendToMembers(wire::MemberRemoved{member});
    }
    if (member == ctx_.hostId) {
        ctx_.mesh->DropMember(member);
        return HostLost();
    }
    // Between two members: relay through the host and dial again.
    ctx_.LogMember(member, ctx_.mesh->CanRelayTo(member)
                               ? "relayed through the host until a link is made again"
                               : "no link, and no relay until the host is known");
    ctx_.mesh->LoseMemberLink(member);
}

void SessionHost::HostLost() {
    if ((ctx_.session.flags & DPSESSION_MIGRATEHOST) == 0) return EndSession();
    // Frames held for a relay's last frame will not get it now.
    ctx_.mesh->ReleaseAllHeld();
    // Members without a link get the full bound to reach the new host, or it them.
    ctx_.mesh->RestartUnlinkedBounds();
    std::uint32_t chosen = ctx_.selfId;
    for (const auto& [id, m] : ctx_.mesh->members())
        if (Rank(id) < Rank(chosen)) chosen = id;
    if (chosen == ctx_.selfId) return StartClaim(ctx_.hostId);
    // The successor may have asked us while we still heard the host: tell it at once that we
    // no longer do, rather than at its next question.
    if (auto successor = ctx_.mesh->members().find(chosen);
        successor != ctx_.mesh->members().end() && successor->second.link != 0)
        ctx_.SendTo(successor->second.link, wire::HostHeard{ctx_.hostId, false});
    FollowHost(chosen);
}

void SessionHost::FollowHost(std::uint32_t member) {
    ctx_.hostId = member;
    ClaimantNews news = std::move(claimantNews_);
    claimantNews_ = ClaimantNews{};
    if (news.claimant == member)
        for (const auto& [frame, atMs] : news.frames) {
            if (const auto* removed = std::get_if<wire::MemberRemoved>(&frame))
                OnMemberRemoved(*removed, atMs);
            else if (const auto* added = std::get_if<wire::MemberAdded>(&frame);
                     added && ctx_.InSession() && !ctx_.mesh->IsMember(added->member))
                OnMemberAdded(*added, atMs);
        }
    ResendIdRequests();
}

// Without migration the session ends with its host: everyone else leaves, then one SESSIONLOST.
void SessionHost::EndSession(SessionLostCause cause) {
    lostCause_ = cause;
    std::vector<DPID> remote;
    for (const auto& [id, p] : ctx_.players)
        if (!p.local) remote.push_back(id);
    for (DPID id : remote) ctx_.players.Remove(id);
    ctx_.players.QueueSystem(DPSYS_SESSIONLOST);
    ctx_.CloseAllLinks();
    ctx_.mesh->ClearMembers();
    ctx_.phase = SessionPhase::Lost;
    FailIdRequests(DPERR_SESSIONLOST);
}

void SessionHost::BecomeHost() {
    ctx_.hostId = ctx_.selfId;
    const std::uint64_t skipped =
        std::min<std::uint64_t>(std::uint64_t{maxIdSeen_} + kMigrationIdGap, kMigrationIdCeiling);
    nextId_ = static_cast<DPID>(std::max<std::uint64_t>(nextId_, skipped));
    firstGrantedId_ = nextId_;
    for (auto& [id, request] : idRequests_) {
        if (request.result) continue;
        request.id = AllocateId();
        request.result = DP_OK;
    }
    ctx_.players.QueueSystem(DPSYS_HOST);
    ctx_.mesh->SendToMembers(wire::HostChanged{ctx_.selfId});
}

std::optional<Endpoint> SessionHost::HostEndpoint() const {
    if (ctx_.phase != SessionPhase::Open || ctx_.hostId == ctx_.selfId) return std::nullopt;
    auto host = ctx_.mesh->members().find(ctx_.hostId);
    if (host == ctx_.mesh->members().end() || host->second.mesh.ip == 0) return std::nullopt;
    return host->second.mesh;
}

void SessionHost::StartClaim(std::uint32_t lostHost) {
    claim_ = ClaimOp{};
    claim_.active = true;
    claim_.lostHost = lostHost;
    bool asked = false;
    for (const auto& [id, m] : ctx_.mesh->members()) {
        if (m.link == 0) continue;
        ctx_.SendTo(m.link, wire::HostQuery{lostHost});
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
void SessionHost::TendClaim(std::uint64_t nowMs) {
    if (!claim_.active) return;
    if (ctx_.hostId != claim_.lostHost || ctx_.phase != SessionPhase::Open) {
        claim_ = ClaimOp{};  // another member took the role first
        return;
    }
    if (claim_.startedMs == 0) claim_.startedMs = nowMs;
    if (ClaimAgreed()) {
        claim_ = ClaimOp{};
        return BecomeHost();
    }
    if (nowMs - claim_.startedMs > ctx_.config.peerTimeoutMs) {
        const bool cutOff = !claim_.hear.empty();
        claim_ = ClaimOp{};
        return cutOff ? EndSession() : BecomeHost();
    }
    if (claim_.nextAskMs == 0) claim_.nextAskMs = nowMs + kAskAgainMs;
    if (nowMs < claim_.nextAskMs) return;
    claim_.nextAskMs = nowMs + kAskAgainMs;
    for (const auto& [id, m] : ctx_.mesh->members())
        if (m.link != 0 && !claim_.notHear.contains(id))
            ctx_.SendTo(m.link, wire::HostQuery{claim_.lostHost});
}

void SessionHost::OnHostQuery(LinkId link, const wire::HostQuery& f, std::uint64_t nowMs) {
    ctx_.SendTo(link, wire::HostHeard{f.host, Hears(f.host, nowMs)});
}

bool SessionHost::Hears(std::uint32_t member, std::uint64_t nowMs) const {
    auto m = ctx_.mesh->members().find(member);
    if (m == ctx_.mesh->members().end() || m->second.link == 0) return false;
    auto l = ctx_.links.find(m->second.link);
    return l != ctx_.links.end() && l->second.heardAtMs != 0 && nowMs < l->second.heardAtMs + kHeardMs;
}

void SessionHost::OnHostHeard(const Link& l, const wire::HostHeard& f) {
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
bool SessionHost::ClaimAgreed() const {
    if (!claim_.hear.empty() || claim_.notHear.empty()) return false;
    for (const auto& [id, m] : ctx_.mesh->members())
        if (m.link != 0 && !claim_.notHear.contains(id)) return false;
    return true;
}

void SessionHost::OnHostChanged(std::uint32_t member) {
    if (member == ctx_.hostId || !ctx_.mesh->IsMember(member)) return;
    // A claim that the current host outranks waits: either the host is gone and we shall choose
    // the same successor ourselves once we notice, or the claimant is a second claimant.
    const bool hostPresent = ctx_.hostId == ctx_.selfId || ctx_.mesh->IsMember(ctx_.hostId);
    if (hostPresent && Rank(ctx_.hostId) < Rank(member)) {
        if (claimantNews_.claimant != member) claimantNews_ = ClaimantNews{member, {}};
        return;
    }
    FollowHost(member);
}

void SessionHost::ResendIdRequests() {
    auto host = ctx_.mesh->members().find(ctx_.hostId);
    if (host == ctx_.mesh->members().end()) return;
    for (const auto& [number, request] : idRequests_)
        if (!request.result)
            ctx_.mesh->SendToMember(ctx_.hostId, wire::Encode(wire::IdRequest{number}), true);
}

std::uint64_t SessionHost::Rank(std::uint32_t member) const {
    std::uint64_t rank = kRankWithoutPlayers + member;
    for (const auto& [id, p] : ctx_.players)
        if (p.owner == member) rank = std::min<std::uint64_t>(rank, id);
    return rank;
}

// ---- ids and players ------------------------------------------------------------------------

std::uint32_t SessionHost::BeginIdRequest(std::uint64_t deadlineMs) {
    const std::uint32_t number = nextIdRequest_++;
    IdRequest& request = idRequests_[number];
    request.deadlineMs = deadlineMs;
    if (ctx_.phase == SessionPhase::Lost) {
        request.result = DPERR_SESSIONLOST;
    } else if (ctx_.phase != SessionPhase::Open) {
        request.result = DPERR_NOCONNECTION;
    } else if (ctx_.IsHost()) {
        request.id = AllocateId();
        request.result = DP_OK;
    } else {
        ResendIdRequests();
    }
    return number;
}

std::optional<HRESULT> SessionHost::IdResult(std::uint32_t request, DPID* id) {
    auto it = idRequests_.find(request);
    if (it == idRequests_.end()) return DPERR_GENERIC;
    if (!it->second.result) return std::nullopt;
    const HRESULT result = *it->second.result;
    if (id) *id = it->second.id;
    idRequests_.erase(it);
    return result;
}

void SessionHost::FailIdRequests(HRESULT result) {
    for (auto& [id, request] : idRequests_)
        if (!request.result) request.result = result;
}

void SessionHost::ExpireIdRequests(std::uint64_t nowMs) {
    for (auto& [id, request] : idRequests_)
        if (!request.result && nowMs >= request.deadlineMs) request.result = DPERR_CANTADDPLAYER;
}

void SessionHost::OnIdGrant(const wire::IdGrant& f) {
    auto it = idRequests_.find(f.request);
    if (it == idRequests_.end() || it->second.result) return;
    SeeId(f.id);
    it->second.id = f.id;
    it->second.result = DP_OK;
}

// Never an id in use: after a migration the counter may meet ids others announced.
DPID SessionHost::AllocateId() {
    while (ctx_.players.contains(nextId_) || ctx_.mesh->IsMember(nextId_) || announced_.contains(nextId_) ||
           localGroups_.contains(nextId_))
        ++nextId_;
    const DPID id = nextId_++;
    SeeId(id);
    return id;
}

bool SessionHost::AddRemotePlayer(std::uint32_t owner, const wire::PlayerInfo& info) {
    if (info.id == 0 || info.id == owner || ctx_.players.contains(info.id) || ctx_.mesh->IsMember(info.id))
        return false;
    if (ctx_.IsHost() && !HostAdmitsPlayer(owner, info.id)) return false;
    SessionPlayer p;
    p.owner = owner;
    p.shortName = info.shortName;
    p.longName = info.longName;
    SeeId(info.id);
    granted_.erase(info.id);
    ctx_.players.Add(info.id, std::move(p));
    return true;
}

// The host takes a member's player only under an id it granted that member (or one an earlier
// host granted), and only while the session has room for it.
bool SessionHost::HostAdmitsPlayer(std::uint32_t owner, DPID id) const {
    if (ctx_.session.maxPlayers != 0 && ctx_.players.size() >= ctx_.session.maxPlayers) return false;
    if (id < firstGrantedId_) return true;
    auto grant = granted_.find(id);
    return grant != granted_.end() && grant->second == owner;
}

// ---- announcements --------------------------------------------------------------------------

const SessionHost::Announcement* SessionHost::FindAnnouncement(std::uint32_t member) const {
    auto a = announced_.find(member);
    return a == announced_.end() ? nullptr : &a->second;
}

void SessionHost::NewcomerLinkLost(LinkId link) {
    if (ctx_.IsHost())
        for (const auto& [id, a] : announced_)
            if (a.link == link) {
                ForgetAnnounced(id, ctx_.lastNowMs);
                break;
            }
}

void SessionHost::PunchAnnounced(std::uint64_t nowMs, std::uint64_t intervalMs) {
    for (auto& [id, a] : announced_) {
        if (nowMs < a.nextPunchMs) continue;
        ctx_.actions.Punch(a.mesh);
        a.nextPunchMs = nowMs + intervalMs;
    }
}

void SessionHost::ExpireAnnouncements(std::uint64_t nowMs) {
    std::vector<std::uint32_t> expired;
    for (const auto& [id, a] : announced_)
        if (nowMs >= a.expiresMs) expired.push_back(id);
    for (std::uint32_t id : expired) {
        if (ctx_.IsHost())
            ForgetAnnounced(id, nowMs);
        else
            announced_.erase(id);
    }
}

void SessionHost::OnMemberRemoved(const wire::MemberRemoved& f, std::uint64_t nowMs) {
    announced_.erase(f.member);
    ctx_.join->MemberRemoved(f.member, nowMs);
    ctx_.mesh->DropMember(f.member);
}

void SessionHost::KeepClaimantNews(const Link& l, std::uint32_t member, const wire::Frame& f,
                                   std::uint64_t nowMs) {
    if (l.role != LinkRole::Member || l.memberId != claimantNews_.claimant || member == ctx_.selfId) return;
    if (claimantNews_.frames.size() < kMaxClaimantNews) claimantNews_.frames.emplace_back(f, nowMs);
}

bool SessionHost::Busy() const {
    if (claim_.active || !claimantNews_.frames.empty() || !announced_.empty() || !waitingJoins_.empty())
        return true;
    for (const auto& [id, request] : idRequests_)
        if (!request.result) return true;
    return false;
}

void SessionHost::Clear() {
    lostCause_ = SessionLostCause::None;
    localGroups_.clear();
    announced_.clear();
    waitingJoins_.clear();
    granted_.clear();
    firstGrantedId_ = 1;
    claim_ = ClaimOp{};
    claimantNews_ = ClaimantNews{};
}

}  // namespace dplay
