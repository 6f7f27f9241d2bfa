// A member's allocation on the relay server of last resort named in the settings, kept while it
// is in a session: asked for once it has joined, refreshed by the relay client, given back when
// it leaves. The protocol state learns the relayed address (to announce it) and a local stand-in
// for every member's address (to dial through); the rest is the transport's ordinary traffic.
// Network thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "SessionConfig.h"
#include "SessionState.h"

namespace dplay {

namespace turn {
class TurnRelay;
}

class RelayAllocation {
public:
    // Resolves the server named in the settings (nothing to do when none is, or it does not
    // resolve).
    explicit RelayAllocation(const SessionConfig& config);
    ~RelayAllocation();
    RelayAllocation(const RelayAllocation&) = delete;
    RelayAllocation& operator=(const RelayAllocation&) = delete;

    // Under the state's lock, every pass with timers: meshBind and meshPort are where the
    // transport's socket for the links is (stand-ins deliver there).
    void Tend(SessionState& state, const Endpoint& meshBind, std::uint16_t meshPort, std::uint64_t nowMs);

private:
    void Stop();

    bool configured_ = false;
    SessionConfig config_;
    Endpoint server_;
    std::unique_ptr<turn::TurnRelay> relay_;
    bool announced_ = false;
    bool startFailed_ = false;
    std::vector<std::pair<Endpoint, Endpoint>> routes_;
    std::uint64_t nextTendMs_ = 0;
};

}  // namespace dplay
