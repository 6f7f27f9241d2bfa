// A member's allocation on the relay server of last resort named in the settings, kept while it
// is in a session: asked for once it has joined, refreshed by the relay client, asked for again
// after a pause while the session lasts when it fails (refused, unanswered, lost), given back when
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

    // Waits before a failed allocation is asked for again: the first, doubled after each failure
    // up to the last; a granted allocation starts the doubling over.
    static constexpr std::uint64_t kFirstRetryMs = 1000;
    static constexpr std::uint64_t kLastRetryMs = 60000;

private:
    void Stop();
    // Drops a relay that failed (its stand-ins with it) and sets when the next one is asked for.
    void Retry(SessionState& state, std::uint64_t nowMs);

    bool configured_ = false;
    SessionConfig config_;
    Endpoint server_;
    std::unique_ptr<turn::TurnRelay> relay_;
    bool announced_ = false;
    std::uint64_t retryAtMs_ = 0;
    std::uint64_t retryWaitMs_ = kFirstRetryMs;
    std::vector<std::pair<Endpoint, Endpoint>> routes_;
    std::uint64_t nextTendMs_ = 0;
};

}  // namespace dplay
