// Outside input of the session layer: a peer's frames, a compound address, the connection
// settings text. The first byte picks which; for the protocol state the rest is a script of
// link events, frames and local calls, so that frames meet the state in every phase. The script
// also builds frames from what the state has sent (the ids, tokens and links it named), so that
// links become members and membership, host claims, relays and player notices are reached. A
// first byte of kEngineInput sends the rest, as frames, over a real link to a hosting engine on
// loopback, through its receive loop.
#include <arpa/inet.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CompoundAddress.h"
#include "ConnectionSettings.h"
#include "SessionEngine.h"
#include "SessionState.h"
#include "Wire.h"

namespace {

using namespace dplay;

// Records what the state names in what it sends: ids, tokens, and the links it dials.
class RecordingLinks : public LinkActions {
public:
    LinkId Connect(const Endpoint&) override {
        Remember(dialed, next_);
        return next_++;
    }
    void Send(LinkId link, bool, std::vector<std::uint8_t> frame) override {
        // Whatever the state sends must be a frame the other side can read, and reads back alike.
        const std::optional<wire::Frame> f = wire::Decode(frame.data(), frame.size());
        if (!f || wire::Encode(*f) != frame) std::abort();
        Remember(talked, link);
        Learn(*f);
    }
    void Close(LinkId) override {}
    void Punch(const Endpoint&) override {}

    // Every 32-bit field may be an id and every 64-bit one a token; a relay's frame is read too.
    void Learn(const wire::Frame& f) {
        std::visit([this](const auto& frame) { this->LearnFields(frame); }, f);
    }
    template <typename T>
    void LearnFields(const T& value) {
        T::Fields(value, [this](const auto&... field) { (this->LearnField(field), ...); });
    }
    void LearnField(std::uint32_t id) {
        if (id != 0) Remember(ids, id);
    }
    void LearnField(std::uint64_t token) {
        if (token != 0) Remember(tokens, token);
    }
    void LearnField(const wire::PlayerInfo& p) { LearnField(p.id); }
    void LearnField(const wire::MemberInfo& m) { LearnField(m.id); }
    template <typename T>
    void LearnField(const std::vector<T>& list) {
        for (const T& entry : list) LearnField(entry);
    }
    void LearnField(const std::vector<std::uint8_t>& frame) {
        if (const auto inner = wire::Decode(frame.data(), frame.size())) Learn(*inner);
    }
    template <typename T>
    void LearnField(wire::OneEntryOf<T> one) {
        LearnField(one.entry);
    }
    void LearnField(const auto&) {}

    template <typename T>
    static void Remember(std::vector<T>& pool, T value) {
        if (std::find(pool.begin(), pool.end(), value) != pool.end()) return;
        if (pool.size() >= 16) pool.erase(pool.begin());
        pool.push_back(value);
    }

    std::vector<std::uint32_t> ids;
    std::vector<std::uint64_t> tokens;
    std::vector<LinkId> dialed;
    std::vector<LinkId> talked;

private:
    LinkId next_ = 100;
};

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> Bytes() {
        // The length first: the order in which a call's arguments are taken is unspecified.
        const std::size_t length = Byte() | static_cast<std::size_t>(Byte()) << 8;
        const std::size_t n = std::min<std::size_t>(length, size_ - at_);
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

    template <typename T>
    T Pick(const std::vector<T>& pool, T otherwise) {
        const std::uint8_t b = Byte();
        return pool.empty() || b >= 0xF0 ? otherwise : pool[b % pool.size()];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const GUID kInstance{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

std::vector<wire::PlayerInfo> SomePlayers(Script& script, RecordingLinks& links) {
    std::vector<wire::PlayerInfo> players;
    for (int n = script.Byte() % 3; n > 0; --n)
        players.push_back(wire::PlayerInfo{
            links.ids.empty() || script.Byte() & 1 ? 40u + script.Byte() % 16 : script.Pick(links.ids, 1u), 0,
            std::string("p"), std::nullopt});
    return players;
}

// A frame a peer that has read the state's frames might send: the ids, tokens and instance the
// state named, in frames of every kind a member, a joiner or a host sends.
wire::Frame Answer(Script& script, RecordingLinks& links) {
    const std::uint32_t id = script.Pick(links.ids, 1u + script.Byte() % 8);
    const std::uint32_t other = script.Pick(links.ids, 2u);
    const std::uint64_t token = script.Pick(links.tokens, std::uint64_t{1});
    const bool flag = script.Byte() & 1;
    switch (script.Byte() % 16) {
        case 0: {
            wire::SessionInfo session;
            session.instance = kInstance;
            session.flags = DPSESSION_MIGRATEHOST;
            session.maxPlayers = script.Byte() % 6;
            std::vector<wire::MemberInfo> members{{other, 0, 47624}};
            for (int n = script.Byte() % 3; n > 0; --n)
                members.push_back(wire::MemberInfo{script.Pick(links.ids, 9u),
                                                   0x7F000002u + script.Byte() % 8,
                                                   static_cast<std::uint16_t>(40000 + script.Byte() % 8)});
            return wire::JoinAccept{id, 0x1000u + script.Byte(), other, flag, 47624, session, members};
        }
        case 1:
            return wire::Hello{id, token, kInstance, flag, SomePlayers(script, links)};
        case 2:
            return wire::HelloAccept{id, flag, SomePlayers(script, links)};
        case 3:
            return wire::IdGrant{id, 40u + script.Byte() % 16};
        case 4:
            return wire::PlayerAdded{wire::PlayerInfo{other, 0, std::string("p"), std::nullopt}};
        case 5:
            return wire::MemberAdded{id, token, 0x7F000002u + script.Byte() % 8,
                                     static_cast<std::uint16_t>(40000 + script.Byte() % 8)};
        case 6:
            return wire::MemberRemoved{id};
        case 7:
            return wire::HostChanged{id};
        case 8:
            return wire::HostQuery{id};
        case 9:
            return wire::HostHeard{id, flag};
        case 10:
            return wire::IdRequest{id};
        case 11:
        case 12: {
            // A frame carried through the host, either way.
            wire::Frame inner;
            switch (script.Byte() % 5) {
                case 0:
                    inner = wire::Hello{other, token, kInstance, flag, SomePlayers(script, links)};
                    break;
                case 1:
                    inner = wire::HelloAccept{other, flag, SomePlayers(script, links)};
                    break;
                case 2:
                    inner = wire::RelayEnd{};
                    break;
                case 3:
                    inner = wire::PlayerAdded{wire::PlayerInfo{id, 0, std::nullopt, std::nullopt}};
                    break;
                default: {
                    const std::uint8_t byte = script.Byte();
                    inner = wire::Data{id, script.Byte() & 1 ? 0 : other, {byte}};
                    break;
                }
            }
            const std::vector<std::uint8_t> bytes = wire::Encode(inner);
            if (script.Byte() & 1) return wire::Relayed{other, flag, bytes};
            return wire::Relay{other, flag, bytes};
        }
        case 13:
            return wire::PlayerRemoved{id};
        case 14:
            return wire::RelayAddress{id, 0x7F000002u + script.Byte() % 8,
                                      static_cast<std::uint16_t>(49152 + script.Byte() % 8)};
        default: {
            const std::uint32_t to = script.Byte() & 1 ? 0 : other;
            return wire::Data{id, to, script.Bytes()};
        }
    }
}

void RunState(Script& script) {
    RecordingLinks links;
    SessionConfig config;
    config.randomSeed = 1;  // the same tokens every run
    SessionState state(links, config);
    std::uint64_t now = 1000;
    AutoResetEvent event;
    wire::SessionInfo session;
    session.flags = (script.Byte() & 1) ? DPSESSION_MIGRATEHOST : 0;
    session.instance = kInstance;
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
        // A link the state dialled or talked on, or any of the first few.
        const std::uint8_t which = script.Byte();
        const std::vector<LinkId>& known = which & 0x80 ? links.talked : links.dialed;
        const LinkId link = known.empty() || (which & 0x40) ? 100 + which % 8 : known[which % known.size()];
        switch (op % 12) {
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
            case 9:
                state.DestroyLocalPlayer(script.Byte() % 8);
                state.Players();
                state.LatencyMs();
                break;
            case 10: {
                // What the peer said is known from then on too (the host id of an acceptance).
                const wire::Frame answer = Answer(script, links);
                links.Learn(answer);
                const std::vector<std::uint8_t> frame = wire::Encode(answer);
                state.OnFrame(link, frame.data(), frame.size(), now);
                break;
            }
            default:
                state.OnLinkHeard(link, now - script.Byte() * 4u);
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
        const std::vector<std::uint8_t> ask = wire::Encode(wire::EnumRequest{GUID_NULL});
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
            if (answer && std::holds_alternative<wire::EnumReply>(*answer)) break;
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
            // What decodes encodes back to the same frame.
            if (const auto frame = dplay::wire::Decode(data + 1, size - 1)) {
                const std::vector<std::uint8_t> bytes = dplay::wire::Encode(*frame);
                if (dplay::wire::Decode(bytes.data(), bytes.size()) != frame) std::abort();
            }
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
