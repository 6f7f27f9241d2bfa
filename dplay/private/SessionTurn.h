// The relay server of last resort: the members' relayed addresses (each from its own member's
// announcement through the host), our own, and where our allocation reaches each member; dials
// and punches towards a relayed address are bounded for the session.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "SessionContext.h"
#include "SessionMesh.h"

namespace dplay {

class SessionTurn {
public:
    explicit SessionTurn(SessionContext& ctx) : ctx_(ctx) {}

    // Our own relayed address, once our allocation is up: the host passes it on to every member.
    void SetRelayedAddress(const Endpoint& relayed);
    // The addresses our allocation lets in: every member's and newcomer's, as the host saw it.
    std::vector<Endpoint> RelayPeers() const;
    // Where our allocation reaches each of those addresses (its local stand-in), by address.
    void SetRelayRoutes(std::vector<std::pair<Endpoint, Endpoint>> routes);
    // The member's relayed address as its own announcement through the host named it.
    std::optional<Endpoint> RelayedAddressOf(std::uint32_t member) const;

    // Why the frame was not taken; nullptr when it was.
    const char* OnRelayAddress(const Link& l, const wire::RelayAddress& f);
    void TellRelayAddresses(std::uint32_t newcomer);
    // A dial to a member we have no link to: directly, and every other time through a relay.
    Endpoint DialTarget(std::uint32_t member, const SessionMesh::Member& m);
    void PunchRelayed(std::uint32_t member, std::uint64_t nowMs);
    void Clear() { turn_ = TurnPaths{}; }

private:
    SessionContext& ctx_;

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
};

}  // namespace dplay
