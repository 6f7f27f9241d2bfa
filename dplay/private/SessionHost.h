// Membership and the host role: the host's answers to enumeration and joins, the newcomers it
// has announced and the join requests waiting for them, the ids it hands out, every member's
// acceptance of newcomers' links, the loss of members and of the host, and the claim of the
// role after the host's loss.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "SessionContext.h"

namespace dplay {

class SessionHost {
public:
    // A newcomer the host admitted (on the host), or the host's news of one (on a member).
    struct Announcement {
        std::uint64_t token = 0;
        Endpoint mesh;
        std::uint64_t expiresMs = 0;
        std::uint64_t nextPunchMs = 0;
        // On the host: the members named in the newcomer's acceptance, and the link its hello
        // will come over (0: it dials the mesh port afresh).
        std::set<std::uint32_t> told;
        LinkId link = 0;
    };

    explicit SessionHost(SessionContext& ctx);

    void Create(const wire::SessionInfo& session, std::uint16_t meshPort);

    // Player and group ids come from the host; a request completes at once on the host.
    std::uint32_t BeginIdRequest(std::uint64_t deadlineMs);
    std::optional<HRESULT> IdResult(std::uint32_t request, DPID* id);
    void FailIdRequests(HRESULT result);
    void ResendIdRequests();
    wire::IdGrant GrantId(std::uint32_t member, std::uint32_t request);
    // A member's player, taken only where the host admits it (SessionHost.cpp).
    bool AddRemotePlayer(std::uint32_t owner, const wire::PlayerInfo& p);

    void OnEnumRequest(LinkId link, const wire::EnumRequest& f);
    void OnJoinRequest(LinkId link, Link& l, const wire::JoinRequest& f, std::uint64_t nowMs);
    void OnMemberAdded(const wire::MemberAdded& f, std::uint64_t nowMs);
    void OnMemberRemoved(const wire::MemberRemoved& f, std::uint64_t nowMs);
    void KeepClaimantNews(const Link& l, std::uint32_t member, const wire::Frame& f, std::uint64_t nowMs);
    void OnHello(LinkId link, const wire::Hello& f, std::uint64_t nowMs);
    void OnIdRequest(LinkId link, const Link& l, const wire::IdRequest& f);
    void OnIdGrant(const wire::IdGrant& f);
    void OnHostChanged(std::uint32_t member);
    void OnHostQuery(LinkId link, const wire::HostQuery& f, std::uint64_t nowMs);
    void OnHostHeard(const Link& l, const wire::HostHeard& f);
    // Whether a link of ours heard the member lately (a host question's answer).
    bool Hears(std::uint32_t member, std::uint64_t nowMs) const;
    // Every id heard of: a new host's first ids lie well above them.
    void SeeId(std::uint32_t id) { maxIdSeen_ = std::max(maxIdSeen_, id); }

    void MemberLost(std::uint32_t member, LinkId link);
    // A newcomer admitted on this link went before its hello came.
    void NewcomerLinkLost(LinkId link);
    void EndSession(SessionLostCause cause = SessionLostCause::Other);
    SessionLostCause lostCause() const { return lostCause_; }
    std::optional<Endpoint> HostEndpoint() const;

    const Announcement* FindAnnouncement(std::uint32_t member) const;
    bool IsAnnounced(std::uint32_t member) const { return announced_.contains(member); }
    void EraseAnnouncement(std::uint32_t member) { announced_.erase(member); }
    const std::map<std::uint32_t, Announcement>& announced() const { return announced_; }
    // A datagram towards each newcomer every interval, so that its dial gets through our router.
    void PunchAnnounced(std::uint64_t nowMs, std::uint64_t intervalMs);

    void ExpireIdRequests(std::uint64_t nowMs);
    void ExpireAnnouncements(std::uint64_t nowMs);
    void TendClaim(std::uint64_t nowMs);
    void ForgetLink(LinkId link) { waitingJoins_.erase(link); }
    // Whether a claim, an announcement, a waiting join or an id request is under way.
    bool Busy() const;
    void Clear();

private:
    struct IdRequest {
        std::uint64_t deadlineMs = 0;
        std::optional<HRESULT> result;
        DPID id = 0;
    };

    std::optional<HRESULT> JoinRefusal(const wire::JoinRequest& request, std::uint64_t nowMs) const;
    std::vector<wire::MemberInfo> MembersFor(const Endpoint& joiner) const;
    void IntroduceLate(std::uint32_t member, const std::set<std::uint32_t>& told);
    void ForgetAnnounced(std::uint32_t member, std::uint64_t nowMs);
    void IntroduceToOlder(std::uint32_t member, const Announcement& a);
    void AdmitWaitingJoin(std::uint32_t ip, std::uint64_t nowMs);
    std::size_t ExpectedPlayers(std::uint64_t nowMs) const;
    void AcceptHello(LinkId link, const wire::Hello& hello, const Endpoint& mesh, std::uint64_t token,
                     std::uint64_t nowMs);
    bool HostAdmitsPlayer(std::uint32_t owner, DPID id) const;
    void HostLost();
    void BecomeHost();
    void StartClaim(std::uint32_t lostHost);
    bool ClaimAgreed() const;
    void FollowHost(std::uint32_t member);
    DPID AllocateId();
    std::uint64_t NewToken() { return random_() | 1; }
    // The successor of a lost host is the member with the oldest player.
    std::uint64_t Rank(std::uint32_t member) const;

    SessionContext& ctx_;
    SessionLostCause lostCause_ = SessionLostCause::None;
    std::mt19937_64 random_;  // join tokens
    DPID nextId_ = 1;
    DPID maxIdSeen_ = 0;
    // On the host: the ids it granted members and to whom; a member's player needs one of them,
    // or an id below firstGrantedId_ (granted by an earlier host).
    std::map<DPID, std::uint32_t> granted_;
    DPID firstGrantedId_ = 1;
    std::set<DPID> localGroups_;
    std::map<std::uint32_t, IdRequest> idRequests_;
    std::uint32_t nextIdRequest_ = 1;
    std::map<std::uint32_t, Announcement> announced_;
    // On the host: join requests from an address that has a newcomer admitted whose hello has
    // not come yet; each address holds one place at a time.
    std::map<LinkId, wire::JoinRequest> waitingJoins_;

    // The successor of a lost host first asks the members it links to whether they still hear
    // that host: a member cut off from the host alone must not make itself a second host.
    struct ClaimOp {
        bool active = false;
        std::uint32_t lostHost = 0;
        std::uint64_t startedMs = 0;  // 0: set at the next tick
        std::uint64_t nextAskMs = 0;
        std::set<std::uint32_t> hear;     // members that still hear the lost host
        std::set<std::uint32_t> notHear;  // members that do not
    } claim_;

    // A member whose claim to the host role we hold off (the host we follow outranks it, and we
    // have not missed that host yet): its news of members waits until we follow it, as it is
    // then the news of our host.
    struct ClaimantNews {
        std::uint32_t claimant = 0;
        std::vector<std::pair<wire::Frame, std::uint64_t>> frames;  // with the time each came
    } claimantNews_;
};

}  // namespace dplay
