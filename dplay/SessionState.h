// The protocol state of one session object: members, players, the host role, joins, the message
// queue. It owns no socket: it reacts to link events and frames and asks its LinkActions to
// connect, send and close. Callers serialise access (the engine holds one mutex around it).
// One class in five files: this one (links, frames, players, messages), SessionJoin.cpp
// (enumeration and joining), SessionHost.cpp (admitting members, the host role, migration),
// SessionMesh.cpp (the links between members, their repair and the relay through the host),
// SessionRelay.cpp (the relay through another member where the host's cannot serve) and
// SessionView.cpp (what the links look like to the room's player list).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DPlay.h"
#include "MessageQueue.h"
#include "PlayerLinks.h"
#include "SessionConfig.h"
#include "Wire.h"

namespace dplay {

using LinkId = std::uint32_t;

// std::visit with one lambda per frame type.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Who may send a frame, and in which phase (SessionState.cpp, the guard table).
enum class FrameSender : std::uint8_t;
enum class FrameWhen : std::uint8_t;

struct Endpoint {
    std::uint32_t ip = 0;  // host byte order
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

class LinkActions {
public:
    virtual ~LinkActions() = default;
    // A new outgoing link; its OnLinkUp or OnLinkDown follows later.
    virtual LinkId Connect(const Endpoint& to) = 0;
    virtual void Send(LinkId link, bool reliable, std::vector<std::uint8_t> frame) = 0;
    virtual void Close(LinkId link) = 0;
    // A datagram from the session socket that opens this side's router for the address.
    virtual void Punch(const Endpoint& to) = 0;
};

struct PlayerSnapshot {
    DPID id = 0;
    bool local = false;
    std::optional<std::string> shortName;
    std::optional<std::string> longName;
};

class SessionState {
public:
    enum class Phase { Idle, Joining, Open, Lost };
    // Why an open session was lost (Phase::Lost).
    enum class LostCause { None, Other, NoPathToHost };

    SessionState(LinkActions& actions, SessionConfig config);

    // Transport input.
    void OnLinkUp(LinkId link, Endpoint remote, bool onListener, std::uint64_t nowMs);
    void OnLinkDown(LinkId link);
    void OnFrame(LinkId link, const std::uint8_t* data, std::size_t size, std::uint64_t nowMs);
    void OnLinkRtt(LinkId link, std::uint32_t rttMs);
    // When the transport last heard anything from the link's far end (its keep-alives too).
    void OnLinkHeard(LinkId link, std::uint64_t heardAtMs);
    void OnTick(std::uint64_t nowMs);
    // Whether OnTick has nothing to do until the transport reports something: no operation under
    // way, nobody being dialled, punched, relayed to, held or waited for. The network thread then
    // sleeps until the transport's own next timer.
    bool Settled() const;

    // Enumeration at one address.
    void StartEnum(Endpoint at, GUID application, std::uint64_t deadlineMs);
    bool EnumDone() const { return !enum_.active; }
    std::vector<wire::SessionInfo> TakeEnumResults();

    // Hosting: the mesh port is where this object's links live (the well-known port here).
    void Create(const wire::SessionInfo& session, std::uint16_t meshPort);
    void StartJoin(Endpoint host, GUID instance, std::optional<std::string> password, std::uint16_t meshPort,
                   std::uint64_t deadlineMs);
    std::optional<HRESULT> JoinResult() const { return join_.result; }

    // Player and group ids come from the host; a request completes at once on the host.
    std::uint32_t BeginIdRequest(std::uint64_t deadlineMs);
    std::optional<HRESULT> IdResult(std::uint32_t request, DPID* id);
    void AddLocalPlayer(DPID id, std::optional<std::string> shortName, std::optional<std::string> longName,
                        const AutoResetEvent* event);
    HRESULT DestroyLocalPlayer(DPID id);

    HRESULT Send(DPID from, DPID to, DWORD flags, const void* data, DWORD size);
    HRESULT Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size);
    std::vector<PlayerSnapshot> Players() const;
    std::uint32_t LatencyMs() const;
    // Each player with the way to its member (SessionView.cpp): reads what the links already
    // know, sends nothing.
    std::vector<PlayerLink> PlayerLinks(std::uint64_t nowMs) const;
    // Whether the player belongs to the session's present host (a message's sender, say).
    bool IsHostPlayer(DPID player) const;

    // Leaves the session: the local players are destroyed and every link closed.
    void Close();

    Phase phase() const { return phase_; }
    LostCause lostCause() const { return lostCause_; }
    bool IsHost() const { return phase_ == Phase::Open && hostId_ == selfId_; }
    std::uint32_t selfId() const { return selfId_; }
    std::uint32_t hostId() const { return hostId_; }
    // Where this member's links reach the session's host, as the host introduced it (its
    // address as seen from the host before it, for a member that took the role over); none on
    // the host itself or while no host is known.
    std::optional<Endpoint> HostEndpoint() const;
    // A host whose mesh links are not on the well-known port needs a listener there.
    bool WantsListener() const { return IsHost() && !meshIsWellKnown_; }
    const wire::SessionInfo& session() const { return session_; }
    std::vector<AutoResetEvent> TakeSignals();

    // Reaching members through the relay server of last resort (SessionTurn.cpp). Our own
    // relayed address, once our allocation is up: the host passes it on to every member.
    void SetRelayedAddress(const Endpoint& relayed);
    // The addresses our allocation lets in: every member's and newcomer's, as the host saw it.
    std::vector<Endpoint> RelayPeers() const;
    // Where our allocation reaches each of those addresses (its local stand-in), by address.
    void SetRelayRoutes(std::vector<std::pair<Endpoint, Endpoint>> routes);
    // The member's relayed address as its own announcement through the host named it.
    std::optional<Endpoint> RelayedAddressOf(std::uint32_t member) const;

    static constexpr std::uint32_t kMaxMessageSize = 65000;

private:
    enum class Role { Unknown, Enum, JoinControl, MeshOut, Member };
    struct Link {
        Endpoint remote;
        bool up = false;
        bool onListener = false;
        std::uint64_t since = 0;
        Role role = Role::Unknown;
        std::uint32_t memberId = 0;  // MeshOut: the member expected; Member: the member
        std::uint32_t rttMs = 0;
        bool hasRtt = false;
        bool joinAnswered = false;  // one join request per link
        std::uint64_t heardAtMs = 0;
    };
    struct Member {
        Endpoint mesh;
        LinkId link = 0;  // 0: no direct link; its traffic goes through the host
        std::uint64_t sinceMs = 0;
        std::uint64_t token = 0;  // its join token, which its hello on a new link must carry
        std::uint64_t unlinkedSinceMs = 0;
        std::uint64_t nextTryMs = 0;
        LinkId dialing = 0;
        std::uint64_t dialedAtMs = 0;
        // After a relay, frames on the new direct link wait for the relay's last frame.
        bool awaitingRelayEnd = false;
        std::uint64_t awaitingSinceMs = 0;
        std::vector<wire::Frame> held;
        // Without a direct link and without the host's relay: the member that passes our frames
        // on to this one, when this one's frames last came through it, and our probes of it.
        std::uint32_t via = 0;
        std::uint64_t viaHeardMs = 0;
        std::uint32_t probeVia = 0;
        std::uint64_t nextProbeMs = 0;
        // Guaranteed frames sent while there was no way at all; they go first once there is.
        std::deque<std::vector<std::uint8_t>> waiting;
    };
    struct Player {
        std::uint32_t owner = 0;
        bool local = false;
        std::optional<std::string> shortName;
        std::optional<std::string> longName;
        std::optional<AutoResetEvent> event;
    };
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
    struct Parked {
        wire::Hello hello;
        std::uint64_t expiresMs = 0;
    };
    // An address dialled again and again until one link is up: a lost handshake costs one
    // redial interval, not the transport's back-off.
    struct Dialer {
        Endpoint at;
        std::set<LinkId> attempts;
        LinkId up = 0;
        std::uint64_t nextDialMs = 0;  // 0: set at the next tick
    };
    struct EarlyData {
        wire::Data frame;
        std::uint64_t expiresMs = 0;
    };
    struct IdRequest {
        std::uint64_t deadlineMs = 0;
        std::optional<HRESULT> result;
        DPID id = 0;
    };

    using Frame = wire::Frame;

    // Frames: Handle refuses what the link's role may not send (the guard table), Take hands the
    // rest to one function per type.
    void Handle(LinkId link, Link& l, const Frame& f, std::uint64_t nowMs);
    const char* Refusal(LinkId link, const Link& l, FrameSender from, FrameWhen when) const;
    void Take(LinkId link, Link& l, const Frame& f, std::uint64_t nowMs, bool fromHost);
    void OnEnumRequest(LinkId link, const wire::EnumRequest& f);
    void OnEnumReply(LinkId link, const wire::EnumReply& f);
    void OnJoinRequest(LinkId link, Link& l, const wire::JoinRequest& f, std::uint64_t nowMs);
    void OnJoinAccept(LinkId link, Link& l, const wire::JoinAccept& f, std::uint64_t nowMs);
    void OnJoinRefuse(const wire::JoinRefuse& f);
    void OnMemberAdded(const wire::MemberAdded& f, std::uint64_t nowMs);
    void OnHello(LinkId link, const wire::Hello& f, std::uint64_t nowMs);
    void OnHelloAccept(LinkId link, Link& l, const wire::HelloAccept& f, std::uint64_t nowMs);
    void OnMemberRemoved(const wire::MemberRemoved& f, std::uint64_t nowMs);
    void KeepClaimantNews(const Link& l, std::uint32_t member, const Frame& f, std::uint64_t nowMs);
    void OnRelay(LinkId link, const Link& l, const wire::Relay& f);
    void OnRelayed(const Link& l, const wire::Relayed& f, std::uint64_t nowMs);
    void OnMemberRelayed(std::uint32_t from, std::uint32_t via, const Frame& inner, std::uint64_t nowMs);
    // via: the member that passed it on (0: the host); it becomes our way to the sender.
    void OnRelayedHello(std::uint32_t from, const wire::Hello& hello, std::uint64_t nowMs,
                        std::uint32_t via = 0);
    void OnRelayedHelloAccept(std::uint32_t from, const wire::HelloAccept& accept, std::uint64_t nowMs,
                              std::uint32_t via = 0);
    void OnHostQuery(LinkId link, const wire::HostQuery& f, std::uint64_t nowMs);
    void OnHostHeard(const Link& l, const wire::HostHeard& f);
    // Why the frame was not taken; nullptr when it was.
    const char* OnRelayAddress(const Link& l, const wire::RelayAddress& f);
    void OnIdRequest(LinkId link, const Link& l, const wire::IdRequest& f);
    void OnIdGrant(const wire::IdGrant& f);
    void OnPlayerAdded(const Link& l, const wire::PlayerAdded& f);
    void OnPlayerRemoved(const Link& l, const wire::PlayerRemoved& f);
    void OnHostChanged(std::uint32_t member);
    void OnData(const Link& l, const wire::Data& f, std::uint64_t nowMs);
    void DeliverData(const wire::Data& f);

    // The session log (SessionConfig::log): nothing is built while there is no sink.
    void Log(const std::string& line) const;
    std::string Describe(LinkId link, const Link& l) const;
    void LogFrame(LinkId link, const Link& l, const Frame& f, const char* what, const char* reason) const;
    void LogUndecodable(LinkId link, const Link& l, const std::uint8_t* data, std::size_t size) const;
    void LogLink(LinkId link, const Link& l, const char* change) const;
    void LogMember(std::uint32_t member, const char* change) const;
    void DeliverEarlyData(std::uint32_t owner, DPID player);

    bool IsEnumLink(LinkId link) const { return enum_.active && enum_.dial.attempts.contains(link); }
    bool IsJoinControl(LinkId link) const {
        return join_.active && !join_.accepted && join_.dial.attempts.contains(link);
    }
    bool InSession() const { return phase_ == Phase::Open || phase_ == Phase::Joining; }

    // Joining (SessionJoin.cpp).
    LinkId Dial(const Endpoint& at, Role role, std::uint32_t member = 0);
    void StartDialing(Dialer& d, const Endpoint& at, Role role);
    void Redial(Dialer& d, Role role, std::uint64_t nowMs);
    void AskAgain(std::uint64_t nowMs);
    bool TakeDialedLink(Dialer& d, LinkId link);
    void StopDialing(Dialer& d);
    Dialer* DialerOf(Role role);
    void SendLinkOpening(LinkId link, const Link& l);
    void MeshLinkLost(const Link& l);
    void AcceptHello(LinkId link, const wire::Hello& hello, const Endpoint& mesh, std::uint64_t token,
                     std::uint64_t nowMs);
    void FailJoin(HRESULT result);
    void CompleteJoinIfReady(std::uint64_t nowMs);
    void ExpireOperations(std::uint64_t nowMs);

    // The host role (SessionHost.cpp).
    std::optional<HRESULT> JoinRefusal(const wire::JoinRequest& request, std::uint64_t nowMs) const;
    std::vector<wire::MemberInfo> MembersFor(const Endpoint& joiner) const;
    void IntroduceLate(std::uint32_t member, const std::set<std::uint32_t>& told);
    void ForgetAnnounced(std::uint32_t member, std::uint64_t nowMs);
    void IntroduceToOlder(std::uint32_t member, const Announcement& a);
    void AdmitWaitingJoin(std::uint32_t ip, std::uint64_t nowMs);
    std::size_t ExpectedPlayers(std::uint64_t nowMs) const;
    void MemberLost(std::uint32_t member, LinkId link);
    void HostLost();
    void EndSession(LostCause cause = LostCause::Other);
    void BecomeHost();
    void StartClaim(std::uint32_t lostHost);
    void TendClaim(std::uint64_t nowMs);
    bool ClaimAgreed() const;
    void ResendIdRequests();
    void FollowHost(std::uint32_t member);
    std::uint64_t Rank(std::uint32_t member) const;

    // The mesh (SessionMesh.cpp).
    bool AdoptMemberLink(std::uint32_t member, LinkId link, const Endpoint& mesh, std::uint64_t token,
                         bool theyEndRelay, std::uint64_t nowMs);
    void LoseMemberLink(Member& m);
    void SendToMember(std::uint32_t member, const std::vector<std::uint8_t>& frame, bool reliable);
    bool SendRelayed(std::uint32_t to, const Frame& f);
    bool CanRelayTo(std::uint32_t member) const;
    LinkId HostLink() const;
    bool HoldForRelayEnd(LinkId link, const Link& l, const Frame& f);
    void ReleaseHeld(std::uint32_t member, std::uint64_t nowMs);
    void TendMesh(std::uint64_t nowMs);
    void AskThroughRelay(std::uint64_t nowMs);
    void FollowedUp(std::uint32_t member);
    void DropMember(std::uint32_t member);

    // The relay through another member (SessionRelay.cpp).
    LinkId RelayLinkTo(std::uint32_t member) const;
    bool HasMemberRoute(const Member& m) const;
    bool ProbesRoutes() const;
    void TendRoute(std::uint32_t member, Member& m, std::uint64_t nowMs);
    void PassOn(std::uint32_t from, const wire::Relay& relay);
    void LearnRoute(std::uint32_t from, std::uint32_t via, std::uint64_t nowMs);
    void FlushWaiting(std::uint32_t member);
    void HelloThroughRelays(std::uint32_t member);
    // Whether a link of ours heard the member lately (a host question's answer).
    bool Hears(std::uint32_t member, std::uint64_t nowMs) const;
    wire::IdGrant GrantId(std::uint32_t member, std::uint32_t request);

    // The relay server (SessionTurn.cpp).
    void TellRelayAddresses(std::uint32_t newcomer);
    // A dial to a member we have no link to: directly, and every other time through a relay.
    Endpoint DialTarget(std::uint32_t member, const Member& m);
    void PunchRelayed(std::uint32_t member, std::uint64_t nowMs);

    void Reset();
    void CloseLink(LinkId link);
    void CloseAllLinks();
    void SendTo(LinkId link, const Frame& f, bool reliable = true);
    void SendToMembers(const Frame& f);
    bool AddRemotePlayer(std::uint32_t owner, const wire::PlayerInfo& p);
    bool HostAdmitsPlayer(std::uint32_t owner, DPID id) const;
    void RemovePlayer(DPID id);
    void RemovePlayersOf(std::uint32_t member);
    void QueueCreate(DPID id, const Player& p);
    void QueueDestroy(DPID id, const Player& p);
    void QueueSystem(DWORD type);
    void QueueToLocals(DPID except, const QueuedMessage& m);
    void QueueTo(DPID to, QueuedMessage m);
    std::vector<wire::PlayerInfo> OwnPlayers() const;
    DPID AllocateId();
    void SeeId(std::uint32_t id);
    std::uint64_t NewToken();

    LinkActions& actions_;
    SessionConfig config_;
    Phase phase_ = Phase::Idle;
    LostCause lostCause_ = LostCause::None;
    wire::SessionInfo session_;
    std::uint32_t selfId_ = 0;
    std::uint64_t selfToken_ = 0;
    std::uint32_t hostId_ = 0;
    std::uint16_t meshPort_ = 0;
    bool meshIsWellKnown_ = false;
    DPID nextId_ = 1;
    DPID maxIdSeen_ = 0;
    // On the host: the ids it granted members and to whom; a member's player needs one of them,
    // or an id below firstGrantedId_ (granted by an earlier host).
    std::map<DPID, std::uint32_t> granted_;
    DPID firstGrantedId_ = 1;
    std::map<LinkId, Link> links_;
    std::map<std::uint32_t, Member> members_;
    std::map<DPID, Player> players_;
    std::set<DPID> localGroups_;
    std::map<std::uint32_t, Announcement> announced_;
    std::map<LinkId, Parked> parked_;
    // On the host: join requests from an address that has a newcomer admitted whose hello has
    // not come yet; each address holds one place at a time.
    std::map<LinkId, wire::JoinRequest> waitingJoins_;
    // Members named at our join that have not answered our hello yet: the join completed
    // without them, and we go on saying hello, directly and through the host.
    std::set<std::uint32_t> unanswered_;
    std::uint64_t askUnansweredAtMs_ = 0;
    std::uint64_t lastNowMs_ = 0;                               // the latest time the transport gave us
    std::map<std::uint32_t, std::deque<EarlyData>> earlyData_;  // by member
    std::map<std::uint32_t, IdRequest> idRequests_;
    std::uint32_t nextIdRequest_ = 1;
    MessageQueue messages_;
    std::vector<AutoResetEvent> signals_;
    std::mt19937_64 random_;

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
        std::vector<std::pair<Frame, std::uint64_t>> frames;  // with the time each came
    } claimantNews_;

    struct TurnPaths {
        std::optional<Endpoint> own;
        // By member, from its announcement: the address, and what may still be sent towards it
        // while the member is not linked (a member could name anyone's address).
        struct Relayed {
            Endpoint at;
            int dialsLeft = 0;
            int punchesLeft = 0;
            std::uint64_t nextPunchMs = 0;
        };
        std::map<std::uint32_t, Relayed> relayed;
        std::vector<std::pair<Endpoint, Endpoint>> routes;  // a member's address, our stand-in for it
        std::set<std::uint32_t> viaRelayNext;               // the next dial to it goes through a relay
    } turn_;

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
};

}  // namespace dplay
