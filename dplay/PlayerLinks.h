// What one member knows of its way to each player's member: for the room's player list.
#pragma once

#include <cstdint>
#include <optional>

#include "DPlay.h"

namespace dplay {

enum class PlayerPath {
    Own,     // the player is this object's
    Direct,  // a link of our own to its member, heard lately
    Relay,   // no link of our own: its traffic goes through the host, whose link is heard
    None,    // neither: what is sent to it waits or is lost
};

struct PlayerLink {
    DPID player = 0;
    bool host = false;  // the player belongs to the session's present host
    PlayerPath path = PlayerPath::None;
    std::optional<std::uint32_t> roundTripMs;  // the direct link's, once measured
};

}  // namespace dplay
