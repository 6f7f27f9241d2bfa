#include "TurnRelay.h"

#include <algorithm>
#include <chrono>

namespace dplay::turn {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kLongestWaitMs = 20;  // new stand-ins join the wait within this

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

ENetAddress ToEnet(std::uint32_t hostOrderIp, std::uint16_t port) {
    ENetAddress a{};
    a.host = ENET_HOST_TO_NET_32(hostOrderIp);
    a.port = port;
    return a;
}

bool Same(const ENetAddress& a, const ENetAddress& b) { return a.host == b.host && a.port == b.port; }

ENetSocket OpenSocket(std::uint32_t hostOrderIp) {
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (socket == ENET_SOCKET_NULL) return socket;
    const ENetAddress at = ToEnet(hostOrderIp, 0);
    if (enet_socket_bind(socket, &at) != 0 || enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1) != 0) {
        enet_socket_destroy(socket);
        return ENET_SOCKET_NULL;
    }
    return socket;
}

}  // namespace

TurnRelay::TurnRelay(TurnSettings settings, ENetAddress host) : settings_(std::move(settings)), host_(host) {
    // A host on every address is reached on loopback; the stand-ins live where it is reached.
    if (host_.host == ENET_HOST_ANY) host_.host = ENET_HOST_TO_NET_32(kLoopback);
    serverAddress_ = ToEnet(settings_.server.V4HostOrder(), settings_.server.port);
}

TurnRelay::~TurnRelay() { Stop(); }

bool TurnRelay::Start() {
    if (settings_.server.v6) return false;  // the session layer's links are IPv4
    server_ = OpenSocket(0);
    if (server_ == ENET_SOCKET_NULL) return false;
    client_ = std::make_unique<TurnClient>(
        settings_, TurnClient::Events{[this](const Bytes& b) { SendToServer(b); },
                                      [this](const TransportAddress& peer, const std::uint8_t* d,
                                             std::size_t n) { Deliver(peer, d, n); },
                                      [this](TurnClient::State) { changed_.notify_all(); }});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client_->Start(NowMs());
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TurnRelay::Stop() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_) client_->Release();
    for (auto& [peer, standIn] : standIns_) enet_socket_destroy(standIn.socket);
    standIns_.clear();
    if (server_ != ENET_SOCKET_NULL) enet_socket_destroy(server_);
    server_ = ENET_SOCKET_NULL;
}

TurnClient::State TurnRelay::WaitReady(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!client_) return TurnClient::State::Failed;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return client_->state() != TurnClient::State::Allocating; });
    return client_->state();
}

TurnClient::State TurnRelay::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ ? client_->state() : TurnClient::State::Failed;
}

std::optional<TransportAddress> TurnRelay::relayedAddress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ ? client_->relayedAddress() : std::nullopt;
}

TurnRelay::Counts TurnRelay::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

std::optional<ENetAddress> TurnRelay::StandIn(const TransportAddress& peer) {
    if (peer.v6) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!client_) return std::nullopt;
    const auto key = std::make_pair(peer.V4HostOrder(), peer.port);
    if (const auto it = standIns_.find(key); it != standIns_.end()) return it->second.address;
    if (client_->Bind(peer, NowMs()) == 0) return std::nullopt;
    StandInSocket standIn;
    standIn.socket = OpenSocket(ENET_NET_TO_HOST_32(host_.host));
    if (standIn.socket == ENET_SOCKET_NULL ||
        enet_socket_get_address(standIn.socket, &standIn.address) != 0) {
        if (standIn.socket != ENET_SOCKET_NULL) enet_socket_destroy(standIn.socket);
        return std::nullopt;
    }
    standIn.address.host = host_.host;
    standIns_[key] = standIn;
    return standIn.address;
}

void TurnRelay::SendToServer(const Bytes& datagram) {
    ENetBuffer buffer;
    buffer.data = const_cast<std::uint8_t*>(datagram.data());
    buffer.dataLength = datagram.size();
    enet_socket_send(server_, &serverAddress_, &buffer, 1);
}

void TurnRelay::Deliver(const TransportAddress& peer, const std::uint8_t* data, std::size_t size) {
    const auto it = standIns_.find(std::make_pair(peer.V4HostOrder(), peer.port));
    if (it == standIns_.end()) return;  // permitted by address, but no stand-in for this port
    ENetBuffer buffer;
    buffer.data = const_cast<std::uint8_t*>(data);
    buffer.dataLength = size;
    enet_socket_send(it->second.socket, &host_, &buffer, 1);
    ++counts_.fromPeers;
}

void TurnRelay::Run() {
    while (!stop_) Serve();
}

void TurnRelay::Serve() {
    ENetSocketSet readable;
    ENET_SOCKETSET_EMPTY(readable);
    ENetSocket highest = server_;
    std::uint32_t waitMs = kLongestWaitMs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ENET_SOCKETSET_ADD(readable, server_);
        for (const auto& [peer, standIn] : standIns_) {
            ENET_SOCKETSET_ADD(readable, standIn.socket);
            highest = std::max(highest, standIn.socket);
        }
        const std::uint64_t now = NowMs(), due = client_->NextDueMs();
        if (due <= now)
            waitMs = 0;
        else if (due - now < waitMs)
            waitMs = static_cast<std::uint32_t>(due - now);
    }
    const int ready = enet_socketset_select(highest, &readable, nullptr, waitMs);

    std::vector<std::uint8_t>& data = buffer_;
    ENetBuffer buffer;
    buffer.data = data.data();
    buffer.dataLength = data.size();
    ENetAddress from{};
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = NowMs();
    if (ready > 0 && ENET_SOCKETSET_CHECK(readable, server_)) {
        for (int n; (n = enet_socket_receive(server_, &from, &buffer, 1)) > 0;)
            if (Same(from, serverAddress_)) client_->Receive(data.data(), static_cast<std::size_t>(n), now);
    }
    if (ready > 0) {
        for (auto& [peer, standIn] : standIns_) {
            if (!ENET_SOCKETSET_CHECK(readable, standIn.socket)) continue;
            const TransportAddress to = TransportAddress::V4(peer.first, peer.second);
            for (int n; (n = enet_socket_receive(standIn.socket, &from, &buffer, 1)) > 0;) {
                if (!Same(from, host_)) {
                    ++counts_.refused;
                    continue;
                }
                if (client_->SendToPeer(to, data.data(), static_cast<std::size_t>(n))) ++counts_.toPeers;
            }
        }
    }
    client_->Poll(now);
}

}  // namespace dplay::turn
