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
        auto l = ctx_.links.find(link);
        if (l == ctx_.links.end() || !l->second.up) return false;
        const std::uint64_t last = l->second.heardAtMs != 0 ? l->second.heardAtMs : l->second.since;
        return nowMs < last + kSilentMs;
    };
    std::vector<PlayerLink> list;
    if (ctx_.phase != SessionPhase::Open) return list;
    for (const auto& [id, p] : ctx_.players) {
        PlayerLink entry{id, p.owner == ctx_.hostId, PlayerPath::None, std::nullopt};
        if (p.local || p.owner == ctx_.selfId) {
            entry.path = PlayerPath::Own;
        } else if (auto m = mesh_.members().find(p.owner); m != mesh_.members().end()) {
            if (m->second.link != 0 && heard(m->second.link)) {
                entry.path = PlayerPath::Direct;
                const Link& l = ctx_.links.at(m->second.link);
                if (l.hasRtt) entry.roundTripMs = l.rttMs;
            } else if (m->second.link == 0 && mesh_.RelayLinkTo(p.owner) != 0 &&
                       heard(mesh_.RelayLinkTo(p.owner))) {
                entry.path = PlayerPath::Relay;
            }
        }
        list.push_back(entry);
    }
    return list;
}

bool SessionState::IsHostPlayer(DPID player) const {
    if (ctx_.phase != SessionPhase::Open) return false;
    auto p = ctx_.players.find(player);
    return p != ctx_.players.end() && p->second.owner == ctx_.hostId;
}

}  // namespace dplay
