// Session objects in this process, each at a loopback place of its own: its own address on
// Linux, its own port on Windows (see PeerPlace).
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CompoundAddress.h"
#include "DPlay.h"
#include "DirectPlayObject.h"

namespace dplay::test {

// A port for this test program's sessions, drawn once per process so that programs running at
// once do not meet.
inline std::uint16_t TestPort() {
    static const auto port = static_cast<std::uint16_t>(20000 + std::random_device{}() % 20000);
    return port;
}

constexpr GUID kTestApplication{0x9E0A7000, 0xEC09, 0x11D1, {0x8C, 0x00, 0x00, 0x00, 0xC0, 0x87, 0xA6, 0xE9}};

inline std::vector<std::uint8_t> TcpAddress(const std::string& host) {
    char inet[200] = {};
    std::strncpy(inet, host.c_str(), 199);
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&DPSPGUID_TCPIP)}, {DPAID_INet, 200, inet}};
    DWORD size = 0;
    BuildCompoundAddress(elements, 2, nullptr, &size);
    std::vector<std::uint8_t> address(size);
    BuildCompoundAddress(elements, 2, address.data(), &size);
    return address;
}

// One session object with one local player.
struct Node {
    IDirectPlay3A* play = nullptr;
    DPID player = 0;
    AutoResetEvent event;

    Node() = default;
    Node(const Node&) = delete;
    ~Node() {
        if (play) play->Release();
    }

    // The next message for this node, waiting up to timeoutMs; false when none came.
    bool Next(std::vector<std::uint8_t>* bytes, DPID* from = nullptr, int timeoutMs = 3000) {
        for (int waited = 0;; waited += 10) {
            DPID f = 0, t = 0;
            DWORD size = 0;
            if (play->Receive(&f, &t, DPRECEIVE_ALL, nullptr, &size) == DPERR_BUFFERTOOSMALL) {
                bytes->assign(size, 0);
                if (play->Receive(&f, &t, DPRECEIVE_ALL, bytes->data(), &size) != DP_OK) return false;
                if (from) *from = f;
                return true;
            }
            if (waited >= timeoutMs) return false;
            event.Wait(10);
        }
    }

    // Skips messages until one of the given system type arrives.
    bool NextSystem(DWORD type, std::vector<std::uint8_t>* bytes, int timeoutMs = 3000) {
        DPID from = 0;
        while (Next(bytes, &from, timeoutMs)) {
            DWORD t = 0;
            if (from == DPID_SYSMSG && bytes->size() >= 4 && (std::memcpy(&t, bytes->data(), 4), t == type))
                return true;
        }
        return false;
    }
};

// Where peer n of a fixture lives. Each peer on Linux has a loopback address of its own and the
// fixture's port; Wine reports every datagram from 127.x.y.z as coming from 127.0.0.1, so on
// Windows every peer is at 127.0.0.1 on a port of its own, kPortsPerPeer apart (a program's
// fixtures step their ports by less, so two of them meet on no port).
struct PeerPlace {
#ifdef _WIN32
    static constexpr int kPortsPerPeer = 64;
    static std::string Host(const std::string&, int) { return "127.0.0.1"; }
    static std::uint16_t Port(std::uint16_t port, int n) {
        return static_cast<std::uint16_t>(port + kPortsPerPeer * n);
    }
#else
    static std::string Host(const std::string& net, int n) { return net + std::to_string(n); }
    static std::uint16_t Port(std::uint16_t port, int) { return port; }
#endif
};

class SessionFixture {
public:
    // Peers at net + n (a third octet of the program's own keeps programs apart).
    explicit SessionFixture(std::uint16_t port, std::string net = "127.0.6.")
        : port_(port), net_(std::move(net)) {}

    // The address peer n binds to.
    std::string At(int n) const { return PeerPlace::Host(net_, n); }
    // What another peer names to reach peer n's session port (the address alone where that
    // port is the fixture's).
    std::string Reach(int n) const {
        const std::uint16_t port = PeerPlace::Port(port_, n);
        return port == port_ ? At(n) : At(n) + ":" + std::to_string(port);
    }

    SessionConfig Config(int n) const {
        SessionConfig c;
        c.bindAddress = At(n);
        c.port = PeerPlace::Port(port_, n);
        c.joinTimeoutMs = 1500;
        return c;
    }

    HRESULT Host(Node& node, int n, const char* name,
                 DWORD flags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, DWORD maxPlayers = 0) {
        node.play = CreateDirectPlay(Config(n));
        std::vector<std::uint8_t> address = TcpAddress("");
        if (HRESULT hr = node.play->InitializeConnection(address.data(), 0); hr != DP_OK) return hr;
        DPSESSIONDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = flags;
        desc.dwMaxPlayers = maxPlayers;
        desc.guidApplication = kTestApplication;
        desc.lpszSessionNameA = const_cast<char*>("room");
        if (HRESULT hr = node.play->Open(&desc, DPOPEN_CREATE); hr != DP_OK) return hr;
        return AddPlayer(node, name);
    }

    HRESULT Join(Node& node, int n, int hostAt, const char* name) {
        return Join(node, Config(n), hostAt, name);
    }

    HRESULT Join(Node& node, const SessionConfig& config, int hostAt, const char* name) {
        node.play = CreateDirectPlay(config);
        std::vector<std::uint8_t> address = TcpAddress(Reach(hostAt));
        if (HRESULT hr = node.play->InitializeConnection(address.data(), 0); hr != DP_OK) return hr;
        DPSESSIONDESC2 desc{};
        desc.dwSize = sizeof desc;
        DPSESSIONDESC2 found{};
        node.play->EnumSessions(
            &desc, 0,
            [](const DPSESSIONDESC2* d, DWORD*, DWORD flags, void* context) -> BOOL {
                if (flags & DPESC_TIMEDOUT) return 0;
                *static_cast<DPSESSIONDESC2*>(context) = *d;
                return 1;
            },
            &found, DPENUMSESSIONS_RETURNSTATUS);
        if (HRESULT hr = node.play->Open(&found, DPOPEN_JOIN | DPOPEN_RETURNSTATUS); hr != DP_OK) return hr;
        return AddPlayer(node, name);
    }

    static HRESULT AddPlayer(Node& node, const char* name) {
        DPNAME n{sizeof(DPNAME), 0, const_cast<char*>(name), const_cast<char*>(name)};
        return node.play->CreatePlayer(&node.player, name ? &n : nullptr, &node.event, nullptr, 0, 0);
    }

    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::string net_;
};

}  // namespace dplay::test
