// The mesh: the members and our links to them, their repair after a loss, and the relays for
// pairs without a direct link: through the host (SessionMesh.cpp) and, where the host cannot
// serve, through another member (SessionRelay.cpp). Membership is the host's: losing a link to
// another member never removes it; only the host's MemberRemoved does.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "SessionContext.h"

namespace dplay {

class SessionMesh {
public:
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
    using Members = std::map<std::uint32_t, Member>;

    explicit SessionMesh(SessionContext& ctx) : ctx_(ctx) {}

    const Members& members() const { return members_; }
    bool IsMember(std::uint32_t id) const { return members_.contains(id); }
    // A member we know and have no direct link to.
    bool IsUnlinked(std::uint32_t id) const;

    // Members named at our join that had not answered when it completed; the join's dial to
    // each goes on as its dial.
    void AddUnanswered(std::uint32_t member, std::optional<Endpoint> mesh, std::uint64_t nowMs);
    // A member's answer through a relay: it is a member, at that address if it has no link.
    void NoteReached(std::uint32_t member, std::optional<Endpoint> mesh);
    void DialFailed(std::uint32_t member);
    bool AdoptMemberLink(std::uint32_t member, LinkId link, const Endpoint& mesh, std::uint64_t token,
                         bool theyEndRelay, std::uint64_t nowMs);
    void LoseMemberLink(std::uint32_t member);
    void DropMember(std::uint32_t member);
    void ClearMembers() { members_.clear(); }

    void SendToMember(std::uint32_t member, const std::vector<std::uint8_t>& frame, bool reliable);
    void SendToMembers(const wire::Frame& f);
    bool CanRelayTo(std::uint32_t member) const;
    LinkId HostLink() const;
    // The link that carries frames for a member we have no direct link to (0: none yet).
    LinkId RelayLinkTo(std::uint32_t member) const;

    // Frames on a new direct link that wait for the relay's last frame; the host's loss releases
    // them all.
    bool HoldForRelayEnd(LinkId link, const Link& l, const wire::Frame& f);
    void ReleaseAllHeld();
    // Members without a link get the full bound again (after the host's loss).
    void RestartUnlinkedBounds();

    void OnRelay(LinkId link, const Link& l, const wire::Relay& f);
    void OnRelayed(const Link& l, const wire::Relayed& f, std::uint64_t nowMs);
    void LearnRoute(std::uint32_t from, std::uint32_t via, std::uint64_t nowMs);
    void HelloThroughRelays(std::uint32_t member);

    void Tend(std::uint64_t nowMs);
    // Whether any member lacks a direct link, or has frames held or waiting.
    bool Busy() const;
    void Clear() { members_.clear(); }

private:
    using Frame = wire::Frame;

    bool SendRelayed(std::uint32_t to, const Frame& f);
    void ReleaseHeld(std::uint32_t member, std::uint64_t nowMs);
    void OnRelayedHello(std::uint32_t from, const wire::Hello& hello, std::uint64_t nowMs,
                        std::uint32_t via = 0);
    void OnMemberRelayed(std::uint32_t from, std::uint32_t via, const Frame& inner, std::uint64_t nowMs);
    bool HasMemberRoute(const Member& m) const;
    bool ProbesRoutes() const;
    void TendRoute(std::uint32_t member, Member& m, std::uint64_t nowMs);
    void PassOn(std::uint32_t from, const wire::Relay& relay);
    void FlushWaiting(std::uint32_t member);

    SessionContext& ctx_;
    Members members_;
};

}  // namespace dplay
