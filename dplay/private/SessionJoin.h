// The joining side of a session: enumeration at one address, the join request and its dialler,
// the links to every member the host names, hellos parked until the host's news of their
// member comes, and the members that have not answered our hello yet.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SessionContext.h"

namespace dplay {

class SessionJoin {
public:
    explicit SessionJoin(SessionContext& ctx) : ctx_(ctx) {}

    void StartEnum(Endpoint at, GUID application, std::uint64_t deadlineMs);
    bool EnumDone() const { return !enum_.active; }
    std::vector<wire::SessionInfo> TakeEnumResults();
    void StopEnum();
    void StartJoin(Endpoint host, GUID instance, std::optional<std::string> password, std::uint16_t meshPort,
                   std::uint64_t deadlineMs);
    std::optional<HRESULT> JoinResult() const { return join_.result; }
    // The join ends with this result and the session's state is reset.
    void Fail(HRESULT result);

    bool Active() const { return join_.active; }
    // Joining, and the host has not answered yet.
    bool AwaitsAcceptance() const { return join_.active && !join_.accepted; }
    // Whether the member is one of those named at our join that have not answered yet.
    bool Pending(std::uint32_t member) const { return join_.active && join_.pending.contains(member); }
    bool Expects(std::uint32_t member) const { return join_.active && join_.accepted && Pending(member); }
    bool IsEnumLink(LinkId link) const { return enum_.active && enum_.dial.attempts.contains(link); }
    bool IsJoinControl(LinkId link) const {
        return join_.active && !join_.accepted && join_.dial.attempts.contains(link);
    }
    // Whether an enumeration, a join, a parked hello or an unanswered member is under way.
    bool Busy() const;

    // Links we dialled: one came up (false: it is not wanted, close it), or went down.
    bool TakeDialedLink(LinkRole role, LinkId link);
    void DialLost(LinkRole role, LinkId link);
    void SendLinkOpening(LinkId link, const Link& l);
    void MeshLinkLost(const Link& l);

    void OnEnumReply(LinkId link, const wire::EnumReply& f);
    void OnJoinAccept(LinkId link, Link& l, const wire::JoinAccept& f, std::uint64_t nowMs);
    void OnJoinRefuse(const wire::JoinRefuse& f);
    void OnHelloAccept(LinkId link, Link& l, const wire::HelloAccept& f, std::uint64_t nowMs);
    // via: the member that passed it on (0: the host); it becomes our way to the sender.
    void OnRelayedHelloAccept(std::uint32_t from, const wire::HelloAccept& accept, std::uint64_t nowMs,
                              std::uint32_t via = 0);
    // The host removed a member: the join waits for it no more.
    void MemberRemoved(std::uint32_t member, std::uint64_t nowMs);
    void ForgetMember(std::uint32_t member) { unanswered_.erase(member); }

    // A hello that came before the host's news of its member (or before our own acceptance).
    void Park(LinkId link, const wire::Hello& hello, std::uint64_t nowMs);
    std::optional<std::pair<LinkId, wire::Hello>> TakeParkedHello(std::uint32_t member, std::uint64_t token);
    void ForgetLink(LinkId link) { parked_.erase(link); }

    void ExpireOperations(std::uint64_t nowMs);
    void ExpireParked(std::uint64_t nowMs);
    // Hellos through the relay to members not reached directly, at the join and after it.
    void TendRelayHellos(std::uint64_t nowMs);
    void Clear();

private:
    using Role = LinkRole;

    // An address dialled again and again until one link is up: a lost handshake costs one
    // redial interval, not the transport's back-off.
    struct Dialer {
        Endpoint at;
        std::set<LinkId> attempts;
        LinkId up = 0;
        std::uint64_t nextDialMs = 0;  // 0: set at the next tick
    };
    struct Parked {
        wire::Hello hello;
        std::uint64_t expiresMs = 0;
    };

    void StartDialing(Dialer& d, const Endpoint& at, Role role);
    void Redial(Dialer& d, Role role, std::uint64_t nowMs);
    void AskAgain(std::uint64_t nowMs);
    bool TakeDialedLink(Dialer& d, LinkId link);
    void StopDialing(Dialer& d);
    Dialer* DialerOf(Role role);
    void CompleteJoinIfReady(std::uint64_t nowMs);
    void AskThroughRelay(std::uint64_t nowMs);
    void FollowedUp(std::uint32_t member);

    SessionContext& ctx_;

    struct EnumOp {
        bool active = false;
        Dialer dial;
        GUID application = GUID_NULL;
        std::uint64_t deadlineMs = 0;
        std::uint64_t nextAskMs = 0;
        std::vector<wire::SessionInfo> results;
    } enum_;

    struct JoinOp {
        bool active = false;
        Dialer dial;  // the join request's link to the host
        bool accepted = false;
        GUID instance = GUID_NULL;
        std::optional<std::string> password;
        std::uint64_t deadlineMs = 0;
        std::set<std::uint32_t> pending;
        std::map<std::uint32_t, Endpoint> endpoints;  // the members' mesh addresses
        std::uint64_t relayAfterMs = 0;
        // Once the host has answered, how long the other members' answers are waited for.
        std::uint64_t othersDueMs = 0;
        std::optional<HRESULT> result;
    } join_;

    std::map<LinkId, Parked> parked_;
    // Members named at our join that have not answered our hello yet: the join completed
    // without them, and we go on saying hello, directly and through the host.
    std::set<std::uint32_t> unanswered_;
    std::uint64_t askUnansweredAtMs_ = 0;
};

}  // namespace dplay
