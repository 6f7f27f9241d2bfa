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
// Data from a player whose notice has not arrived yet waits, up to this many frames a member,
// for a join time-out: unreliable data may overtake the reliable notice.
constexpr std::size_t kMaxEarlyData = 256;
constexpr std::size_t kMaxClaimantNews = 256;

std::string AddressText(const Endpoint& at) {
    return std::to_string(at.ip >> 24) + "." + std::to_string((at.ip >> 16) & 0xFF) + "." +
           std::to_string((at.ip >> 8) & 0xFF) + "." + std::to_string(at.ip & 0xFF) + ":" +
           std::to_string(at.port);
}

std::uint64_t SeedFromDevice() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

SessionState::SessionState(LinkActions& actions, SessionConfig config)
    : actions_(actions),
      config_(std::move(config)),
      random_(config_.randomSeed != 0 ? config_.randomSeed : SeedFromDevice()) {}

// ---- transport input ----------------------------------------------------------------------

void SessionState::OnLinkUp(LinkId link, Endpoint remote, bool onListener, std::uint64_t nowMs) {
    lastNowMs_ = nowMs;
    auto it = links_.find(link);
    if (it == links_.end()) {
        Link l;
        l.remote = remote;
        l.up = true;
        l.onListener = onListener;
        l.since = nowMs;
        LogLink(link, l, "made");
        links_.emplace(link, l);
        return;
    }
    Link& l = it->second;
    l.up = true;
    l.remote = remote;
    LogLink(link, l, "made");
    // Every enumeration attempt asks (the first answer counts); a join asks on one link only.
    if (l.role == Role::Enum && !IsEnumLink(link)) return CloseLink(link);
    if (l.role == Role::JoinControl) {
        Dialer* d = DialerOf(l.role);
        if (d == nullptr || !TakeDialedLink(*d, link)) return CloseLink(link);
    }
    SendLinkOpening(link, l);
}

void SessionState::OnLinkDown(LinkId link) {
    parked_.erase(link);
    waitingJoins_.erase(link);
    auto it = links_.find(link);
    if (it == links_.end()) return;
    const Link l = it->second;
    links_.erase(it);
    LogLink(link, l, "lost");
    switch (l.role) {
        case Role::Enum:
        case Role::JoinControl:
            // Dialling goes on until the operation's deadline.
            if (Dialer* d = DialerOf(l.role)) {
                d->attempts.erase(link);
                if (d->up == link) d->up = 0;
            }
            break;
        case Role::MeshOut:
            MeshLinkLost(l);
            break;
        case Role::Member:
            MemberLost(l.memberId, link);
            break;
        case Role::Unknown:
            // A newcomer admitted on this link went before its hello came.
            if (IsHost())
                for (const auto& [id, a] : announced_)
                    if (a.link == link) {
                        ForgetAnnounced(id, lastNowMs_);
                        break;
                    }
            break;
    }
}

void SessionState::OnFrame(LinkId link, const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    lastNowMs_ = nowMs;
    auto it = links_.find(link);
    if (it == links_.end()) return;
    const std::optional<Frame> frame = wire::Decode(data, size);
    if (!frame) return LogUndecodable(link, it->second, data, size);
    Handle(link, it->second, *frame, nowMs);
}

void SessionState::OnLinkRtt(LinkId link, std::uint32_t rttMs) {
    auto it = links_.find(link);
    if (it == links_.end()) return;
    it->second.rttMs = rttMs;
    it->second.hasRtt = true;
}

void SessionState::OnLinkHeard(LinkId link, std::uint64_t heardAtMs) {
    auto it = links_.find(link);
    if (it != links_.end()) it->second.heardAtMs = heardAtMs;
}

void SessionState::OnTick(std::uint64_t nowMs) {
    lastNowMs_ = nowMs;
    ExpireOperations(nowMs);
    TendClaim(nowMs);
    TendMesh(nowMs);
    for (auto it = earlyData_.begin(); it != earlyData_.end();) {
        std::erase_if(it->second, [nowMs](const EarlyData& e) { return nowMs >= e.expiresMs; });
        it = it->second.empty() ? earlyData_.erase(it) : std::next(it);
    }
    std::vector<LinkId> stale;
    for (const auto& [link, l] : links_)
        if (l.role == Role::Unknown && l.up &&
            nowMs - l.since > kStaleLinkJoinTimeouts * config_.joinTimeoutMs)
            stale.push_back(link);
    for (LinkId link : stale) CloseLink(link);
}

bool SessionState::Settled() const {
    if (enum_.active || join_.active || claim_.active || !claimantNews_.frames.empty() ||
        !announced_.empty() || !parked_.empty() || !waitingJoins_.empty() || !unanswered_.empty() ||
        !earlyData_.empty())
        return false;
    for (const auto& [id, request] : idRequests_)
        if (!request.result) return false;
    for (const auto& [link, l] : links_)
        if (l.role == Role::Unknown) return false;
    for (const auto& [id, m] : members_)
        if (m.link == 0 || m.awaitingRelayEnd || !m.waiting.empty()) return false;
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
    if (HoldForRelayEnd(link, l, frame)) return;
    const bool member = l.role == Role::Member;
    const bool fromHost = member && l.memberId == hostId_;
    std::visit(
        [&](const auto& f) {
            const auto& guard = std::get<Guard<std::decay_t<decltype(f)>>>(kGuards);
            if (const char* refusal = Refusal(link, l, guard.from, guard.when))
                return LogFrame(link, l, frame, "refused", refusal);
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
            if (l.role != Role::Enum || !IsEnumLink(link))
                return "only the address our enumeration asks sends it";
            break;
        case Sender::HostWeJoin:
            if (l.role != Role::JoinControl || !IsJoinControl(link))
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
            if (!member || l.memberId != hostId_) return "only the session's host sends it";
            break;
        case Sender::MemberToHost:
            if (!member || !IsHost()) return "only a member sends it, to the host";
            break;
    }
    if (when == When::InSession && !InSession()) return "we are in no session";
    if (when == When::Open && phase_ != Phase::Open) return "our session is not open";
    return nullptr;
}

// What each frame from an allowed sender comes to; the checks here are of the frame's fields.
void SessionState::Take(LinkId link, Link& l, const Frame& frame, std::uint64_t nowMs, bool fromHost) {
    std::visit(
        Overloaded{
            [&](const wire::EnumRequest& f) { OnEnumRequest(link, f); },
            [&](const wire::EnumReply& f) { OnEnumReply(link, f); },
            [&](const wire::JoinRequest& f) { OnJoinRequest(link, l, f, nowMs); },
            [&](const wire::JoinAccept& f) { OnJoinAccept(link, l, f, nowMs); },
            [&](const wire::JoinRefuse& f) { OnJoinRefuse(f); },
            [&](const wire::MemberAdded& f) {
                if (fromHost && InSession() && f.member != selfId_ && !members_.contains(f.member))
                    OnMemberAdded(f, nowMs);
                else
                    KeepClaimantNews(l, f.member, f, nowMs);
            },
            [&](const wire::Hello& f) { OnHello(link, f, nowMs); },
            [&](const wire::HelloAccept& f) {
                const bool expected = (join_.active && join_.accepted && join_.pending.contains(f.member)) ||
                                      members_.contains(f.member);
                if (f.member != l.memberId || !expected)
                    return LogFrame(link, l, frame, "dropped", "it names a member we did not say hello to");
                OnHelloAccept(link, l, f, nowMs);
            },
            [&](const wire::IdRequest& f) { OnIdRequest(link, l, f); },
            [&](const wire::IdGrant& f) {
                if (f.id == 0 || players_.contains(f.id))
                    return LogFrame(link, l, frame, "dropped", "it grants no id, or one in use");
                OnIdGrant(f);
            },
            [&](const wire::PlayerAdded& f) { OnPlayerAdded(l, f); },
            [&](const wire::PlayerRemoved& f) { OnPlayerRemoved(l, f); },
            [&](const wire::HostChanged& f) {
                if (f.host != l.memberId)
                    return LogFrame(link, l, frame, "dropped", "it names another member as host");
                OnHostChanged(f.host);
            },
            [&](const wire::Data& f) { OnData(l, f, nowMs); },
            [&](const wire::MemberRemoved& f) {
                if (fromHost && InSession() && f.member != selfId_) OnMemberRemoved(f, nowMs);
                if (!fromHost && f.member != selfId_) KeepClaimantNews(l, f.member, f, nowMs);
                // The host has let us go (a member passes that on as it drops our link).
                if (phase_ == Phase::Open && f.member == selfId_ && !IsHost()) EndSession();
            },
            [&](const wire::Relay& f) {
                if (f.to == l.memberId)
                    return LogFrame(link, l, frame, "dropped", "it is for its own sender");
                if (f.to == selfId_) return LogFrame(link, l, frame, "dropped", "it is for us");
                OnRelay(link, l, f);
            },
            [&](const wire::Relayed& f) { OnRelayed(l, f, nowMs); },
            [&](const wire::RelayEnd&) {},
            [&](const wire::HostQuery& f) { OnHostQuery(link, f, nowMs); },
            [&](const wire::HostHeard& f) { OnHostHeard(l, f); },
            [&](const wire::RelayAddress& f) {
                if (const char* why = OnRelayAddress(l, f)) LogFrame(link, l, frame, "dropped", why);
            },
        },
        frame);
}

void SessionState::KeepClaimantNews(const Link& l, std::uint32_t member, const Frame& f,
                                    std::uint64_t nowMs) {
    if (l.role != Role::Member || l.memberId != claimantNews_.claimant || member == selfId_) return;
    if (claimantNews_.frames.size() < kMaxClaimantNews) claimantNews_.frames.emplace_back(f, nowMs);
}

void SessionState::OnIdGrant(const wire::IdGrant& f) {
    auto it = idRequests_.find(f.request);
    if (it == idRequests_.end() || it->second.result) return;
    SeeId(f.id);
    it->second.id = f.id;
    it->second.result = DP_OK;
}

void SessionState::OnPlayerAdded(const Link& l, const wire::PlayerAdded& f) {
    AddRemotePlayer(l.memberId, f.player);
}

void SessionState::OnPlayerRemoved(const Link& l, const wire::PlayerRemoved& f) {
    auto it = players_.find(f.player);
    if (it != players_.end() && it->second.owner == l.memberId) RemovePlayer(f.player);
}

void SessionState::OnData(const Link& l, const wire::Data& f, std::uint64_t nowMs) {
    auto sender = players_.find(f.from);
    if (sender == players_.end()) {
        std::deque<EarlyData>& early = earlyData_[l.memberId];
        if (early.size() < kMaxEarlyData)
            early.push_back(EarlyData{f, nowMs + config_.joinTimeoutMs});
        else
            Log("dropped Data from member " + std::to_string(l.memberId) +
                ": too many messages wait for their players' notices");
        return;
    }
    if (sender->second.owner != l.memberId) return;
    DeliverData(f);
}

void SessionState::DeliverData(const wire::Data& f) {
    QueuedMessage m;
    m.from = f.from;
    m.bytes = f.payload;
    if (f.to == DPID_ALLPLAYERS) return QueueToLocals(f.from, m);
    auto target = players_.find(f.to);
    if (target != players_.end() && target->second.local) QueueTo(f.to, std::move(m));
}

// ---- the session log ------------------------------------------------------------------------

void SessionState::Log(const std::string& line) const {
    if (config_.log) config_.log(line);
}

std::string SessionState::Describe(LinkId link, const Link& l) const {
    std::string who;
    switch (l.role) {
        case Role::Unknown:
            who = "a new link";
            break;
        case Role::Enum:
            who = "the enumeration link";
            break;
        case Role::JoinControl:
            who = "the join link";
            break;
        case Role::MeshOut:
            who = "the link dialled to member " + std::to_string(l.memberId);
            break;
        case Role::Member:
            who = "member " + std::to_string(l.memberId) + (l.memberId == hostId_ ? " (the host)" : "");
            break;
    }
    // Link 0: a frame that came through the host's relay.
    return who + (link == 0 ? " (through the host's relay)" : " (link " + std::to_string(link) + ")");
}

void SessionState::LogFrame(LinkId link, const Link& l, const Frame& f, const char* what,
                            const char* reason) const {
    if (!config_.log) return;
    Log(std::string(what) + " " + std::string(wire::NameOf(f)) + " from " + Describe(link, l) + ": " +
        reason);
}

void SessionState::LogUndecodable(LinkId link, const Link& l, const std::uint8_t* data,
                                  std::size_t size) const {
    if (!config_.log) return;
    const std::string type = size > 2 ? "type " + std::to_string(data[2]) : "no type";
    Log("dropped a frame of " + std::to_string(size) + " bytes (" + type + ") from " + Describe(link, l) +
        ": it does not decode");
}

void SessionState::LogLink(LinkId link, const Link& l, const char* change) const {
    if (!config_.log) return;
    Log(std::string("link ") + change + ": " + Describe(link, l) + " at " + AddressText(l.remote));
}

void SessionState::LogMember(std::uint32_t member, const char* change) const {
    if (config_.log) Log("member " + std::to_string(member) + ": " + change);
}

// ---- players and messages -------------------------------------------------------------------

std::uint32_t SessionState::BeginIdRequest(std::uint64_t deadlineMs) {
    const std::uint32_t number = nextIdRequest_++;
    IdRequest& request = idRequests_[number];
    request.deadlineMs = deadlineMs;
    if (phase_ == Phase::Lost) {
        request.result = DPERR_SESSIONLOST;
    } else if (phase_ != Phase::Open) {
        request.result = DPERR_NOCONNECTION;
    } else if (IsHost()) {
        request.id = AllocateId();
        request.result = DP_OK;
    } else {
        ResendIdRequests();
    }
    return number;
}

std::optional<HRESULT> SessionState::IdResult(std::uint32_t request, DPID* id) {
    auto it = idRequests_.find(request);
    if (it == idRequests_.end()) return DPERR_GENERIC;
    if (!it->second.result) return std::nullopt;
    const HRESULT result = *it->second.result;
    if (id) *id = it->second.id;
    idRequests_.erase(it);
    return result;
}

void SessionState::AddLocalPlayer(DPID id, std::optional<std::string> shortName,
                                  std::optional<std::string> longName, const AutoResetEvent* event) {
    if (phase_ != Phase::Open || id == 0 || players_.contains(id)) return;
    Player p;
    p.owner = selfId_;
    p.local = true;
    p.shortName = std::move(shortName);
    p.longName = std::move(longName);
    if (event) p.event = *event;
    SeeId(id);
    QueueCreate(id, p);
    players_.emplace(id, p);
    SendToMembers(wire::PlayerAdded{wire::PlayerInfo{id, 0, p.shortName, p.longName}});
}

HRESULT SessionState::DestroyLocalPlayer(DPID id) {
    auto it = players_.find(id);
    if (it == players_.end() || !it->second.local) return DPERR_INVALIDPLAYER;
    RemovePlayer(id);
    messages_.DropAddressedTo(id);
    SendToMembers(wire::PlayerRemoved{id});
    return DP_OK;
}

bool SessionState::AddRemotePlayer(std::uint32_t owner, const wire::PlayerInfo& info) {
    if (info.id == 0 || info.id == owner || players_.contains(info.id) || members_.contains(info.id))
        return false;
    if (IsHost() && !HostAdmitsPlayer(owner, info.id)) return false;
    Player p;
    p.owner = owner;
    p.shortName = info.shortName;
    p.longName = info.longName;
    SeeId(info.id);
    granted_.erase(info.id);
    QueueCreate(info.id, p);
    players_.emplace(info.id, std::move(p));
    DeliverEarlyData(owner, info.id);
    return true;
}

// The host takes a member's player only under an id it granted that member (or one an earlier
// host granted), and only while the session has room for it.
bool SessionState::HostAdmitsPlayer(std::uint32_t owner, DPID id) const {
    if (session_.maxPlayers != 0 && players_.size() >= session_.maxPlayers) return false;
    if (id < firstGrantedId_) return true;
    auto grant = granted_.find(id);
    return grant != granted_.end() && grant->second == owner;
}

void SessionState::DeliverEarlyData(std::uint32_t owner, DPID player) {
    auto it = earlyData_.find(owner);
    if (it == earlyData_.end()) return;
    std::deque<EarlyData> waiting = std::move(it->second);
    it->second.clear();
    for (EarlyData& e : waiting) {
        if (e.frame.from == player)
            DeliverData(e.frame);
        else
            it->second.push_back(std::move(e));
    }
    if (it->second.empty()) earlyData_.erase(it);
}

void SessionState::RemovePlayer(DPID id) {
    auto it = players_.find(id);
    if (it == players_.end()) return;
    const Player p = std::move(it->second);
    players_.erase(it);
    QueueDestroy(id, p);
}

void SessionState::RemovePlayersOf(std::uint32_t member) {
    std::vector<DPID> owned;
    for (const auto& [id, p] : players_)
        if (p.owner == member) owned.push_back(id);
    for (DPID id : owned) RemovePlayer(id);
}

void SessionState::QueueCreate(DPID id, const Player& p) {
    DPMSG_CREATEPLAYERORGROUP notice{};
    notice.dwType = DPSYS_CREATEPLAYERORGROUP;
    notice.dwPlayerType = DPPLAYERTYPE_PLAYER;
    notice.dpId = id;
    notice.dwCurrentPlayers = static_cast<DWORD>(players_.size() + 1);
    notice.dpnName.dwSize = sizeof(DPNAME);
    QueuedMessage m = QueuedMessage::System(notice);
    m.AppendName(offsetof(DPMSG_CREATEPLAYERORGROUP, dpnName), p.shortName, p.longName);
    QueueToLocals(id, m);
}

void SessionState::QueueDestroy(DPID id, const Player& p) {
    DPMSG_DESTROYPLAYERORGROUP notice{};
    notice.dwType = DPSYS_DESTROYPLAYERORGROUP;
    notice.dwPlayerType = DPPLAYERTYPE_PLAYER;
    notice.dpId = id;
    notice.dpnName.dwSize = sizeof(DPNAME);
    QueuedMessage m = QueuedMessage::System(notice);
    m.AppendName(offsetof(DPMSG_DESTROYPLAYERORGROUP, dpnName), p.shortName, p.longName);
    QueueToLocals(id, m);
}

void SessionState::QueueSystem(DWORD type) { QueueToLocals(0, QueuedMessage::System(DPMSG_GENERIC{type})); }

void SessionState::QueueToLocals(DPID except, const QueuedMessage& m) {
    for (const auto& [id, p] : players_)
        if (p.local && id != except) QueueTo(id, m);
}

void SessionState::QueueTo(DPID to, QueuedMessage m) {
    auto it = players_.find(to);
    if (it == players_.end()) return;
    m.to = to;
    messages_.Push(std::move(m));
    if (it->second.event) signals_.push_back(*it->second.event);
}

HRESULT SessionState::Send(DPID from, DPID to, DWORD flags, const void* data, DWORD size) {
    if (phase_ == Phase::Lost) return DPERR_SESSIONLOST;
    if (phase_ != Phase::Open) return DPERR_NOCONNECTION;
    if (size > 0 && data == nullptr) return DPERR_INVALIDPARAMS;
    if (size > kMaxMessageSize) return DPERR_SENDTOOBIG;
    auto sender = players_.find(from);
    if (sender == players_.end() || !sender->second.local) return DPERR_INVALIDPLAYER;
    QueuedMessage m;
    m.from = from;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m.bytes.assign(bytes, bytes + size);
    const bool reliable = (flags & DPSEND_GUARANTEED) != 0;
    if (to == DPID_ALLPLAYERS) {
        QueueToLocals(from, m);
        const std::vector<std::uint8_t> frame = wire::EncodeData(from, to, data, size);
        std::set<std::uint32_t> owners;
        for (const auto& [id, p] : players_)
            if (!p.local) owners.insert(p.owner);
        for (std::uint32_t owner : owners) SendToMember(owner, frame, reliable);
        return DP_OK;
    }
    auto target = players_.find(to);
    if (target == players_.end() || to == from) return DPERR_INVALIDPLAYER;
    if (target->second.local) {
        QueueTo(to, std::move(m));
        return DP_OK;
    }
    if (!members_.contains(target->second.owner)) return DPERR_INVALIDPLAYER;
    SendToMember(target->second.owner, wire::EncodeData(from, to, data, size), reliable);
    return DP_OK;
}

HRESULT SessionState::Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) {
    return messages_.Receive(from, to, flags, data, size);
}

std::vector<PlayerSnapshot> SessionState::Players() const {
    std::vector<PlayerSnapshot> list;
    for (const auto& [id, p] : players_) list.push_back(PlayerSnapshot{id, p.local, p.shortName, p.longName});
    return list;
}

std::uint32_t SessionState::LatencyMs() const {
    auto rttOf = [this](std::uint32_t member) {
        auto m = members_.find(member);
        if (m == members_.end()) return kNoRtt;
        auto l = links_.find(m->second.link);
        return l == links_.end() || !l->second.hasRtt ? kNoRtt : l->second.rttMs;
    };
    std::uint32_t rtt = hostId_ != selfId_ ? rttOf(hostId_) : kNoRtt;
    if (rtt == kNoRtt)
        for (const auto& [id, m] : members_) rtt = std::min(rtt, rttOf(id));
    return rtt == kNoRtt ? 0 : rtt / 2;
}

std::vector<wire::PlayerInfo> SessionState::OwnPlayers() const {
    std::vector<wire::PlayerInfo> own;
    for (const auto& [id, p] : players_)
        if (p.local) own.push_back(wire::PlayerInfo{id, 0, p.shortName, p.longName});
    return own;
}

std::vector<AutoResetEvent> SessionState::TakeSignals() { return std::move(signals_); }

// ---- helpers --------------------------------------------------------------------------------

void SessionState::Reset() {
    std::vector<LinkId> all;
    for (const auto& [link, l] : links_)
        if (!IsEnumLink(link)) all.push_back(link);
    for (LinkId link : all) CloseLink(link);
    members_.clear();
    players_.clear();
    localGroups_.clear();
    announced_.clear();
    parked_.clear();
    waitingJoins_.clear();
    unanswered_.clear();
    askUnansweredAtMs_ = 0;
    earlyData_.clear();
    granted_.clear();
    firstGrantedId_ = 1;
    messages_.Clear();
    join_ = JoinOp{};
    claim_ = ClaimOp{};
    claimantNews_ = ClaimantNews{};
    turn_ = TurnPaths{};
    phase_ = Phase::Idle;
    lostCause_ = LostCause::None;
    selfId_ = hostId_ = 0;
    session_ = wire::SessionInfo{};
}

void SessionState::Close() {
    std::vector<DPID> local;
    for (const auto& [id, p] : players_)
        if (p.local) local.push_back(id);
    for (DPID id : local) DestroyLocalPlayer(id);
    if (enum_.active) {
        StopDialing(enum_.dial);
        enum_.active = false;
    }
    for (auto& [id, request] : idRequests_)
        if (!request.result) request.result = DPERR_SESSIONLOST;
    const bool joining = join_.active;
    Reset();
    // A join waiting on another thread ends now.
    if (joining) join_.result = DPERR_SESSIONLOST;
}

void SessionState::CloseLink(LinkId link) {
    parked_.erase(link);
    waitingJoins_.erase(link);
    if (links_.erase(link) > 0) actions_.Close(link);
}

void SessionState::CloseAllLinks() {
    std::vector<LinkId> all;
    for (const auto& [link, l] : links_) all.push_back(link);
    for (LinkId link : all) CloseLink(link);
}

void SessionState::SendTo(LinkId link, const Frame& f, bool reliable) {
    actions_.Send(link, reliable, wire::Encode(f));
}

void SessionState::SendToMembers(const Frame& f) {
    const std::vector<std::uint8_t> frame = wire::Encode(f);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, m] : members_) ids.push_back(id);
    for (std::uint32_t id : ids) SendToMember(id, frame, true);
}

// Never an id in use: after a migration the counter may meet ids others announced.
DPID SessionState::AllocateId() {
    while (players_.contains(nextId_) || members_.contains(nextId_) || announced_.contains(nextId_) ||
           localGroups_.contains(nextId_))
        ++nextId_;
    const DPID id = nextId_++;
    SeeId(id);
    return id;
}

void SessionState::SeeId(std::uint32_t id) { maxIdSeen_ = std::max(maxIdSeen_, id); }

std::uint64_t SessionState::NewToken() { return random_() | 1; }

}  // namespace dplay
