// Tunables of one session object; the defaults are the layer's, the settings store and the
// environment may change them (see docs/dplay.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dplay {

constexpr std::uint16_t kDefaultSessionPort = 47624;

struct SessionConfig {
    std::uint16_t port = kDefaultSessionPort;  // the well-known port a host listens on
    std::string bindAddress;                   // local address for every socket; empty: all
    std::uint32_t enumTimeoutMs = 750;         // EnumSessions with time-out 0
    std::uint32_t joinTimeoutMs = 2500;        // Open(JOIN), CreatePlayer
    std::uint32_t peerTimeoutMs = 1650;        // a silent peer is dropped after this long
    std::uint32_t pingIntervalMs = 100;
    std::uint64_t randomSeed = 0;  // join tokens; 0: from the system's random source
    // A host asks its router to forward the session port and these (the game's ports).
    bool mapPorts = false;
    std::vector<std::uint16_t> mappedPorts;
    std::string router;  // the router to ask; empty: the default route's gateway
    // The relay server of last resort ("host" or "host:port", empty: none) and the credential
    // it knows: a long-term user, or a time-limited name, and its password. Never logged.
    std::string turnServer;
    std::string turnUser;
    std::string turnPassword;
    // Debug mode's session log: one line for each frame dropped or refused (its type, the role
    // of the link it came over, why) and for each link made, lost or relayed. Empty (normal
    // mode): nothing is logged, and no line is built. Called with the object's lock held, on the
    // network thread or a caller's: hand the line over (a queued call), never block on or call
    // into the object.
    std::function<void(const std::string& line)> log;
};

}  // namespace dplay
