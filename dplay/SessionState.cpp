#include "SessionState.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace dplay {
namespace {

std::uint64_t SeedFromDevice() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Appends a zero-terminated copy of the name and returns its offset, or -1 for no name.
std::ptrdiff_t AppendText(std::vector<std::uint8_t>& bytes, const std::optional<std::string>& text) {
    if (!text) return -1;
    const auto offset = static_cast<std::ptrdiff_t>(bytes.size());
    bytes.insert(bytes.end(), text->begin(), text->end());
    bytes.push_back(0);
    return offset;
}

}  // namespace

SessionState::SessionState(LinkActions& actions, SessionConfig config)
    : actions_(actions),
      config_(std::move(config)),
      random_(config_.randomSeed != 0 ? config_.randomSeed : SeedFromDevice()) {}

// ---- transport input ----------------------------------------------------------------------

void SessionState::OnLinkUp(LinkId link, Endpoint remote, bool onListener, std::uint64_t nowMs) {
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
    switch (l.role) {
        case Role::Enum: {
            wire::Frame f;
            f.type = wire::Type::EnumRequest;
            f.guid = enum_.application;
            SendTo(link, f);
            break;
        }
        case Role::JoinControl: {
            wire::Frame f;
            f.type = wire::Type::JoinRequest;
            f.guid = join_.instance;
            f.text = join_.password;
            SendTo(link, f);
            break;
        }
        case Role::MeshOut: {
            wire::Frame f;
            f.type = wire::Type::Hello;
            f.id = selfId_;
            f.token = selfToken_;
            f.guid = session_.instance;
            f.players = OwnPlayers();
            SendTo(link, f);
            break;
        }
        case Role::Unknown:
        case Role::Member:
            break;
    }
}

void SessionState::OnLinkDown(LinkId link) {
    parked_.erase(link);
    auto it = links_.find(link);
    if (it == links_.end()) return;
    const Link l = it->second;
    links_.erase(it);
    switch (l.role) {
        case Role::Enum:
            if (enum_.active && enum_.link == link) enum_.active = false;
            break;
        case Role::JoinControl:
            if (join_.active && join_.control == link && !join_.accepted) FailJoin(DPERR_TIMEOUT);
            break;
        case Role::MeshOut:
            if (join_.active) {
                if (l.memberId == hostId_) {
                    FailJoin(DPERR_SESSIONLOST);
                } else {
                    // A member that went away while we joined is simply not part of our mesh.
                    join_.pending.erase(l.memberId);
                    CompleteJoinIfReady();
                }
            }
            break;
        case Role::Member:
            MemberLost(l.memberId, link);
            break;
        case Role::Unknown:
            break;
    }
}

void SessionState::OnFrame(LinkId link, const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    auto it = links_.find(link);
    if (it == links_.end()) return;
    const std::optional<wire::Frame> frame = wire::Decode(data, size);
    if (!frame) return;
    Handle(link, it->second, *frame, nowMs);
}

void SessionState::OnLinkRtt(LinkId link, std::uint32_t rttMs) {
    auto it = links_.find(link);
    if (it == links_.end()) return;
    it->second.rttMs = rttMs;
    it->second.hasRtt = true;
}

void SessionState::OnTick(std::uint64_t nowMs) {
    if (enum_.active && nowMs >= enum_.deadlineMs) {
        enum_.active = false;
        CloseLink(enum_.link);
    }
    if (join_.active && nowMs >= join_.deadlineMs) FailJoin(DPERR_TIMEOUT);
    for (auto& [id, request] : idRequests_)
        if (!request.result && nowMs >= request.deadlineMs) request.result = DPERR_CANTADDPLAYER;
    for (auto it = parked_.begin(); it != parked_.end();) {
        const LinkId link = it->first;
        const bool expired = nowMs >= it->second.expiresMs;
        ++it;
        if (expired) CloseLink(link);
    }
    std::erase_if(announced_, [nowMs](const auto& entry) { return nowMs >= entry.second.expiresMs; });
    // Links that never became anything (stray or hostile peers) do not stay.
    std::vector<LinkId> stale;
    for (const auto& [link, l] : links_)
        if (l.role == Role::Unknown && l.up && nowMs - l.since > 2ull * config_.joinTimeoutMs)
            stale.push_back(link);
    for (LinkId link : stale) CloseLink(link);
}

// ---- frames ---------------------------------------------------------------------------------

void SessionState::Handle(LinkId link, Link& l, const wire::Frame& f, std::uint64_t nowMs) {
    using wire::Type;
    const bool fromMember = l.role == Role::Member;
    switch (f.type) {
        case Type::EnumRequest: {
            wire::Frame reply;
            reply.type = Type::EnumReply;
            if (IsHost() && (f.guid == GUID_NULL || f.guid == session_.application)) {
                wire::SessionInfo info = session_;
                info.currentPlayers = static_cast<std::uint32_t>(players_.size());
                info.password.reset();
                reply.sessions.push_back(info);
            }
            SendTo(link, reply);
            break;
        }
        case Type::EnumReply:
            if (l.role == Role::Enum && enum_.active && enum_.link == link) {
                enum_.results = f.sessions;
                enum_.active = false;
                CloseLink(link);
            }
            break;
        case Type::JoinRequest:
            if (l.role == Role::Unknown && !l.joinAnswered) {
                l.joinAnswered = true;
                HandleJoinRequest(link, l, f, nowMs);
            }
            break;
        case Type::JoinAccept:
            if (l.role == Role::JoinControl && join_.active && join_.control == link && !join_.accepted)
                HandleJoinAccept(link, l, f);
            break;
        case Type::JoinRefuse:
            if (l.role == Role::JoinControl && join_.active && join_.control == link && !join_.accepted) {
                const auto code = static_cast<HRESULT>(f.id);
                FailJoin(code < 0 ? code : DPERR_NOSESSIONS);
            }
            break;
        case Type::MemberAdded:
            if (fromMember && (phase_ == Phase::Open || phase_ == Phase::Joining) && l.memberId == hostId_ &&
                f.id != selfId_ && !members_.contains(f.id)) {
                SeeId(f.id);
                Announcement a{f.token, Endpoint{f.ip, f.port}, nowMs + 2ull * config_.joinTimeoutMs};
                announced_[f.id] = a;
                for (auto it = parked_.begin(); it != parked_.end(); ++it) {
                    if (it->second.hello.id == f.id && it->second.hello.token == f.token) {
                        const LinkId parkedLink = it->first;
                        const wire::Frame hello = it->second.hello;
                        parked_.erase(it);
                        AcceptHello(parkedLink, hello, a);
                        break;
                    }
                }
            }
            break;
        case Type::Hello:
            if (l.role == Role::Unknown && (phase_ == Phase::Open || phase_ == Phase::Joining))
                HandleHello(link, l, f, nowMs);
            break;
        case Type::HelloAccept:
            if (l.role == Role::MeshOut && join_.active && join_.accepted && f.id == l.memberId &&
                join_.pending.contains(f.id)) {
                const std::uint32_t member = f.id;
                l.role = Role::Member;
                members_[member] = Member{l.remote, link};
                for (const wire::PlayerInfo& p : f.players) AddRemotePlayer(member, p);
                join_.pending.erase(member);
                CompleteJoinIfReady();
            }
            break;
        case Type::IdRequest:
            if (fromMember && IsHost()) {
                wire::Frame reply;
                reply.type = Type::IdGrant;
                reply.id = f.id;
                reply.value = AllocateId();
                SendTo(link, reply);
            }
            break;
        case Type::IdGrant: {
            // Only the host hands out ids.
            if (!fromMember || l.memberId != hostId_ || f.value == 0 || players_.contains(f.value)) break;
            auto it = idRequests_.find(f.id);
            if (it != idRequests_.end() && !it->second.result) {
                SeeId(f.value);
                it->second.id = f.value;
                it->second.result = DP_OK;
            }
            break;
        }
        case Type::PlayerAdded:
            if (fromMember && !f.players.empty()) AddRemotePlayer(l.memberId, f.players.front());
            break;
        case Type::PlayerRemoved: {
            auto it = players_.find(f.id);
            if (fromMember && it != players_.end() && it->second.owner == l.memberId) RemovePlayer(f.id);
            break;
        }
        case Type::HostChanged:
            if (fromMember && phase_ == Phase::Open && f.id == l.memberId) HandleHostChanged(f.id);
            break;
        case Type::Data: {
            if (!fromMember || phase_ != Phase::Open) break;
            auto sender = players_.find(f.from);
            if (sender == players_.end() || sender->second.owner != l.memberId) break;
            Message m;
            m.from = f.from;
            m.bytes = f.payload;
            if (f.to == DPID_ALLPLAYERS) {
                QueueToLocals(f.from, m);
            } else {
                auto target = players_.find(f.to);
                if (target != players_.end() && target->second.local) QueueTo(f.to, std::move(m));
            }
            break;
        }
    }
}

void SessionState::HandleJoinRequest(LinkId link, Link& l, const wire::Frame& f, std::uint64_t nowMs) {
    HRESULT refusal = DP_OK;
    if (!IsHost() || f.guid != session_.instance) {
        refusal = DPERR_NOSESSIONS;
    } else if (session_.password && !session_.password->empty() && f.text != session_.password) {
        refusal = DPERR_INVALIDPASSWORD;
    }
    if (refusal != DP_OK) {
        wire::Frame refuse;
        refuse.type = wire::Type::JoinRefuse;
        refuse.id = static_cast<std::uint32_t>(refusal);
        SendTo(link, refuse);
        return;
    }
    const std::uint32_t member = AllocateId();
    const std::uint64_t token = NewToken();
    announced_[member] = Announcement{token, l.remote, nowMs + 2ull * config_.joinTimeoutMs};

    wire::Frame accept;
    accept.type = wire::Type::JoinAccept;
    accept.id = member;
    accept.token = token;
    accept.value = selfId_;
    accept.flag = !l.onListener;
    accept.port = meshPort_;
    accept.sessions.push_back(session_);
    accept.members.push_back(wire::MemberInfo{selfId_, 0, meshPort_});
    // A member on the host's own machine that came in over loopback is, for a joiner from
    // elsewhere, at the host's address (0: the address the joiner reached the host at).
    const auto isLoopback = [](std::uint32_t ip) { return (ip >> 24) == 127; };
    for (const auto& [id, m] : members_) {
        const bool local = isLoopback(m.mesh.ip) && !isLoopback(l.remote.ip);
        accept.members.push_back(wire::MemberInfo{id, local ? 0 : m.mesh.ip, m.mesh.port});
    }
    SendTo(link, accept);

    wire::Frame added;
    added.type = wire::Type::MemberAdded;
    added.id = member;
    added.token = token;
    added.ip = l.remote.ip;
    added.port = l.remote.port;
    SendToMembers(added);
}

void SessionState::HandleJoinAccept(LinkId link, Link& l, const wire::Frame& f) {
    if (f.sessions.empty() || f.id == 0 || f.value == 0 || f.id == f.value) return FailJoin(DPERR_GENERIC);
    join_.accepted = true;
    selfId_ = f.id;
    selfToken_ = f.token;
    hostId_ = f.value;
    session_ = f.sessions.front();
    SeeId(f.id);
    SeeId(f.value);
    const Endpoint control = l.remote;
    bool keepControl = false;
    for (const wire::MemberInfo& m : f.members) {
        if (m.id == 0 || m.id == selfId_ || join_.pending.contains(m.id)) continue;
        SeeId(m.id);
        join_.pending.insert(m.id);
        if (m.id == hostId_ && f.flag) {
            // The host admitted us on its mesh port: this link is our link to the host.
            keepControl = true;
            l.role = Role::MeshOut;
            l.memberId = m.id;
            continue;
        }
        const Endpoint at =
            m.id == hostId_ || m.ip == 0 ? Endpoint{control.ip, m.port} : Endpoint{m.ip, m.port};
        const LinkId out = actions_.Connect(at);
        Link meshLink;
        meshLink.remote = at;
        meshLink.role = Role::MeshOut;
        meshLink.memberId = m.id;
        links_[out] = meshLink;
    }
    if (!join_.pending.contains(hostId_)) return FailJoin(DPERR_GENERIC);
    if (keepControl) {
        join_.control = 0;
        OnLinkUp(link, control, false, 0);  // sends our Hello on it
    } else {
        join_.control = 0;
        CloseLink(link);
    }
}

void SessionState::HandleHello(LinkId link, Link& l, const wire::Frame& f, std::uint64_t nowMs) {
    if (f.guid != session_.instance || f.id == 0 || f.id == selfId_ || members_.contains(f.id)) {
        CloseLink(link);
        return;
    }
    auto a = announced_.find(f.id);
    if (a != announced_.end() && a->second.token == f.token) {
        const Announcement announcement = a->second;
        AcceptHello(link, f, announcement);
        return;
    }
    if (a != announced_.end()) {
        CloseLink(link);
        return;
    }
    // The host's announcement of this member may still be on its way.
    (void)l;
    parked_[link] = Parked{f, nowMs + config_.joinTimeoutMs};
}

void SessionState::AcceptHello(LinkId link, const wire::Frame& hello, const Announcement& a) {
    auto it = links_.find(link);
    if (it == links_.end()) return;
    announced_.erase(hello.id);
    it->second.role = Role::Member;
    it->second.memberId = hello.id;
    members_[hello.id] = Member{a.mesh, link};
    for (const wire::PlayerInfo& p : hello.players) AddRemotePlayer(hello.id, p);
    wire::Frame reply;
    reply.type = wire::Type::HelloAccept;
    reply.id = selfId_;
    reply.players = OwnPlayers();
    SendTo(link, reply);
}

// ---- host role ------------------------------------------------------------------------------

void SessionState::MemberLost(std::uint32_t member, LinkId link) {
    auto it = members_.find(member);
    if (it == members_.end() || it->second.link != link) return;
    members_.erase(it);
    std::vector<DPID> owned;
    for (const auto& [id, p] : players_)
        if (p.owner == member) owned.push_back(id);
    for (DPID id : owned) RemovePlayer(id);
    if (join_.active) {
        if (member == hostId_) return FailJoin(DPERR_SESSIONLOST);
        join_.pending.erase(member);
        return CompleteJoinIfReady();
    }
    if (phase_ == Phase::Open && member == hostId_) HostLost();
}

void SessionState::HostLost() {
    if ((session_.flags & DPSESSION_MIGRATEHOST) == 0) {
        // Without migration the session ends here: everyone else leaves, then one SESSIONLOST.
        std::vector<DPID> remote;
        for (const auto& [id, p] : players_)
            if (!p.local) remote.push_back(id);
        for (DPID id : remote) RemovePlayer(id);
        QueueSystem(DPSYS_SESSIONLOST);
        std::vector<LinkId> all;
        for (const auto& [link, l] : links_) all.push_back(link);
        for (LinkId link : all) CloseLink(link);
        members_.clear();
        phase_ = Phase::Lost;
        for (auto& [id, request] : idRequests_)
            if (!request.result) request.result = DPERR_SESSIONLOST;
        return;
    }
    std::uint32_t chosen = selfId_;
    for (const auto& [id, m] : members_)
        if (Rank(id) < Rank(chosen)) chosen = id;
    if (chosen == selfId_) return BecomeHost();
    hostId_ = chosen;
    ResendIdRequests();
}

void SessionState::BecomeHost() {
    hostId_ = selfId_;
    // Ids the old host granted just before it went may not have reached us yet.
    const std::uint64_t skipped = std::min<std::uint64_t>(std::uint64_t{maxIdSeen_} + 257, 0xFFFFFF00u);
    nextId_ = static_cast<DPID>(std::max<std::uint64_t>(nextId_, skipped));
    for (auto& [id, request] : idRequests_) {
        if (request.result) continue;
        request.id = AllocateId();
        request.result = DP_OK;
    }
    QueueSystem(DPSYS_HOST);
    wire::Frame f;
    f.type = wire::Type::HostChanged;
    f.id = selfId_;
    SendToMembers(f);
}

void SessionState::HandleHostChanged(std::uint32_t member) {
    if (member == hostId_ || !members_.contains(member)) return;
    // A claim that the current host outranks waits: either the host is gone and we shall choose
    // the same successor ourselves once we notice, or the claimant is a second claimant.
    const bool hostPresent = hostId_ == selfId_ || members_.contains(hostId_);
    if (hostPresent && Rank(hostId_) < Rank(member)) return;
    hostId_ = member;
    ResendIdRequests();
}

void SessionState::ResendIdRequests() {
    auto host = members_.find(hostId_);
    if (host == members_.end()) return;
    for (const auto& [number, request] : idRequests_) {
        if (request.result) continue;
        wire::Frame f;
        f.type = wire::Type::IdRequest;
        f.id = number;
        SendTo(host->second.link, f);
    }
}

std::uint64_t SessionState::Rank(std::uint32_t member) const {
    std::uint64_t rank = (1ull << 40) + member;
    for (const auto& [id, p] : players_)
        if (p.owner == member) rank = std::min<std::uint64_t>(rank, id);
    return rank;
}

// ---- enumeration, create, join --------------------------------------------------------------

void SessionState::StartEnum(Endpoint at, GUID application, std::uint64_t deadlineMs) {
    if (enum_.active) CloseLink(enum_.link);
    enum_ = EnumOp{};
    enum_.active = true;
    enum_.application = application;
    enum_.deadlineMs = deadlineMs;
    enum_.link = actions_.Connect(at);
    Link l;
    l.remote = at;
    l.role = Role::Enum;
    links_[enum_.link] = l;
}

std::vector<wire::SessionInfo> SessionState::TakeEnumResults() { return std::move(enum_.results); }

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

void SessionState::StartJoin(Endpoint host, GUID instance, std::optional<std::string> password,
                             std::uint16_t meshPort, std::uint64_t deadlineMs) {
    Reset();
    meshPort_ = meshPort;
    meshIsWellKnown_ = false;
    phase_ = Phase::Joining;
    join_.active = true;
    join_.instance = instance;
    join_.password = std::move(password);
    join_.deadlineMs = deadlineMs;
    join_.control = actions_.Connect(host);
    Link l;
    l.remote = host;
    l.role = Role::JoinControl;
    links_[join_.control] = l;
}

void SessionState::CompleteJoinIfReady() {
    if (!join_.active || !join_.accepted || !join_.pending.empty()) return;
    if (!members_.contains(hostId_)) return FailJoin(DPERR_SESSIONLOST);
    join_.active = false;
    join_.result = DP_OK;
    phase_ = Phase::Open;
}

void SessionState::FailJoin(HRESULT result) {
    Reset();
    join_.result = result;
}

void SessionState::Reset() {
    std::vector<LinkId> all;
    for (const auto& [link, l] : links_)
        if (!(enum_.active && link == enum_.link)) all.push_back(link);
    for (LinkId link : all) CloseLink(link);
    members_.clear();
    players_.clear();
    localGroups_.clear();
    announced_.clear();
    parked_.clear();
    messages_.clear();
    join_ = JoinOp{};
    phase_ = Phase::Idle;
    selfId_ = hostId_ = 0;
    session_ = wire::SessionInfo{};
}

void SessionState::Close() {
    std::vector<DPID> local;
    for (const auto& [id, p] : players_)
        if (p.local) local.push_back(id);
    for (DPID id : local) DestroyLocalPlayer(id);
    if (enum_.active) {
        enum_.active = false;
        CloseLink(enum_.link);
    }
    for (auto& [id, request] : idRequests_)
        if (!request.result) request.result = DPERR_SESSIONLOST;
    Reset();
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
    wire::Frame f;
    f.type = wire::Type::PlayerAdded;
    f.id = id;
    f.players.push_back(wire::PlayerInfo{id, 0, p.shortName, p.longName});
    SendToMembers(f);
}

HRESULT SessionState::DestroyLocalPlayer(DPID id) {
    auto it = players_.find(id);
    if (it == players_.end() || !it->second.local) return DPERR_INVALIDPLAYER;
    RemovePlayer(id);
    std::erase_if(messages_, [id](const Message& m) { return m.to == id; });
    wire::Frame f;
    f.type = wire::Type::PlayerRemoved;
    f.id = id;
    SendToMembers(f);
    return DP_OK;
}

bool SessionState::AddRemotePlayer(std::uint32_t owner, const wire::PlayerInfo& info) {
    if (info.id == 0 || info.id == owner || players_.contains(info.id) || members_.contains(info.id))
        return false;
    Player p;
    p.owner = owner;
    p.shortName = info.shortName;
    p.longName = info.longName;
    SeeId(info.id);
    QueueCreate(info.id, p);
    players_.emplace(info.id, std::move(p));
    return true;
}

void SessionState::RemovePlayer(DPID id) {
    auto it = players_.find(id);
    if (it == players_.end()) return;
    const Player p = std::move(it->second);
    players_.erase(it);
    QueueDestroy(id, p);
}

void SessionState::QueueCreate(DPID id, const Player& p) {
    DPMSG_CREATEPLAYERORGROUP notice{};
    notice.dwType = DPSYS_CREATEPLAYERORGROUP;
    notice.dwCurrentPlayers = static_cast<DWORD>(players_.size() + 1);
    QueueNotice(notice, id, p);
}

void SessionState::QueueDestroy(DPID id, const Player& p) {
    DPMSG_DESTROYPLAYERORGROUP notice{};
    notice.dwType = DPSYS_DESTROYPLAYERORGROUP;
    QueueNotice(notice, id, p);
}

template <typename Notice>
void SessionState::QueueNotice(Notice notice, DPID id, const Player& p) {
    notice.dwPlayerType = DPPLAYERTYPE_PLAYER;
    notice.dpId = id;
    notice.dpnName.dwSize = sizeof(DPNAME);
    Message m;
    m.bytes.resize(sizeof notice);
    std::memcpy(m.bytes.data(), &notice, sizeof notice);
    m.nameOffset = offsetof(Notice, dpnName);
    m.shortOffset = AppendText(m.bytes, p.shortName);
    m.longOffset = AppendText(m.bytes, p.longName);
    QueueToLocals(id, m);
}

void SessionState::QueueSystem(DWORD type) {
    Message m;
    m.bytes.resize(sizeof(DPMSG_GENERIC));
    const DPMSG_GENERIC msg{type};
    std::memcpy(m.bytes.data(), &msg, sizeof msg);
    QueueToLocals(0, m);
}

void SessionState::QueueToLocals(DPID except, const Message& m) {
    for (const auto& [id, p] : players_)
        if (p.local && id != except) QueueTo(id, m);
}

void SessionState::QueueTo(DPID to, Message m) {
    auto it = players_.find(to);
    if (it == players_.end()) return;
    m.to = to;
    messages_.push_back(std::move(m));
    if (it->second.event) signals_.push_back(*it->second.event);
}

HRESULT SessionState::Send(DPID from, DPID to, DWORD flags, const void* data, DWORD size) {
    if (phase_ == Phase::Lost) return DPERR_SESSIONLOST;
    if (phase_ != Phase::Open) return DPERR_NOCONNECTION;
    if (size > 0 && data == nullptr) return DPERR_INVALIDPARAMS;
    if (size > kMaxMessageSize) return DPERR_SENDTOOBIG;
    auto sender = players_.find(from);
    if (sender == players_.end() || !sender->second.local) return DPERR_INVALIDPLAYER;
    Message m;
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
        for (std::uint32_t owner : owners) {
            auto member = members_.find(owner);
            if (member != members_.end()) actions_.Send(member->second.link, reliable, frame);
        }
        return DP_OK;
    }
    auto target = players_.find(to);
    if (target == players_.end() || to == from) return DPERR_INVALIDPLAYER;
    if (target->second.local) {
        QueueTo(to, std::move(m));
        return DP_OK;
    }
    auto member = members_.find(target->second.owner);
    if (member == members_.end()) return DPERR_INVALIDPLAYER;
    actions_.Send(member->second.link, reliable, wire::EncodeData(from, to, data, size));
    return DP_OK;
}

HRESULT SessionState::Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) {
    if (size == nullptr || from == nullptr || to == nullptr) return DPERR_INVALIDPARAMS;
    auto it = std::find_if(messages_.begin(), messages_.end(), [&](const Message& m) {
        if ((flags & DPRECEIVE_ALL) != 0 || (flags & (DPRECEIVE_TOPLAYER | DPRECEIVE_FROMPLAYER)) == 0)
            return true;
        if ((flags & DPRECEIVE_TOPLAYER) != 0 && m.to != *to) return false;
        if ((flags & DPRECEIVE_FROMPLAYER) != 0 && m.from != *from) return false;
        return true;
    });
    if (it == messages_.end()) return DPERR_NOMESSAGES;
    const auto needed = static_cast<DWORD>(it->bytes.size());
    // An empty message needs no buffer: asking for one of size 0 would never end a drain.
    if (needed > 0 && (data == nullptr || *size < needed)) {
        *size = needed;
        return DPERR_BUFFERTOOSMALL;
    }
    auto* base = static_cast<char*>(data);
    if (needed > 0) std::memcpy(base, it->bytes.data(), needed);
    if (it->nameOffset >= 0) {
        char* shortName = it->shortOffset >= 0 ? base + it->shortOffset : nullptr;
        char* longName = it->longOffset >= 0 ? base + it->longOffset : nullptr;
        std::memcpy(base + it->nameOffset + offsetof(DPNAME, lpszShortNameA), &shortName, sizeof shortName);
        std::memcpy(base + it->nameOffset + offsetof(DPNAME, lpszLongNameA), &longName, sizeof longName);
    }
    *from = it->from;
    *to = it->to;
    *size = needed;
    if ((flags & DPRECEIVE_PEEK) == 0) messages_.erase(it);
    return DP_OK;
}

std::vector<PlayerSnapshot> SessionState::Players() const {
    std::vector<PlayerSnapshot> list;
    for (const auto& [id, p] : players_) list.push_back(PlayerSnapshot{id, p.local, p.shortName, p.longName});
    return list;
}

std::uint32_t SessionState::LatencyMs() const {
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    auto rttOf = [this](std::uint32_t member) {
        auto m = members_.find(member);
        if (m == members_.end()) return kNone;
        auto l = links_.find(m->second.link);
        return l == links_.end() || !l->second.hasRtt ? kNone : l->second.rttMs;
    };
    std::uint32_t rtt = hostId_ != selfId_ ? rttOf(hostId_) : kNone;
    if (rtt == kNone)
        for (const auto& [id, m] : members_) rtt = std::min(rtt, rttOf(id));
    return rtt == kNone ? 0 : rtt / 2;
}

std::vector<wire::PlayerInfo> SessionState::OwnPlayers() const {
    std::vector<wire::PlayerInfo> own;
    for (const auto& [id, p] : players_)
        if (p.local) own.push_back(wire::PlayerInfo{id, 0, p.shortName, p.longName});
    return own;
}

std::vector<AutoResetEvent> SessionState::TakeSignals() { return std::move(signals_); }

// ---- helpers --------------------------------------------------------------------------------

void SessionState::CloseLink(LinkId link) {
    parked_.erase(link);
    if (links_.erase(link) > 0) actions_.Close(link);
}

void SessionState::SendTo(LinkId link, const wire::Frame& f, bool reliable) {
    actions_.Send(link, reliable, wire::Encode(f));
}

void SessionState::SendToMembers(const wire::Frame& f) {
    const std::vector<std::uint8_t> frame = wire::Encode(f);
    for (const auto& [id, m] : members_) actions_.Send(m.link, true, frame);
}

DPID SessionState::AllocateId() {
    const DPID id = nextId_++;
    SeeId(id);
    return id;
}

void SessionState::SeeId(std::uint32_t id) { maxIdSeen_ = std::max(maxIdSeen_, id); }

std::uint64_t SessionState::NewToken() { return random_() | 1; }

}  // namespace dplay
