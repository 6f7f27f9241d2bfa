#include "SessionState.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <variant>

namespace dplay {
namespace {

// Links that never take a role (stray or hostile peers) are closed after this many join
// time-outs.
constexpr std::uint64_t kStaleLinkJoinTimeouts = 2;
constexpr std::uint32_t kNoRtt = 0xFFFFFFFFu;

}  // namespace

SessionState::SessionState(LinkActions& actions, SessionConfig config)
    : ctx_(actions, std::move(config)), join_(ctx_), host_(ctx_), mesh_(ctx_), turn_(ctx_) {
    ctx_.join = &join_;
    ctx_.host = &host_;
    ctx_.mesh = &mesh_;
    ctx_.turn = &turn_;
    ctx_.handle = [this](LinkId link, Link& l, const Frame& f, std::uint64_t nowMs) {
        Handle(link, l, f, nowMs);
    };
}

// ---- transport input ----------------------------------------------------------------------

void SessionState::OnLinkUp(LinkId link, Endpoint remote, bool onListener, std::uint64_t nowMs) {
    ctx_.lastNowMs = nowMs;
    auto it = ctx_.links.find(link);
    if (it == ctx_.links.end()) {
        Link l;
        l.remote = remote;
        l.up = true;
        l.onListener = onListener;
        l.since = nowMs;
        ctx_.LogLink(link, l, "made");
        ctx_.links.emplace(link, l);
        return;
    }
    Link& l = it->second;
    l.up = true;
    l.remote = remote;
    ctx_.LogLink(link, l, "made");
    // Every enumeration attempt asks (the first answer counts); a join asks on one link only.
    if (l.role == Role::Enum && !join_.IsEnumLink(link)) return ctx_.CloseLink(link);
    if (l.role == Role::JoinControl && !join_.TakeDialedLink(l.role, link)) return ctx_.CloseLink(link);
    join_.SendLinkOpening(link, l);
}

void SessionState::OnLinkDown(LinkId link) {
    join_.ForgetLink(link);
    host_.ForgetLink(link);
    auto it = ctx_.links.find(link);
    if (it == ctx_.links.end()) return;
    const Link l = it->second;
    ctx_.links.erase(it);
    ctx_.LogLink(link, l, "lost");
    switch (l.role) {
        case Role::Enum:
        case Role::JoinControl:
            join_.DialLost(l.role, link);
            break;
        case Role::MeshOut:
            join_.MeshLinkLost(l);
            break;
        case Role::Member:
            host_.MemberLost(l.memberId, link);
            break;
        case Role::Unknown:
            // A newcomer admitted on this link went before its hello came.
            host_.NewcomerLinkLost(link);
            break;
    }
}

void SessionState::OnFrame(LinkId link, const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    ctx_.lastNowMs = nowMs;
    auto it = ctx_.links.find(link);
    if (it == ctx_.links.end()) return;
    const std::optional<Frame> frame = wire::Decode(data, size);
    if (!frame) return ctx_.LogUndecodable(link, it->second, data, size);
    Handle(link, it->second, *frame, nowMs);
}

void SessionState::OnLinkRtt(LinkId link, std::uint32_t rttMs) {
    auto it = ctx_.links.find(link);
    if (it == ctx_.links.end()) return;
    it->second.rttMs = rttMs;
    it->second.hasRtt = true;
}

void SessionState::OnLinkHeard(LinkId link, std::uint64_t heardAtMs) {
    auto it = ctx_.links.find(link);
    if (it != ctx_.links.end()) it->second.heardAtMs = heardAtMs;
}

void SessionState::OnTick(std::uint64_t nowMs) {
    ctx_.lastNowMs = nowMs;
    join_.ExpireOperations(nowMs);
    host_.ExpireIdRequests(nowMs);
    join_.ExpireParked(nowMs);
    host_.ExpireAnnouncements(nowMs);
    host_.TendClaim(nowMs);
    join_.TendRelayHellos(nowMs);
    mesh_.Tend(nowMs);
    ctx_.players.ExpireEarlyData(nowMs);
    std::vector<LinkId> stale;
    for (const auto& [link, l] : ctx_.links)
        if (l.role == Role::Unknown && l.up &&
            nowMs - l.since > kStaleLinkJoinTimeouts * ctx_.config.joinTimeoutMs)
            stale.push_back(link);
    for (LinkId link : stale) ctx_.CloseLink(link);
}

bool SessionState::Settled() const {
    if (join_.Busy() || host_.Busy() || mesh_.Busy() || ctx_.players.HasEarlyData()) return false;
    for (const auto& [link, l] : ctx_.links)
        if (l.role == Role::Unknown) return false;
    return true;
}

// ---- frames ---------------------------------------------------------------------------------

// Who may send a frame, told by the role of the link it comes over.
enum class FrameSender : std::uint8_t {
    Anyone,
    Nobody,          // never sent on a link of its own
    OurEnumeration,  // the address our enumeration asks
    HostWeJoin,      // the host our join request went to, before its answer
    NewLink,         // a link that has not said what it is for yet
    NewLinkOnce,     // the same, asking to join for the first time on that link
    DialedMember,    // a member we dialled, before its answer to our hello
    Member,
    Host,          // the link to the session's host
    MemberToHost,  // a member, while we are the host
};
enum class FrameWhen : std::uint8_t { Always, InSession, Open };

namespace {

using Sender = FrameSender;
using When = FrameWhen;

template <typename T>
struct Guard {
    Sender from;
    When when = When::Always;
};

// Which frame each sender may send us: a frame from anyone else is refused before any handler
// sees it. A row for every frame type (std::get fails to compile without one); the handlers
// check the frame's own fields.
constexpr std::tuple kGuards{
    Guard<wire::EnumRequest>{Sender::Anyone},
    Guard<wire::EnumReply>{Sender::OurEnumeration},
    Guard<wire::JoinRequest>{Sender::NewLinkOnce},
    Guard<wire::JoinAccept>{Sender::HostWeJoin},
    Guard<wire::JoinRefuse>{Sender::HostWeJoin},
    Guard<wire::MemberAdded>{Sender::Member},  // the host's news, or a claimant's kept
    Guard<wire::Hello>{Sender::NewLink, When::InSession},
    Guard<wire::HelloAccept>{Sender::DialedMember},
    Guard<wire::IdRequest>{Sender::MemberToHost},
    Guard<wire::IdGrant>{Sender::Host},
    Guard<wire::PlayerAdded>{Sender::Member},
    Guard<wire::PlayerRemoved>{Sender::Member},
    Guard<wire::HostChanged>{Sender::Member, When::Open},
    Guard<wire::Data>{Sender::Member, When::Open},
    Guard<wire::MemberRemoved>{Sender::Member},      // the host's news, a claimant's, or a member's farewell
    Guard<wire::Relay>{Sender::Member, When::Open},  // the host passes it on, or, where it cannot, a member
    Guard<wire::Relayed>{Sender::Member, When::InSession},
    Guard<wire::RelayEnd>{Sender::Nobody},  // only ever inside a relayed frame
    Guard<wire::HostQuery>{Sender::Member, When::Open},
    Guard<wire::HostHeard>{Sender::Member, When::Open},
    Guard<wire::RelayAddress>{Sender::Member, When::InSession},  // a member's own, or the host's news
};

}  // namespace

// Each frame type is taken only from a sender its guard names, in the phase it names; anything
// else is refused here (and said so in the session log).
void SessionState::Handle(LinkId link, Link& l, const Frame& frame, std::uint64_t nowMs) {
    if (mesh_.HoldForRelayEnd(link, l, frame)) return;
    const bool member = l.role == Role::Member;
    const bool fromHost = member && l.memberId == ctx_.hostId;
    std::visit(
        [&](const auto& f) {
            const auto& guard = std::get<Guard<std::decay_t<decltype(f)>>>(kGuards);
            if (const char* refusal = Refusal(link, l, guard.from, guard.when))
                return ctx_.LogFrame(link, l, frame, "refused", refusal);
            Take(link, l, f, nowMs, fromHost);
        },
        frame);
}

const char* SessionState::Refusal(LinkId link, const Link& l, FrameSender from, FrameWhen when) const {
    const bool member = l.role == Role::Member;
    switch (from) {
        case Sender::Anyone:
            break;
        case Sender::Nobody:
            return "it only ever comes inside a relayed frame";
        case Sender::OurEnumeration:
            if (l.role != Role::Enum || !join_.IsEnumLink(link))
                return "only the address our enumeration asks sends it";
            break;
        case Sender::HostWeJoin:
            if (l.role != Role::JoinControl || !join_.IsJoinControl(link))
                return "only the host we ask to join sends it, once";
            break;
        case Sender::NewLink:
            if (l.role != Role::Unknown) return "only a link that has not said what it is for sends it";
            break;
        case Sender::NewLinkOnce:
            if (l.role != Role::Unknown || l.joinAnswered) return "only a new link sends it, once";
            break;
        case Sender::DialedMember:
            if (l.role != Role::MeshOut) return "only a member we said hello to sends it";
            break;
        case Sender::Member:
            if (!member) return "only a member sends it";
            break;
        case Sender::Host:
            if (!member || l.memberId != ctx_.hostId) return "only the session's host sends it";
            break;
        case Sender::MemberToHost:
            if (!member || !ctx_.IsHost()) return "only a member sends it, to the host";
            break;
    }
    if (when == When::InSession && !ctx_.InSession()) return "we are in no session";
    if (when == When::Open && ctx_.phase != SessionPhase::Open) return "our session is not open";
    return nullptr;
}

// What each frame from an allowed sender comes to; the checks here are of the frame's fields.
void SessionState::Take(LinkId link, Link& l, const Frame& frame, std::uint64_t nowMs, bool fromHost) {
    std::visit(
        Overloaded{
            [&](const wire::EnumRequest& f) { host_.OnEnumRequest(link, f); },
            [&](const wire::EnumReply& f) { join_.OnEnumReply(link, f); },
            [&](const wire::JoinRequest& f) { host_.OnJoinRequest(link, l, f, nowMs); },
            [&](const wire::JoinAccept& f) { join_.OnJoinAccept(link, l, f, nowMs); },
            [&](const wire::JoinRefuse& f) { join_.OnJoinRefuse(f); },
            [&](const wire::MemberAdded& f) {
                if (fromHost && ctx_.InSession() && f.member != ctx_.selfId && !mesh_.IsMember(f.member))
                    host_.OnMemberAdded(f, nowMs);
                else
                    host_.KeepClaimantNews(l, f.member, f, nowMs);
            },
            [&](const wire::Hello& f) { host_.OnHello(link, f, nowMs); },
            [&](const wire::HelloAccept& f) {
                const bool expected = join_.Expects(f.member) || mesh_.IsMember(f.member);
                if (f.member != l.memberId || !expected)
                    return ctx_.LogFrame(link, l, frame, "dropped",
                                         "it names a member we did not say hello to");
                join_.OnHelloAccept(link, l, f, nowMs);
            },
            [&](const wire::IdRequest& f) { host_.OnIdRequest(link, l, f); },
            [&](const wire::IdGrant& f) {
                if (f.id == 0 || ctx_.players.contains(f.id))
                    return ctx_.LogFrame(link, l, frame, "dropped", "it grants no id, or one in use");
                host_.OnIdGrant(f);
            },
            [&](const wire::PlayerAdded& f) { host_.AddRemotePlayer(l.memberId, f.player); },
            [&](const wire::PlayerRemoved& f) { ctx_.players.OnPlayerRemoved(l.memberId, f); },
            [&](const wire::HostChanged& f) {
                if (f.host != l.memberId)
                    return ctx_.LogFrame(link, l, frame, "dropped", "it names another member as host");
                host_.OnHostChanged(f.host);
            },
            [&](const wire::Data& f) { ctx_.players.OnData(l.memberId, f, nowMs); },
            [&](const wire::MemberRemoved& f) {
                if (fromHost && ctx_.InSession() && f.member != ctx_.selfId) host_.OnMemberRemoved(f, nowMs);
                if (!fromHost && f.member != ctx_.selfId) host_.KeepClaimantNews(l, f.member, f, nowMs);
                // The host has let us go (a member passes that on as it drops our link).
                if (ctx_.phase == SessionPhase::Open && f.member == ctx_.selfId && !ctx_.IsHost())
                    host_.EndSession();
            },
            [&](const wire::Relay& f) {
                if (f.to == l.memberId)
                    return ctx_.LogFrame(link, l, frame, "dropped", "it is for its own sender");
                if (f.to == ctx_.selfId) return ctx_.LogFrame(link, l, frame, "dropped", "it is for us");
                mesh_.OnRelay(link, l, f);
            },
            [&](const wire::Relayed& f) { mesh_.OnRelayed(l, f, nowMs); },
            [&](const wire::RelayEnd&) {},
            [&](const wire::HostQuery& f) { host_.OnHostQuery(link, f, nowMs); },
            [&](const wire::HostHeard& f) { host_.OnHostHeard(l, f); },
            [&](const wire::RelayAddress& f) {
                if (const char* why = turn_.OnRelayAddress(l, f))
                    ctx_.LogFrame(link, l, frame, "dropped", why);
            },
        },
        frame);
}

// ---- the parts' operations, as the engine calls them ----------------------------------------

void SessionState::StartEnum(Endpoint at, GUID application, std::uint64_t deadlineMs) {
    join_.StartEnum(at, application, deadlineMs);
}

std::vector<wire::SessionInfo> SessionState::TakeEnumResults() { return join_.TakeEnumResults(); }

void SessionState::Create(const wire::SessionInfo& session, std::uint16_t meshPort) {
    host_.Create(session, meshPort);
}

void SessionState::StartJoin(Endpoint host, GUID instance, std::optional<std::string> password,
                             std::uint16_t meshPort, std::uint64_t deadlineMs) {
    join_.StartJoin(host, instance, std::move(password), meshPort, deadlineMs);
}

std::uint32_t SessionState::BeginIdRequest(std::uint64_t deadlineMs) {
    return host_.BeginIdRequest(deadlineMs);
}

std::optional<HRESULT> SessionState::IdResult(std::uint32_t request, DPID* id) {
    return host_.IdResult(request, id);
}

std::optional<Endpoint> SessionState::HostEndpoint() const { return host_.HostEndpoint(); }

void SessionState::SetRelayedAddress(const Endpoint& relayed) { turn_.SetRelayedAddress(relayed); }

std::vector<Endpoint> SessionState::RelayPeers() const { return turn_.RelayPeers(); }

void SessionState::SetRelayRoutes(std::vector<std::pair<Endpoint, Endpoint>> routes) {
    turn_.SetRelayRoutes(std::move(routes));
}

std::optional<Endpoint> SessionState::RelayedAddressOf(std::uint32_t member) const {
    return turn_.RelayedAddressOf(member);
}

// ---- players and messages -------------------------------------------------------------------

void SessionState::AddLocalPlayer(DPID id, std::optional<std::string> shortName,
                                  std::optional<std::string> longName, const AutoResetEvent* event) {
    if (ctx_.phase != Phase::Open || id == 0 || ctx_.players.contains(id)) return;
    SessionPlayer p;
    p.owner = ctx_.selfId;
    p.local = true;
    p.shortName = std::move(shortName);
    p.longName = std::move(longName);
    if (event) p.event = *event;
    host_.SeeId(id);
    const wire::PlayerInfo info{id, 0, p.shortName, p.longName};
    ctx_.players.Add(id, std::move(p));
    mesh_.SendToMembers(wire::PlayerAdded{info});
}

HRESULT SessionState::DestroyLocalPlayer(DPID id) {
    auto it = ctx_.players.find(id);
    if (it == ctx_.players.end() || !it->second.local) return DPERR_INVALIDPLAYER;
    ctx_.players.Remove(id);
    ctx_.players.DropAddressedTo(id);
    mesh_.SendToMembers(wire::PlayerRemoved{id});
    return DP_OK;
}

HRESULT SessionState::Send(DPID from, DPID to, DWORD flags, const void* data, DWORD size) {
    if (ctx_.phase == Phase::Lost) return DPERR_SESSIONLOST;
    if (ctx_.phase != Phase::Open) return DPERR_NOCONNECTION;
    if (size > 0 && data == nullptr) return DPERR_INVALIDPARAMS;
    if (size > kMaxMessageSize) return DPERR_SENDTOOBIG;
    auto sender = ctx_.players.find(from);
    if (sender == ctx_.players.end() || !sender->second.local) return DPERR_INVALIDPLAYER;
    QueuedMessage m;
    m.from = from;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m.bytes.assign(bytes, bytes + size);
    const bool reliable = (flags & DPSEND_GUARANTEED) != 0;
    if (to == DPID_ALLPLAYERS) {
        ctx_.players.QueueToLocals(from, m);
        const std::vector<std::uint8_t> frame = wire::EncodeData(from, to, data, size);
        std::set<std::uint32_t> owners;
        for (const auto& [id, p] : ctx_.players)
            if (!p.local) owners.insert(p.owner);
        for (std::uint32_t owner : owners) mesh_.SendToMember(owner, frame, reliable);
        return DP_OK;
    }
    auto target = ctx_.players.find(to);
    if (target == ctx_.players.end() || to == from) return DPERR_INVALIDPLAYER;
    if (target->second.local) {
        ctx_.players.QueueTo(to, std::move(m));
        return DP_OK;
    }
    if (!mesh_.IsMember(target->second.owner)) return DPERR_INVALIDPLAYER;
    mesh_.SendToMember(target->second.owner, wire::EncodeData(from, to, data, size), reliable);
    return DP_OK;
}

HRESULT SessionState::Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) {
    return ctx_.players.Receive(from, to, flags, data, size);
}

std::vector<PlayerSnapshot> SessionState::Players() const {
    std::vector<PlayerSnapshot> list;
    for (const auto& [id, p] : ctx_.players)
        list.push_back(PlayerSnapshot{id, p.local, p.shortName, p.longName});
    return list;
}

std::uint32_t SessionState::LatencyMs() const {
    auto rttOf = [this](std::uint32_t member) {
        auto m = mesh_.members().find(member);
        if (m == mesh_.members().end()) return kNoRtt;
        auto l = ctx_.links.find(m->second.link);
        return l == ctx_.links.end() || !l->second.hasRtt ? kNoRtt : l->second.rttMs;
    };
    std::uint32_t rtt = ctx_.hostId != ctx_.selfId ? rttOf(ctx_.hostId) : kNoRtt;
    if (rtt == kNoRtt)
        for (const auto& [id, m] : mesh_.members()) rtt = std::min(rtt, rttOf(id));
    return rtt == kNoRtt ? 0 : rtt / 2;
}

std::vector<AutoResetEvent> SessionState::TakeSignals() { return ctx_.players.TakeSignals(); }

void SessionState::Close() {
    std::vector<DPID> local;
    for (const auto& [id, p] : ctx_.players)
        if (p.local) local.push_back(id);
    for (DPID id : local) DestroyLocalPlayer(id);
    join_.StopEnum();
    host_.FailIdRequests(DPERR_SESSIONLOST);
    // A join waiting on another thread ends now.
    if (join_.Active()) return join_.Fail(DPERR_SESSIONLOST);
    ctx_.Reset();
}

}  // namespace dplay
