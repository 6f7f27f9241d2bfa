// What the links look like to the room's player list: read from the state, nothing sent.
#include "SessionState.h"

namespace dplay {
namespace {

// Keep-alives go every 100 ms; a link not heard for this long is taken as cut for the list's
// purpose, well before the peer time-out drops it.
constexpr std::uint64_t kSilentMs = 1000;

}  // namespace

std::vector<PlayerLink> SessionState::PlayerLinks(std::uint64_t nowMs) const {
    const auto heard = [&](LinkId link) {
        auto l = links_.find(link);
        if (l == links_.end() || !l->second.up) return false;
        const std::uint64_t last = l->second.heardAtMs != 0 ? l->second.heardAtMs : l->second.since;
        return nowMs < last + kSilentMs;
    };
    std::vector<PlayerLink> list;
    if (phase_ != Phase::Open) return list;
    for (const auto& [id, p] : players_) {
        PlayerLink entry{id, p.owner == hostId_, PlayerPath::None, std::nullopt};
        if (p.local || p.owner == selfId_) {
            entry.path = PlayerPath::Own;
        } else if (auto m = members_.find(p.owner); m != members_.end()) {
            if (m->second.link != 0 && heard(m->second.link)) {
                entry.path = PlayerPath::Direct;
                const Link& l = links_.at(m->second.link);
                if (l.hasRtt) entry.roundTripMs = l.rttMs;
            } else if (m->second.link == 0 && RelayLinkTo(p.owner) != 0 && heard(RelayLinkTo(p.owner))) {
                entry.path = PlayerPath::Relay;
            }
        }
        list.push_back(entry);
    }
    return list;
}

bool SessionState::IsHostPlayer(DPID player) const {
    if (phase_ != Phase::Open) return false;
    auto p = players_.find(player);
    return p != players_.end() && p->second.owner == hostId_;
}

}  // namespace dplay
