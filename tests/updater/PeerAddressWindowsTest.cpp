// The FTP data connection's peer check on Windows: the far end of real loopback connections,
// IPv4, IPv6 and IPv4 through a dual-stack socket.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "PeerAddress.h"

namespace corvelle::test {
namespace {

class Winsock {
public:
    Winsock() { ok_ = ::WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~Winsock() {
        if (ok_) ::WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    WSADATA data_{};
    bool ok_ = false;
};

class Socket {
public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    Socket(const Socket&) = delete;
    ~Socket() { reset(); }
    void reset(SOCKET s = INVALID_SOCKET) {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
        s_ = s;
    }
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

// A listener on `listenAt` (any port) and the accepted end of a connection to it from
// `connectTo`: the socket whose peer is checked, as libcurl's accepted data connection.
struct Connection {
    Socket listener, client, accepted;
};

bool Connect(Connection& c, int family, const char* listenAt, const char* connectTo, bool dualStack = false) {
    sockaddr_storage at{};
    int length = 0;
    if (family == AF_INET) {
        auto& a = reinterpret_cast<sockaddr_in&>(at);
        a.sin_family = AF_INET;
        if (::InetPtonA(AF_INET, listenAt, &a.sin_addr) != 1) return false;
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(at);
        a.sin6_family = AF_INET6;
        if (::InetPtonA(AF_INET6, listenAt, &a.sin6_addr) != 1) return false;
        length = sizeof a;
    }
    c.listener.reset(::socket(family, SOCK_STREAM, IPPROTO_TCP));
    if (c.listener.get() == INVALID_SOCKET) return false;
    if (dualStack) {
        DWORD off = 0;
        ::setsockopt(c.listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                     sizeof off);
    }
    if (::bind(c.listener.get(), reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        ::listen(c.listener.get(), 1) != 0 ||
        ::getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return false;
    const u_short port = family == AF_INET ? reinterpret_cast<sockaddr_in&>(at).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(at).sin6_port;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* target = nullptr;
    if (::getaddrinfo(connectTo, std::to_string(ntohs(port)).c_str(), &hints, &target) != 0) return false;
    c.client.reset(::socket(target->ai_family, SOCK_STREAM, IPPROTO_TCP));
    const bool connected =
        c.client.get() != INVALID_SOCKET &&
        ::connect(c.client.get(), target->ai_addr, static_cast<int>(target->ai_addrlen)) == 0;
    ::freeaddrinfo(target);
    if (!connected) return false;
    c.accepted.reset(::accept(c.listener.get(), nullptr, nullptr));
    return c.accepted.get() != INVALID_SOCKET;
}

struct Case {
    const char* text;
    bool peer;
};

void ExpectPeers(SOCKET s, std::initializer_list<Case> cases, const char* what) {
    for (const Case& c : cases) EXPECT_EQ(IsPeerAt(s, c.text), c.peer) << what << ": " << c.text;
}

TEST(PeerAddressWindows, OnlyTheControlConnectionsPeerMatches) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());

    Connection v4;
    ASSERT_TRUE(Connect(v4, AF_INET, "127.0.0.1", "127.0.0.1"));
    ExpectPeers(v4.accepted.get(),
                {{"127.0.0.1", true},
                 {"::ffff:127.0.0.1", true},  // the same address written as v4-mapped IPv6
                 {"127.0.0.2", false},
                 {"::1", false},
                 {"::ffff:127.0.0.2", false},
                 {"localhost", false},  // a name is no address
                 {"", false},
                 {"127.0.0.1 ", false}},
                "IPv4");

    // An IPv4 peer reaching a dual-stack listener shows up as v4-mapped IPv6.
    Connection mapped;
    ASSERT_TRUE(Connect(mapped, AF_INET6, "::", "127.0.0.1", true));
    ExpectPeers(mapped.accepted.get(),
                {{"127.0.0.1", true}, {"::ffff:127.0.0.1", true}, {"127.0.0.2", false}, {"::1", false}},
                "v4-mapped");

    Connection v6;
    if (!Connect(v6, AF_INET6, "::1", "::1")) GTEST_SKIP() << "no IPv6 loopback here";
    ExpectPeers(v6.accepted.get(),
                {{"::1", true}, {"0:0:0:0:0:0:0:1", true}, {"127.0.0.1", false}, {"::2", false}}, "IPv6");
}

TEST(PeerAddressWindows, ASocketWithoutPeerMatchesNothing) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    Socket unconnected(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_NE(unconnected.get(), INVALID_SOCKET);
    EXPECT_FALSE(IsPeerAt(unconnected.get(), "0.0.0.0"));
    EXPECT_FALSE(IsPeerAt(unconnected.get(), "127.0.0.1"));
    EXPECT_FALSE(IsPeerAt(INVALID_SOCKET, "127.0.0.1"));
}

}  // namespace
}  // namespace corvelle::test
