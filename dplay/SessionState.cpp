#include "SessionState.h"

#include <algorithm>
#include <cstddef>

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
        links_.emplace(link, l);
        return;
    }
    Link& l = it->second;
    l.up = true;
    l.remote = remote;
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
    if (!frame) return;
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

// Each type is taken only from a link whose role allows it; anything else is dropped here.
void SessionState::Handle(LinkId link, Link& l, const Frame& f, std::uint64_t nowMs) {
    using wire::Type;
    if (HoldForRelayEnd(link, l, f)) return;
    const bool member = l.role == Role::Member;
    const bool fromHost = member && l.memberId == hostId_;
    switch (f.type) {
        case Type::EnumRequest:
            return OnEnumRequest(link, f);
        case Type::EnumReply:
            if (l.role == Role::Enum && IsEnumLink(link)) OnEnumReply(link, f);
            return;
        case Type::JoinRequest:
            if (l.role == Role::Unknown && !l.joinAnswered) OnJoinRequest(link, l, f, nowMs);
            return;
        case Type::JoinAccept:
            if (l.role == Role::JoinControl && IsJoinControl(link)) OnJoinAccept(link, l, f, nowMs);
            return;
        case Type::JoinRefuse:
            if (l.role == Role::JoinControl && IsJoinControl(link)) OnJoinRefuse(f);
            return;
        case Type::MemberAdded:
            if (fromHost && InSession() && f.id != selfId_ && !members_.contains(f.id))
                OnMemberAdded(f, nowMs);
            else
                KeepClaimantNews(l, f, nowMs);
            return;
        case Type::Hello:
            if (l.role == Role::Unknown && InSession()) OnHello(link, f, nowMs);
            return;
        case Type::HelloAccept:
            if (l.role == Role::MeshOut && f.id == l.memberId &&
                ((join_.active && join_.accepted && join_.pending.contains(f.id)) || members_.contains(f.id)))
                OnHelloAccept(link, l, f, nowMs);
            return;
        case Type::IdRequest:
            if (member && IsHost()) OnIdRequest(link, l, f);
            return;
        case Type::IdGrant:
            if (fromHost && f.value != 0 && !players_.contains(f.value)) OnIdGrant(f);
            return;
        case Type::PlayerAdded:
            if (member) OnPlayerAdded(l, f);
            return;
        case Type::PlayerRemoved:
            if (member) OnPlayerRemoved(l, f);
            return;
        case Type::HostChanged:
            if (member && phase_ == Phase::Open && f.id == l.memberId) OnHostChanged(f.id);
            return;
        case Type::Data:
            if (member && phase_ == Phase::Open) OnData(l, f, nowMs);
            return;
        case Type::MemberRemoved:
            if (fromHost && InSession() && f.id != selfId_) OnMemberRemoved(f, nowMs);
            if (!fromHost && f.id != selfId_) KeepClaimantNews(l, f, nowMs);
            // The host has let us go (a member passes that on as it drops our link).
            if (member && phase_ == Phase::Open && f.id == selfId_ && !IsHost()) EndSession();
            return;
        case Type::Relay:
            if (member && phase_ == Phase::Open && f.id != l.memberId && f.id != selfId_) OnRelay(link, l, f);
            return;
        case Type::Relayed:
            if (member && InSession()) OnRelayed(l, f, nowMs);
            return;
        case Type::RelayEnd:  // only ever inside a relayed frame
            return;
        case Type::HostQuery:
            if (member && phase_ == Phase::Open) OnHostQuery(link, f, nowMs);
            return;
        case Type::HostHeard:
            if (member && phase_ == Phase::Open) OnHostHeard(l, f);
            return;
    }
}

void SessionState::KeepClaimantNews(const Link& l, const Frame& f, std::uint64_t nowMs) {
    if (l.role != Role::Member || l.memberId != claimantNews_.claimant || f.id == selfId_) return;
    if (claimantNews_.frames.size() < kMaxClaimantNews) claimantNews_.frames.emplace_back(f, nowMs);
}

void SessionState::OnIdGrant(const Frame& f) {
    auto it = idRequests_.find(f.id);
    if (it == idRequests_.end() || it->second.result) return;
    SeeId(f.value);
    it->second.id = f.value;
    it->second.result = DP_OK;
}

void SessionState::OnPlayerAdded(const Link& l, const Frame& f) {
    AddRemotePlayer(l.memberId, f.players.front());
}

void SessionState::OnPlayerRemoved(const Link& l, const Frame& f) {
    auto it = players_.find(f.id);
    if (it != players_.end() && it->second.owner == l.memberId) RemovePlayer(f.id);
}

void SessionState::OnData(const Link& l, const Frame& f, std::uint64_t nowMs) {
    auto sender = players_.find(f.from);
    if (sender == players_.end()) {
        std::deque<EarlyData>& early = earlyData_[l.memberId];
        if (early.size() < kMaxEarlyData) early.push_back(EarlyData{f, nowMs + config_.joinTimeoutMs});
        return;
    }
    if (sender->second.owner != l.memberId) return;
    DeliverData(f);
}

void SessionState::DeliverData(const Frame& f) {
    QueuedMessage m;
    m.from = f.from;
    m.bytes = f.payload;
    if (f.to == DPID_ALLPLAYERS) return QueueToLocals(f.from, m);
    auto target = players_.find(f.to);
    if (target != players_.end() && target->second.local) QueueTo(f.to, std::move(m));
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
    SendToMembers(wire::PlayerAdded(wire::PlayerInfo{id, 0, p.shortName, p.longName}));
}

HRESULT SessionState::DestroyLocalPlayer(DPID id) {
    auto it = players_.find(id);
    if (it == players_.end() || !it->second.local) return DPERR_INVALIDPLAYER;
    RemovePlayer(id);
    messages_.DropAddressedTo(id);
    SendToMembers(wire::PlayerRemoved(id));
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
