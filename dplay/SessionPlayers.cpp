#include "SessionPlayers.h"

#include <cstddef>

namespace dplay {
namespace {

// Data from a player whose notice has not arrived yet waits, up to this many frames a member,
// for a join time-out: unreliable data may overtake the reliable notice.
constexpr std::size_t kMaxEarlyData = 256;

}  // namespace

void SessionPlayers::Add(DPID id, SessionPlayer p) {
    const bool remote = !p.local;
    const std::uint32_t owner = p.owner;
    QueueCreate(id, p);
    players_.emplace(id, std::move(p));
    if (remote) DeliverEarlyData(owner, id);
}

void SessionPlayers::OnPlayerRemoved(std::uint32_t owner, const wire::PlayerRemoved& f) {
    auto it = players_.find(f.player);
    if (it != players_.end() && it->second.owner == owner) Remove(f.player);
}

void SessionPlayers::OnData(std::uint32_t owner, const wire::Data& f, std::uint64_t nowMs) {
    auto sender = players_.find(f.from);
    if (sender == players_.end()) {
        std::deque<EarlyData>& early = earlyData_[owner];
        if (early.size() < kMaxEarlyData)
            early.push_back(EarlyData{f, nowMs + config_.joinTimeoutMs});
        else if (config_.log)
            config_.log("dropped Data from member " + std::to_string(owner) +
                        ": too many messages wait for their players' notices");
        return;
    }
    if (sender->second.owner != owner) return;
    DeliverData(f);
}

void SessionPlayers::ExpireEarlyData(std::uint64_t nowMs) {
    for (auto it = earlyData_.begin(); it != earlyData_.end();) {
        std::erase_if(it->second, [nowMs](const EarlyData& e) { return nowMs >= e.expiresMs; });
        it = it->second.empty() ? earlyData_.erase(it) : std::next(it);
    }
}

void SessionPlayers::DeliverData(const wire::Data& f) {
    QueuedMessage m;
    m.from = f.from;
    m.bytes = f.payload;
    if (f.to == DPID_ALLPLAYERS) return QueueToLocals(f.from, m);
    auto target = players_.find(f.to);
    if (target != players_.end() && target->second.local) QueueTo(f.to, std::move(m));
}

void SessionPlayers::DeliverEarlyData(std::uint32_t owner, DPID player) {
    auto it = earlyData_.find(owner);
    if (it == earlyData_.end()) return;
    std::deque<EarlyData> waiting = std::move(it->second);
    it->second.clear();
    for (EarlyData& e : waiting) {
        if (e.frame.from == player)
            DeliverData(e.frame);
        else
            it->second.push_back(std::move(e));
    }
    if (it->second.empty()) earlyData_.erase(it);
}

void SessionPlayers::Remove(DPID id) {
    auto it = players_.find(id);
    if (it == players_.end()) return;
    const SessionPlayer p = std::move(it->second);
    players_.erase(it);
    QueueDestroy(id, p);
}

void SessionPlayers::RemoveOwnedBy(std::uint32_t member) {
    std::vector<DPID> owned;
    for (const auto& [id, p] : players_)
        if (p.owner == member) owned.push_back(id);
    for (DPID id : owned) Remove(id);
}

void SessionPlayers::QueueCreate(DPID id, const SessionPlayer& p) {
    DPMSG_CREATEPLAYERORGROUP notice{};
    notice.dwType = DPSYS_CREATEPLAYERORGROUP;
    notice.dwPlayerType = DPPLAYERTYPE_PLAYER;
    notice.dpId = id;
    notice.dwCurrentPlayers = static_cast<DWORD>(players_.size() + 1);
    notice.dpnName.dwSize = sizeof(DPNAME);
    QueuedMessage m = QueuedMessage::System(notice);
    m.AppendName(offsetof(DPMSG_CREATEPLAYERORGROUP, dpnName), p.shortName, p.longName);
    QueueToLocals(id, m);
}

void SessionPlayers::QueueDestroy(DPID id, const SessionPlayer& p) {
    DPMSG_DESTROYPLAYERORGROUP notice{};
    notice.dwType = DPSYS_DESTROYPLAYERORGROUP;
    notice.dwPlayerType = DPPLAYERTYPE_PLAYER;
    notice.dpId = id;
    notice.dpnName.dwSize = sizeof(DPNAME);
    QueuedMessage m = QueuedMessage::System(notice);
    m.AppendName(offsetof(DPMSG_DESTROYPLAYERORGROUP, dpnName), p.shortName, p.longName);
    QueueToLocals(id, m);
}

void SessionPlayers::QueueSystem(DWORD type) { QueueToLocals(0, QueuedMessage::System(DPMSG_GENERIC{type})); }

void SessionPlayers::QueueToLocals(DPID except, const QueuedMessage& m) {
    for (const auto& [id, p] : players_)
        if (p.local && id != except) QueueTo(id, m);
}

void SessionPlayers::QueueTo(DPID to, QueuedMessage m) {
    auto it = players_.find(to);
    if (it == players_.end()) return;
    m.to = to;
    messages_.Push(std::move(m));
    if (it->second.event) signals_.push_back(*it->second.event);
}

std::vector<wire::PlayerInfo> SessionPlayers::OwnPlayers() const {
    std::vector<wire::PlayerInfo> own;
    for (const auto& [id, p] : players_)
        if (p.local) own.push_back(wire::PlayerInfo{id, 0, p.shortName, p.longName});
    return own;
}

void SessionPlayers::Clear() {
    players_.clear();
    earlyData_.clear();
    messages_.Clear();
}

}  // namespace dplay
