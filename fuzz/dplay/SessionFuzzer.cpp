// Outside input of the session layer: a peer's frames, a compound address, the connection
// settings text. The first byte picks which; for the protocol state the rest is a script of
// link events, frames and local calls, so that frames meet the state in every phase. A first
// byte of kEngineInput sends the rest, as frames, over a real link to a hosting engine on
// loopback, through its receive loop.
#include <arpa/inet.h>
#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CompoundAddress.h"
#include "ConnectionSettings.h"
#include "SessionEngine.h"
#include "SessionState.h"
#include "Wire.h"

namespace {

using namespace dplay;

class RecordingLinks : public LinkActions {
public:
    LinkId Connect(const Endpoint&) override { return next_++; }
    void Send(LinkId, bool, std::vector<std::uint8_t> frame) override {
        // Whatever the state sends must be a frame the other side can read.
        if (!wire::Decode(frame.data(), frame.size())) std::abort();
    }
    void Close(LinkId) override {}
    void Punch(const Endpoint&) override {}

private:
    LinkId next_ = 100;
};

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> Bytes() {
        const std::size_t n =
            std::min<std::size_t>(Byte() | static_cast<std::size_t>(Byte()) << 8, size_ - at_);
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void RunState(Script& script) {
    RecordingLinks links;
    SessionConfig config;
    config.randomSeed = 1;  // the same tokens every run
    SessionState state(links, config);
    std::uint64_t now = 1000;
    AutoResetEvent event;
    wire::SessionInfo session;
    session.flags = (script.Byte() & 1) ? DPSESSION_MIGRATEHOST : 0;
    session.instance = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    switch (script.Byte() % 3) {
        case 0: {
            state.Create(session, 47624);
            DPID id = 0;
            state.IdResult(state.BeginIdRequest(now + 100), &id);
            state.AddLocalPlayer(id, std::string("host"), std::nullopt, &event);
            break;
        }
        case 1:
            state.StartJoin(Endpoint{0x7F000001, 47624}, session.instance, std::nullopt, 5000, now + 2500);
            break;
        default:
            state.StartEnum(Endpoint{0x7F000001, 47624}, GUID_NULL, now + 750);
            break;
    }
    std::vector<std::uint8_t> buffer(64);
    for (int steps = 0; script.More() && steps < 128; ++steps) {
        const std::uint8_t op = script.Byte();
        const LinkId link = 100 + script.Byte() % 8;
        switch (op % 10) {
            case 0:
                state.OnLinkUp(link, Endpoint{0x7F000002u + link, static_cast<std::uint16_t>(40000 + link)},
                               op & 16, now);
                break;
            case 1:
                state.OnLinkDown(link);
                break;
            case 2:
            case 3: {
                const std::vector<std::uint8_t> frame = script.Bytes();
                state.OnFrame(link, frame.data(), frame.size(), now);
                break;
            }
            case 4:
                now += script.Byte() * 20u;
                state.OnTick(now);
                break;
            case 5: {
                const std::vector<std::uint8_t> payload = script.Bytes();
                state.Send(script.Byte() % 8, script.Byte() % 8, op & 16 ? DPSEND_GUARANTEED : 0,
                           payload.data(), static_cast<DWORD>(payload.size()));
                break;
            }
            case 6: {
                DPID from = 0, to = 0;
                DWORD size = static_cast<DWORD>(buffer.size());
                if (state.Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) == DPERR_BUFFERTOOSMALL)
                    buffer.resize(size);
                break;
            }
            case 7: {
                const std::uint32_t request = state.BeginIdRequest(now + 100);
                DPID id = 0;
                if (state.IdResult(request, &id) == DP_OK)
                    state.AddLocalPlayer(id, std::nullopt, std::nullopt, &event);
                break;
            }
            case 8: {
                const std::uint32_t rtt = script.Byte() | static_cast<std::uint32_t>(script.Byte()) << 8;
                state.OnLinkRtt(link, op & 16 ? rtt : rtt << 16);
                state.LatencyMs();
                break;
            }
            default:
                state.DestroyLocalPlayer(script.Byte() % 8);
                state.Players();
                state.LatencyMs();
                break;
        }
        state.TakeSignals();
    }
    state.Close();
}

constexpr std::uint8_t kEngineInput = 0xE5;

// A session host's engine and a transport peer of its own that feeds it.
class EngineRig {
public:
    EngineRig() : engine_(Config()) {
        if (!engine_.EnsureMeshHost(Endpoint{0x7F000001, 0}, true)) return;
        port_ = engine_.MeshPort();
        wire::SessionInfo session;
        session.flags = DPSESSION_MIGRATEHOST;
        session.instance = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        engine_.WithState([&](SessionState& s) {
            s.Create(session, port_);
            DPID id = 0;
            s.IdResult(s.BeginIdRequest(NowMs() + 100), &id);
            s.AddLocalPlayer(id, std::string("host"), std::nullopt, &event_);
        });
        client_ = enet_host_create(nullptr, 1, 2, 0, 0);
    }
    ~EngineRig() {
        if (client_) enet_host_destroy(client_);
    }

    // Sends the frames, then an enumeration request, and waits for the answer: frames on one
    // link are taken in order, so by then the engine has handled every one of them.
    void Feed(Script& script) {
        if (!client_ || (!peer_ && !Connect())) return;
        while (script.More()) {
            const std::uint8_t how = script.Byte();
            const std::vector<std::uint8_t> frame = script.Bytes();
            const bool reliable = (how & 1) != 0;
            ENetPacket* packet =
                enet_packet_create(frame.data(), frame.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
            if (packet && enet_peer_send(peer_, reliable ? 0 : 1, packet) != 0) enet_packet_destroy(packet);
        }
        const std::vector<std::uint8_t> ask = wire::Encode(wire::EnumRequest(GUID_NULL));
        enet_peer_send(peer_, 0, enet_packet_create(ask.data(), ask.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        ENetEvent e;
        while (std::chrono::steady_clock::now() < until) {
            if (enet_host_service(client_, &e, 5) <= 0) continue;
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                peer_ = nullptr;  // the engine closed the link: the next input dials again
                return;
            }
            if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            const auto answer = wire::Decode(e.packet->data, e.packet->dataLength);
            enet_packet_destroy(e.packet);
            if (answer && answer->type == wire::Type::EnumReply) break;
        }
        engine_.WithState([](SessionState& s) { s.TakeSignals(); });
        event_.Wait(0);
        DPID from = 0, to = 0;
        std::uint8_t buffer[256];
        for (DWORD n = sizeof buffer; engine_.WithState([&](SessionState& s) {
                 return s.Receive(&from, &to, DPRECEIVE_ALL, buffer, &n);
             }) != DPERR_NOMESSAGES;
             n = sizeof buffer) {
        }
    }

private:
    static SessionConfig Config() {
        SessionConfig config;
        config.bindAddress = "127.0.0.1";
        config.randomSeed = 1;
        return config;
    }

    bool Connect() {
        ENetAddress at{};
        at.host = htonl(0x7F000001);
        at.port = port_;
        peer_ = enet_host_connect(client_, &at, 2, 0);
        ENetEvent e;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (peer_ && std::chrono::steady_clock::now() < until)
            if (enet_host_service(client_, &e, 5) > 0 && e.type == ENET_EVENT_TYPE_CONNECT) return true;
        if (peer_) enet_peer_reset(peer_);
        peer_ = nullptr;
        return false;
    }

    SessionEngine engine_;
    AutoResetEvent event_;
    std::uint16_t port_ = 0;
    ENetHost* client_ = nullptr;
    ENetPeer* peer_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == kEngineInput) {
        static EngineRig rig;
        Script script(data + 1, size - 1);
        rig.Feed(script);
        return 0;
    }
    switch (data[0] % 4) {
        case 0:
            dplay::wire::Decode(data + 1, size - 1);
            break;
        case 1:
            dplay::ParseCompoundAddress(data + 1, size - 1);
            break;
        case 2: {
            const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
            DWORD needed = 0;
            if (dplay::DecodeConnection(text, nullptr, &needed) == DPERR_BUFFERTOOSMALL) {
                std::vector<std::uint8_t> buffer(needed);
                if (dplay::DecodeConnection(text, buffer.data(), &needed) != DP_OK) std::abort();
            }
            break;
        }
        default: {
            Script script(data + 1, size - 1);
            RunState(script);
            break;
        }
    }
    return 0;
}
