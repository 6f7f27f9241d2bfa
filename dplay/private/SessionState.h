// The protocol state of one session object: members, players, the host role, joins, the message
// queue. It owns no socket: it reacts to link events and frames and asks its LinkActions to
// connect, send and close. Callers serialise access (the engine holds one mutex around it).
// It composes the parts that own each operation's state (SessionContext.h: what they share):
// SessionJoin (SessionJoin.h: enumeration and joining), SessionHost (SessionHost.h: admitting
// members, the host role, migration), SessionMesh (SessionMesh.h: the links between members,
// their repair and the relays) and SessionTurn (SessionTurn.h: the relay server's addresses).
// This class takes the transport's input, refuses frames by the guard table and hands each
// type to its part (SessionState.cpp); SessionView.cpp reads the links for the player list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DPlay.h"
#include "PlayerLinks.h"
#include "SessionConfig.h"
#include "SessionContext.h"
#include "SessionHost.h"
#include "SessionJoin.h"
#include "SessionMesh.h"
#include "SessionTurn.h"
#include "Wire.h"

namespace dplay {

// Who may send a frame, and in which phase (SessionState.cpp, the guard table).
enum class FrameSender : std::uint8_t;
enum class FrameWhen : std::uint8_t;

struct PlayerSnapshot {
    DPID id = 0;
    bool local = false;
    std::optional<std::string> shortName;
    std::optional<std::string> longName;
};

class SessionState {
public:
    using Phase = SessionPhase;
    using LostCause = SessionLostCause;

    SessionState(LinkActions& actions, SessionConfig config);
    // The parts hold on to the context: the state stays where it was made.
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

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
    bool EnumDone() const { return join_.EnumDone(); }
    std::vector<wire::SessionInfo> TakeEnumResults();

    // Hosting: the mesh port is where this object's links live (the well-known port here).
    void Create(const wire::SessionInfo& session, std::uint16_t meshPort);
    void StartJoin(Endpoint host, GUID instance, std::optional<std::string> password, std::uint16_t meshPort,
                   std::uint64_t deadlineMs);
    std::optional<HRESULT> JoinResult() const { return join_.JoinResult(); }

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

    Phase phase() const { return ctx_.phase; }
    LostCause lostCause() const { return host_.lostCause(); }
    bool IsHost() const { return ctx_.IsHost(); }
    std::uint32_t selfId() const { return ctx_.selfId; }
    std::uint32_t hostId() const { return ctx_.hostId; }
    // Where this member's links reach the session's host, as the host introduced it (its
    // address as seen from the host before it, for a member that took the role over); none on
    // the host itself or while no host is known.
    std::optional<Endpoint> HostEndpoint() const;
    // A host whose mesh links are not on the well-known port needs a listener there.
    bool WantsListener() const { return IsHost() && !ctx_.meshIsWellKnown; }
    const wire::SessionInfo& session() const { return ctx_.session; }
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
    using Role = LinkRole;
    using Frame = wire::Frame;

    // Frames: Handle refuses what the link's role may not send (the guard table), Take hands the
    // rest to the part that owns the frame's operation.
    void Handle(LinkId link, Link& l, const Frame& f, std::uint64_t nowMs);
    const char* Refusal(LinkId link, const Link& l, FrameSender from, FrameWhen when) const;
    void Take(LinkId link, Link& l, const Frame& f, std::uint64_t nowMs, bool fromHost);

    SessionContext ctx_;
    SessionJoin join_;
    SessionHost host_;
    SessionMesh mesh_;
    SessionTurn turn_;
};

}  // namespace dplay
