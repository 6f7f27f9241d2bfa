// SessionState, the joining side: enumeration at one address, the join request, the links to
// every member the host names, and the end of a join one way or the other.
#include "SessionState.h"

namespace dplay {
namespace {

constexpr std::uint64_t kRedialMs = 250;
// After the host's answer, the members named in the acceptance get this long to answer too, so
// that their players are there when Open returns rather than announced as newcomers after it.
constexpr std::uint64_t kOthersAnswerMs = 500;
// An enumeration asks again on its links this often: the question and answer are one packet each.
constexpr std::uint64_t kEnumAskAgainMs = 100;
constexpr std::size_t kMaxDials = 10;

}  // namespace

void SessionState::StartEnum(Endpoint at, GUID application, std::uint64_t deadlineMs) {
    if (enum_.active) StopDialing(enum_.dial);
    enum_ = EnumOp{};
    enum_.active = true;
    enum_.application = application;
    enum_.deadlineMs = deadlineMs;
    StartDialing(enum_.dial, at, Role::Enum);
}

std::vector<wire::SessionInfo> SessionState::TakeEnumResults() { return std::move(enum_.results); }

void SessionState::OnEnumReply(LinkId, const wire::EnumReply& f) {
    enum_.results.clear();
    if (f.session) enum_.results.push_back(*f.session);
    StopDialing(enum_.dial);
    enum_.active = false;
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
    StartDialing(join_.dial, host, Role::JoinControl);
}

void SessionState::StartDialing(Dialer& d, const Endpoint& at, Role role) {
    d = Dialer{};
    d.at = at;
    d.attempts.insert(Dial(at, role));
}

void SessionState::AskAgain(std::uint64_t nowMs) {
    if (nowMs < enum_.nextAskMs) return;
    const bool first = enum_.nextAskMs == 0;
    enum_.nextAskMs = nowMs + kEnumAskAgainMs;
    if (first) return;
    for (LinkId link : enum_.dial.attempts) {
        auto it = links_.find(link);
        if (it != links_.end() && it->second.up) SendTo(link, wire::EnumRequest{enum_.application}, false);
    }
}

void SessionState::Redial(Dialer& d, Role role, std::uint64_t nowMs) {
    if (d.up != 0) return;
    if (d.nextDialMs == 0) d.nextDialMs = nowMs + kRedialMs;
    if (nowMs < d.nextDialMs || d.attempts.size() >= kMaxDials) return;
    d.nextDialMs = nowMs + kRedialMs;
    d.attempts.insert(Dial(d.at, role));
}

// The first attempt up is the link; the others go.
bool SessionState::TakeDialedLink(Dialer& d, LinkId link) {
    if (!d.attempts.contains(link) || d.up != 0) {
        d.attempts.erase(link);
        return false;
    }
    d.up = link;
    std::set<LinkId> others = std::move(d.attempts);
    d.attempts = {link};
    for (LinkId other : others)
        if (other != link) CloseLink(other);
    return true;
}

void SessionState::StopDialing(Dialer& d) {
    std::set<LinkId> all = std::move(d.attempts);
    d = Dialer{};
    for (LinkId link : all) CloseLink(link);
}

SessionState::Dialer* SessionState::DialerOf(Role role) {
    if (role == Role::Enum && enum_.active) return &enum_.dial;
    if (role == Role::JoinControl && join_.active && !join_.accepted) return &join_.dial;
    return nullptr;
}

LinkId SessionState::Dial(const Endpoint& at, Role role, std::uint32_t member) {
    const LinkId link = actions_.Connect(at);
    Link l;
    l.remote = at;
    l.role = role;
    l.memberId = member;
    links_[link] = l;
    return link;
}

// The first frame on a link we opened says what the link is for.
void SessionState::SendLinkOpening(LinkId link, const Link& l) {
    switch (l.role) {
        case Role::Enum:
            return SendTo(link, wire::EnumRequest{enum_.application});
        case Role::JoinControl:
            return SendTo(link, wire::JoinRequest{join_.instance, join_.password});
        case Role::MeshOut: {
            auto m = members_.find(l.memberId);
            const bool endsRelay = m != members_.end() && m->second.link == 0 && RelayLinkTo(l.memberId) != 0;
            return SendTo(link, wire::Hello{selfId_, selfToken_, session_.instance, endsRelay, OwnPlayers()});
        }
        case Role::Unknown:
        case Role::Member:
            return;
    }
}

void SessionState::OnJoinRefuse(const wire::JoinRefuse& f) {
    const HRESULT code = f.result;
    FailJoin(code < 0 ? code : DPERR_NOSESSIONS);
}

void SessionState::OnJoinAccept(LinkId link, Link& l, const wire::JoinAccept& f, std::uint64_t nowMs) {
    if (f.member == 0 || f.host == 0 || f.member == f.host) return FailJoin(DPERR_GENERIC);
    join_.accepted = true;
    selfId_ = f.member;
    selfToken_ = f.token;
    hostId_ = f.host;
    session_ = f.session;
    SeeId(f.member);
    SeeId(f.host);
    const Endpoint control = l.remote;
    bool keepControl = false;
    for (const wire::MemberInfo& m : f.members) {
        if (m.id == 0 || m.id == selfId_ || join_.pending.contains(m.id)) continue;
        SeeId(m.id);
        join_.pending.insert(m.id);
        if (m.id == hostId_ && f.hostLink) {
            // The host admitted us on its mesh port: this link is our link to the host.
            keepControl = true;
            l.role = Role::MeshOut;
            l.memberId = m.id;
            continue;
        }
        const Endpoint at =
            m.id == hostId_ || m.ip == 0 ? Endpoint{control.ip, m.port} : Endpoint{m.ip, m.port};
        join_.endpoints[m.id] = at;
        Dial(at, Role::MeshOut, m.id);
    }
    if (!join_.pending.contains(hostId_)) return FailJoin(DPERR_GENERIC);
    join_.dial = Dialer{};
    join_.relayAfterMs = 0;
    (void)nowMs;
    if (keepControl) return SendLinkOpening(link, l);
    CloseLink(link);
}

void SessionState::OnHelloAccept(LinkId link, Link& l, const wire::HelloAccept& f, std::uint64_t nowMs) {
    const std::uint32_t member = f.member;
    const bool joining = join_.active && join_.pending.contains(member);
    l.role = Role::Member;
    AdoptMemberLink(member, link, l.remote, 0, f.endsRelay, nowMs);
    for (const wire::PlayerInfo& p : f.players) AddRemotePlayer(member, p);
    FollowedUp(member);
    if (!joining) return;
    join_.pending.erase(member);
    CompleteJoinIfReady(nowMs);
}

// A dial that did not get through: the host link is needed for the join; any other member is
// reached through the host instead, or dialled again later.
void SessionState::MeshLinkLost(const Link& l) {
    if (join_.active && l.memberId == hostId_) return FailJoin(DPERR_SESSIONLOST);
    auto m = members_.find(l.memberId);
    if (m != members_.end() && m->second.link == 0) m->second.dialing = 0;
}

// The join is done once the host has taken our hello and the other members have answered, or
// a short while after the host's answer: a member that has not answered yet (it may never)
// follows later, so that one silent member cannot make every join fail.
void SessionState::CompleteJoinIfReady(std::uint64_t nowMs) {
    if (!join_.active || !join_.accepted || join_.pending.contains(hostId_)) return;
    if (!members_.contains(hostId_)) return FailJoin(DPERR_SESSIONLOST);
    if (join_.othersDueMs == 0) join_.othersDueMs = nowMs + kOthersAnswerMs;
    if (!join_.pending.empty() && nowMs < join_.othersDueMs) return;
    for (std::uint32_t id : join_.pending) {
        Member& m = members_[id];
        if (auto at = join_.endpoints.find(id); at != join_.endpoints.end()) m.mesh = at->second;
        m.sinceMs = nowMs;
        // The dial of the join goes on as this member's dial.
        for (const auto& [link, l] : links_)
            if (l.role == Role::MeshOut && l.memberId == id) {
                m.dialing = link;
                m.dialedAtMs = nowMs;
            }
        unanswered_.insert(id);
    }
    askUnansweredAtMs_ = join_.relayAfterMs;
    join_.active = false;
    join_.result = DP_OK;
    phase_ = Phase::Open;
}

void SessionState::FailJoin(HRESULT result) {
    Reset();
    join_.result = result;
}

void SessionState::ExpireOperations(std::uint64_t nowMs) {
    if (enum_.active && nowMs >= enum_.deadlineMs) {
        StopDialing(enum_.dial);
        enum_.active = false;
    }
    // Once the host has answered, only the wait for the others is left.
    if (join_.active && join_.othersDueMs == 0 && nowMs >= join_.deadlineMs) FailJoin(DPERR_TIMEOUT);
    if (join_.active && join_.othersDueMs != 0) CompleteJoinIfReady(nowMs);
    if (enum_.active) {
        Redial(enum_.dial, Role::Enum, nowMs);
        AskAgain(nowMs);
    }
    if (join_.active && !join_.accepted) Redial(join_.dial, Role::JoinControl, nowMs);
    for (auto& [id, request] : idRequests_)
        if (!request.result && nowMs >= request.deadlineMs) request.result = DPERR_CANTADDPLAYER;
    for (auto it = parked_.begin(); it != parked_.end();) {
        const LinkId link = it->first;
        const bool expired = nowMs >= it->second.expiresMs;
        ++it;
        if (expired) CloseLink(link);
    }
    std::vector<std::uint32_t> expired;
    for (const auto& [id, a] : announced_)
        if (nowMs >= a.expiresMs) expired.push_back(id);
    for (std::uint32_t id : expired) {
        if (IsHost())
            ForgetAnnounced(id, nowMs);
        else
            announced_.erase(id);
    }
}

}  // namespace dplay
