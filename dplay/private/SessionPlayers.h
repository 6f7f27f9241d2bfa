// The session's players, local and remote, and the messages waiting for the local ones: the
// system notices of players coming and going, and data from players whose notice is still on
// its way. Which member may announce which player is the host role's to say (SessionHost.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AutoResetEvent.h"
#include "DPlay.h"
#include "MessageQueue.h"
#include "SessionConfig.h"
#include "Wire.h"

namespace dplay {

struct SessionPlayer {
    std::uint32_t owner = 0;
    bool local = false;
    std::optional<std::string> shortName;
    std::optional<std::string> longName;
    std::optional<AutoResetEvent> event;
};

class SessionPlayers {
public:
    using Map = std::map<DPID, SessionPlayer>;

    explicit SessionPlayers(const SessionConfig& config) : config_(config) {}

    // The table, read by every part.
    Map::const_iterator begin() const { return players_.begin(); }
    Map::const_iterator end() const { return players_.end(); }
    Map::const_iterator find(DPID id) const { return players_.find(id); }
    bool contains(DPID id) const { return players_.contains(id); }
    std::size_t size() const { return players_.size(); }

    // A player joins the table; its notice goes to every local player but itself, and data
    // that came before the notice follows it.
    void Add(DPID id, SessionPlayer p);
    void Remove(DPID id);
    void RemoveOwnedBy(std::uint32_t member);
    // A member's notice that one of its players has gone.
    void OnPlayerRemoved(std::uint32_t owner, const wire::PlayerRemoved& f);
    // Data from a member's player; it waits while that player's notice has not come.
    void OnData(std::uint32_t owner, const wire::Data& f, std::uint64_t nowMs);
    void ExpireEarlyData(std::uint64_t nowMs);
    void ForgetEarlyData(std::uint32_t member) { earlyData_.erase(member); }
    bool HasEarlyData() const { return !earlyData_.empty(); }
    std::vector<wire::PlayerInfo> OwnPlayers() const;

    void QueueSystem(DWORD type);
    void QueueToLocals(DPID except, const QueuedMessage& m);
    void QueueTo(DPID to, QueuedMessage m);
    HRESULT Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) {
        return messages_.Receive(from, to, flags, data, size);
    }
    void DropAddressedTo(DPID id) { messages_.DropAddressedTo(id); }
    std::vector<AutoResetEvent> TakeSignals() { return std::move(signals_); }

    // The session is over: its players and their messages go (the signals not yet taken stay).
    void Clear();

private:
    struct EarlyData {
        wire::Data frame;
        std::uint64_t expiresMs = 0;
    };

    void DeliverData(const wire::Data& f);
    void DeliverEarlyData(std::uint32_t owner, DPID player);
    void QueueCreate(DPID id, const SessionPlayer& p);
    void QueueDestroy(DPID id, const SessionPlayer& p);

    const SessionConfig& config_;
    Map players_;
    std::map<std::uint32_t, std::deque<EarlyData>> earlyData_;  // by member
    MessageQueue messages_;
    std::vector<AutoResetEvent> signals_;
};

}  // namespace dplay
