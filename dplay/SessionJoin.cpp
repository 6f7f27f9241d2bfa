// The joining side: enumeration at one address, the join request, the links to
// every member the host names, and the end of a join one way or the other.
#include "SessionJoin.h"

#include "SessionHost.h"
#include "SessionMesh.h"

namespace dplay {
namespace {

constexpr std::uint64_t kRedialMs = 250;
// After the host's answer, the members named in the acceptance get this long to answer too, so
// that their players are there when Open returns rather than announced as newcomers after it.
constexpr std::uint64_t kOthersAnswerMs = 500;
// An enumeration asks again on its links this often: the question and answer are one packet each.
constexpr std::uint64_t kEnumAskAgainMs = 100;
constexpr std::size_t kMaxDials = 10;
// A member that cannot reach another within this long after its join talks to it through the
// host; the relayed pair keeps trying to link directly.
constexpr std::uint64_t kDirectLinkMs = 1000;

}  // namespace

void SessionJoin::StartEnum(Endpoint at, GUID application, std::uint64_t deadlineMs) {
    if (enum_.active) StopDialing(enum_.dial);
    enum_ = EnumOp{};
    enum_.active = true;
    enum_.application = application;
    enum_.deadlineMs = deadlineMs;
    StartDialing(enum_.dial, at, Role::Enum);
}

std::vector<wire::SessionInfo> SessionJoin::TakeEnumResults() { return std::move(enum_.results); }

void SessionJoin::OnEnumReply(LinkId, const wire::EnumReply& f) {
    enum_.results.clear();
    if (f.session) enum_.results.push_back(*f.session);
    StopDialing(enum_.dial);
    enum_.active = false;
}

void SessionJoin::StartJoin(Endpoint host, GUID instance, std::optional<std::string> password,
                            std::uint16_t meshPort, std::uint64_t deadlineMs) {
    ctx_.Reset();
    ctx_.meshPort = meshPort;
    ctx_.meshIsWellKnown = false;
    ctx_.phase = SessionPhase::Joining;
    join_.active = true;
    join_.instance = instance;
    join_.password = std::move(password);
    join_.deadlineMs = deadlineMs;
    StartDialing(join_.dial, host, Role::JoinControl);
}

void SessionJoin::StartDialing(Dialer& d, const Endpoint& at, Role role) {
    d = Dialer{};
    d.at = at;
    d.attempts.insert(ctx_.Dial(at, role));
}

void SessionJoin::AskAgain(std::uint64_t nowMs) {
    if (nowMs < enum_.nextAskMs) return;
    const bool first = enum_.nextAskMs == 0;
    enum_.nextAskMs = nowMs + kEnumAskAgainMs;
    if (first) return;
    for (LinkId link : enum_.dial.attempts) {
        auto it = ctx_.links.find(link);
        if (it != ctx_.links.end() && it->second.up)
            ctx_.SendTo(link, wire::EnumRequest{enum_.application}, false);
    }
}

void SessionJoin::Redial(Dialer& d, Role role, std::uint64_t nowMs) {
    if (d.up != 0) return;
    if (d.nextDialMs == 0) d.nextDialMs = nowMs + kRedialMs;
    if (nowMs < d.nextDialMs || d.attempts.size() >= kMaxDials) return;
    d.nextDialMs = nowMs + kRedialMs;
    d.attempts.insert(ctx_.Dial(d.at, role));
}

// The first attempt up is the link; the others go.
bool SessionJoin::TakeDialedLink(Dialer& d, LinkId link) {
    if (!d.attempts.contains(link) || d.up != 0) {
        d.attempts.erase(link);
        return false;
    }
    d.up = link;
    std::set<LinkId> others = std::move(d.attempts);
    d.attempts = {link};
    for (LinkId other : others)
        if (other != link) ctx_.CloseLink(other);
    return true;
}

void SessionJoin::StopDialing(Dialer& d) {
    std::set<LinkId> all = std::move(d.attempts);
    d = Dialer{};
    for (LinkId link : all) ctx_.CloseLink(link);
}

SessionJoin::Dialer* SessionJoin::DialerOf(Role role) {
    if (role == Role::Enum && enum_.active) return &enum_.dial;
    if (role == Role::JoinControl && join_.active && !join_.accepted) return &join_.dial;
    return nullptr;
}

// The first frame on a link we opened says what the link is for.
void SessionJoin::SendLinkOpening(LinkId link, const Link& l) {
    switch (l.role) {
        case Role::Enum:
            return ctx_.SendTo(link, wire::EnumRequest{enum_.application});
        case Role::JoinControl:
            return ctx_.SendTo(link, wire::JoinRequest{join_.instance, join_.password});
        case Role::MeshOut: {
            // RelayLinkTo is 0 for a member we link to directly, or do not know.
            const bool endsRelay = ctx_.mesh->RelayLinkTo(l.memberId) != 0;
            return ctx_.SendTo(link, wire::Hello{ctx_.selfId, ctx_.selfToken, ctx_.session.instance,
                                                 endsRelay, ctx_.players.OwnPlayers()});
        }
        case Role::Unknown:
        case Role::Member:
            return;
    }
}

void SessionJoin::OnJoinRefuse(const wire::JoinRefuse& f) {
    const HRESULT code = f.result;
    Fail(code < 0 ? code : DPERR_NOSESSIONS);
}

void SessionJoin::OnJoinAccept(LinkId link, Link& l, const wire::JoinAccept& f, std::uint64_t nowMs) {
    if (f.member == 0 || f.host == 0 || f.member == f.host) return Fail(DPERR_GENERIC);
    join_.accepted = true;
    ctx_.selfId = f.member;
    ctx_.selfToken = f.token;
    ctx_.hostId = f.host;
    ctx_.session = f.session;
    ctx_.host->SeeId(f.member);
    ctx_.host->SeeId(f.host);
    const Endpoint control = l.remote;
    bool keepControl = false;
    for (const wire::MemberInfo& m : f.members) {
        if (m.id == 0 || m.id == ctx_.selfId || join_.pending.contains(m.id)) continue;
        ctx_.host->SeeId(m.id);
        join_.pending.insert(m.id);
        if (m.id == ctx_.hostId && f.hostLink) {
            // The host admitted us on its mesh port: this link is our link to the host.
            keepControl = true;
            l.role = Role::MeshOut;
            l.memberId = m.id;
            continue;
        }
        const Endpoint at =
            m.id == ctx_.hostId || m.ip == 0 ? Endpoint{control.ip, m.port} : Endpoint{m.ip, m.port};
        join_.endpoints[m.id] = at;
        ctx_.Dial(at, Role::MeshOut, m.id);
    }
    if (!join_.pending.contains(ctx_.hostId)) return Fail(DPERR_GENERIC);
    join_.dial = Dialer{};
    join_.relayAfterMs = 0;
    (void)nowMs;
    if (keepControl) return SendLinkOpening(link, l);
    ctx_.CloseLink(link);
}

void SessionJoin::OnHelloAccept(LinkId link, Link& l, const wire::HelloAccept& f, std::uint64_t nowMs) {
    const std::uint32_t member = f.member;
    const bool joining = join_.active && join_.pending.contains(member);
    l.role = Role::Member;
    ctx_.mesh->AdoptMemberLink(member, link, l.remote, 0, f.endsRelay, nowMs);
    for (const wire::PlayerInfo& p : f.players) ctx_.host->AddRemotePlayer(member, p);
    FollowedUp(member);
    if (!joining) return;
    join_.pending.erase(member);
    CompleteJoinIfReady(nowMs);
}

// A dial that did not get through: the host link is needed for the join; any other member is
// reached through the host instead, or dialled again later.
void SessionJoin::MeshLinkLost(const Link& l) {
    if (join_.active && l.memberId == ctx_.hostId) return Fail(DPERR_SESSIONLOST);
    ctx_.mesh->DialFailed(l.memberId);
}

// The join is done once the host has taken our hello and the other members have answered, or
// a short while after the host's answer: a member that has not answered yet (it may never)
// follows later, so that one silent member cannot make every join fail.
void SessionJoin::CompleteJoinIfReady(std::uint64_t nowMs) {
    if (!join_.active || !join_.accepted || join_.pending.contains(ctx_.hostId)) return;
    if (!ctx_.mesh->IsMember(ctx_.hostId)) return Fail(DPERR_SESSIONLOST);
    if (join_.othersDueMs == 0) join_.othersDueMs = nowMs + kOthersAnswerMs;
    if (!join_.pending.empty() && nowMs < join_.othersDueMs) return;
    for (std::uint32_t id : join_.pending) {
        std::optional<Endpoint> mesh;
        if (auto at = join_.endpoints.find(id); at != join_.endpoints.end()) mesh = at->second;
        ctx_.mesh->AddUnanswered(id, mesh, nowMs);
        unanswered_.insert(id);
    }
    askUnansweredAtMs_ = join_.relayAfterMs;
    join_.active = false;
    join_.result = DP_OK;
    ctx_.phase = SessionPhase::Open;
}

void SessionJoin::Fail(HRESULT result) {
    ctx_.Reset();
    join_.result = result;
}

void SessionJoin::ExpireOperations(std::uint64_t nowMs) {
    if (enum_.active && nowMs >= enum_.deadlineMs) {
        StopDialing(enum_.dial);
        enum_.active = false;
    }
    // Once the host has answered, only the wait for the others is left.
    if (join_.active && join_.othersDueMs == 0 && nowMs >= join_.deadlineMs) Fail(DPERR_TIMEOUT);
    if (join_.active && join_.othersDueMs != 0) CompleteJoinIfReady(nowMs);
    if (enum_.active) {
        Redial(enum_.dial, Role::Enum, nowMs);
        AskAgain(nowMs);
    }
    if (join_.active && !join_.accepted) Redial(join_.dial, Role::JoinControl, nowMs);
}

void SessionJoin::ExpireParked(std::uint64_t nowMs) {
    for (auto it = parked_.begin(); it != parked_.end();) {
        const LinkId link = it->first;
        const bool expired = nowMs >= it->second.expiresMs;
        ++it;
        if (expired) ctx_.CloseLink(link);
    }
}

void SessionJoin::StopEnum() {
    if (!enum_.active) return;
    StopDialing(enum_.dial);
    enum_.active = false;
}

bool SessionJoin::Busy() const {
    return enum_.active || join_.active || !parked_.empty() || !unanswered_.empty();
}

bool SessionJoin::TakeDialedLink(LinkRole role, LinkId link) {
    Dialer* d = DialerOf(role);
    return d != nullptr && TakeDialedLink(*d, link);
}

// Dialling goes on until the operation's deadline.
void SessionJoin::DialLost(LinkRole role, LinkId link) {
    if (Dialer* d = DialerOf(role)) {
        d->attempts.erase(link);
        if (d->up == link) d->up = 0;
    }
}

void SessionJoin::MemberRemoved(std::uint32_t member, std::uint64_t nowMs) {
    if (join_.active && join_.pending.erase(member) > 0) CompleteJoinIfReady(nowMs);
}

void SessionJoin::Park(LinkId link, const wire::Hello& hello, std::uint64_t nowMs) {
    parked_[link] = Parked{hello, nowMs + ctx_.config.joinTimeoutMs};
}

std::optional<std::pair<LinkId, wire::Hello>> SessionJoin::TakeParkedHello(std::uint32_t member,
                                                                           std::uint64_t token) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->second.hello.member == member && it->second.hello.token == token &&
            it->second.hello.instance == ctx_.session.instance) {
            std::pair<LinkId, wire::Hello> parked{it->first, it->second.hello};
            parked_.erase(it);
            return parked;
        }
    }
    return std::nullopt;
}

void SessionJoin::Clear() {
    parked_.clear();
    unanswered_.clear();
    askUnansweredAtMs_ = 0;
    join_ = JoinOp{};
}

void SessionJoin::OnRelayedHelloAccept(std::uint32_t from, const wire::HelloAccept& accept,
                                       std::uint64_t nowMs, std::uint32_t via) {
    const bool joining = join_.active && join_.pending.contains(from);
    if (!joining && !unanswered_.contains(from)) return;
    std::optional<Endpoint> mesh;
    if (join_.endpoints.contains(from)) mesh = join_.endpoints[from];
    ctx_.mesh->NoteReached(from, mesh);
    if (via != 0) ctx_.mesh->LearnRoute(from, via, nowMs);
    for (const wire::PlayerInfo& p : accept.players) ctx_.host->AddRemotePlayer(from, p);
    ctx_.LogMember(from, "reached through the host's relay");
    FollowedUp(from);
    if (!joining) return;
    join_.pending.erase(from);
    CompleteJoinIfReady(nowMs);
}

// A member that answered only after our join completed: our players made meanwhile may have
// been announced to it before it knew us (it drops such notices), so it hears of them again.
void SessionJoin::FollowedUp(std::uint32_t member) {
    if (unanswered_.erase(member) == 0) return;
    for (const wire::PlayerInfo& p : ctx_.players.OwnPlayers())
        ctx_.mesh->SendToMember(member, wire::Encode(wire::PlayerAdded{p}), true);
}

void SessionJoin::TendRelayHellos(std::uint64_t nowMs) {
    if (join_.active && join_.accepted && join_.relayAfterMs == 0) join_.relayAfterMs = nowMs + kDirectLinkMs;
    AskThroughRelay(nowMs);
}

// A joiner that has not reached a member directly within the bound says hello through the host,
// and again each bound while no answer has come: a member admitted with us may not have reached
// the host yet, which then has nobody to pass the hello to.
// After the join, members that have not answered are asked on in the same way.
void SessionJoin::AskThroughRelay(std::uint64_t nowMs) {
    if (join_.active && join_.accepted) {
        if (nowMs < join_.relayAfterMs) return;
        join_.relayAfterMs = nowMs + kDirectLinkMs;
        for (std::uint32_t member : join_.pending)
            if (member != ctx_.hostId) ctx_.mesh->HelloThroughRelays(member);
        return;
    }
    if (ctx_.phase != SessionPhase::Open || unanswered_.empty() || nowMs < askUnansweredAtMs_) return;
    askUnansweredAtMs_ = nowMs + kDirectLinkMs;
    for (std::uint32_t member : unanswered_) {
        if (ctx_.mesh->IsUnlinked(member)) ctx_.mesh->HelloThroughRelays(member);
    }
}

}  // namespace dplay
