// The host's port mapping against a router double on loopback that speaks NAT-PMP: what it is
// asked for, that the mapping goes again at the end, and what a silent router means.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "DirectPlayObject.h"
#include "PortMapper.h"
#include "SessionTestSupport.h"

namespace dplay {
namespace {

constexpr std::uint16_t kNatPmpPort = 5351;

// Answers NAT-PMP UDP mapping requests with success (or not at all) and records them.
class NatPmpRouter {
public:
    struct Request {
        std::uint16_t privatePort, publicPort;
        std::uint32_t lifetime;
    };

    explicit NatPmpRouter(bool answers) : answers_(answers) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kNatPmpPort);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~NatPmpRouter() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    bool bound() const { return bound_; }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd fd{socket_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            std::uint8_t in[64];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n =
                ::recvfrom(socket_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n != 12 || in[0] != 0 || in[1] != 1) continue;
            const Request r{static_cast<std::uint16_t>(in[4] << 8 | in[5]),
                            static_cast<std::uint16_t>(in[6] << 8 | in[7]),
                            static_cast<std::uint32_t>(in[8]) << 24 | in[9] << 16 | in[10] << 8 | in[11]};
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
            }
            if (!answers_) continue;
            std::uint8_t out[16] = {0,     129,   0,     0,     0,     0,     0,      1,
                                    in[4], in[5], in[6], in[7], in[8], in[9], in[10], in[11]};
            ::sendto(socket_, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    const bool answers_;
    int socket_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

PortMapping WaitForOutcome(const PortMapper& mapper) {
    for (int i = 0; i < 500 && mapper.state() == PortMapping::Pending; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return mapper.state();
}

TEST(PortMapperTest, MapsEveryPortForTheSessionsLifeAndRemovesThemAtTheEnd) {
    NatPmpRouter router(true);
    ASSERT_TRUE(router.bound());
    std::atomic<int> heard{0};
    std::atomic<PortMapping> told{PortMapping::Pending};
    {
        PortMapper mapper({47624, 47625}, "", INADDR_LOOPBACK, [&](PortMapping outcome) {
            told = outcome;
            ++heard;
        });
        EXPECT_EQ(WaitForOutcome(mapper), PortMapping::Mapped);
        const auto requests = router.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].privatePort, 47624);
        EXPECT_EQ(requests[0].publicPort, 47624);
        EXPECT_GT(requests[0].lifetime, 0u);
        EXPECT_EQ(requests[1].privatePort, 47625);
    }
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(told, PortMapping::Mapped);
    const auto requests = router.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(requests[i].lifetime, 0u);
        EXPECT_EQ(requests[i].publicPort, 0);
    }
}

TEST(PortMapperTest, ASilentRouterMeansNoMappingWithinABound) {
    NatPmpRouter router(false);
    ASSERT_TRUE(router.bound());
    const auto started = std::chrono::steady_clock::now();
    PortMapper mapper({47624}, "127.0.0.1", INADDR_LOOPBACK, nullptr);
    EXPECT_EQ(WaitForOutcome(mapper), PortMapping::NotMapped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_FALSE(router.requests().empty());
}

// What the room code sees: the host's reachability, once, and nothing for a joiner.
TEST(PortMapperTest, TheHostLearnsWhetherOthersCanReachIt) {
    NatPmpRouter router(true);
    ASSERT_TRUE(router.bound());
    SessionConfig config;
    config.bindAddress = "127.0.0.1";
    config.port = static_cast<std::uint16_t>(test::TestPort() + 40);
    config.mapPorts = true;
    config.router = "127.0.0.1";
    config.mappedPorts = {static_cast<std::uint16_t>(config.port + 1)};
    IDirectPlay3A* play = CreateDirectPlay(config);
    EXPECT_EQ(HostReachability(play), HostReach::Off);
    std::vector<std::uint8_t> address = test::TcpAddress("");
    ASSERT_EQ(play->InitializeConnection(address.data(), 0), DP_OK);
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(play->Open(&desc, DPOPEN_CREATE), DP_OK);
    std::atomic<int> calls{0};
    std::atomic<HostReach> heard{HostReach::Off};
    WatchHostReachability(play, [&](HostReach reach) {
        heard = reach;
        ++calls;
    });
    for (int i = 0; i < 300 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(heard, HostReach::Mapped);
    EXPECT_EQ(HostReachability(play), HostReach::Mapped);
    ASSERT_EQ(router.requests().size(), 2u);
    EXPECT_EQ(router.requests()[1].privatePort, config.port + 1);
    play->Release();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(router.requests().size(), 4u);  // both removed
}

TEST(PortMapperTest, AMemberThatTakesTheHostRoleOverMapsTheSessionPort) {
    NatPmpRouter router(true);
    ASSERT_TRUE(router.bound());
    test::SessionFixture session(static_cast<std::uint16_t>(test::TestPort() + 43));
    test::Node host, member;
    ASSERT_EQ(session.Host(host, 2, "alice"), DP_OK);
    SessionConfig config = session.Config(3);
    config.mapPorts = true;
    config.router = "127.0.0.1";
    ASSERT_EQ(session.Join(member, config, 2, "bob"), DP_OK);
    EXPECT_EQ(HostReachability(member.play), HostReach::Off);
    host.play->Release();
    host.play = nullptr;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(member.NextSystem(DPSYS_HOST, &bytes));
    for (int i = 0; i < 300 && HostReachability(member.play) != HostReach::Mapped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(HostReachability(member.play), HostReach::Mapped);
    ASSERT_FALSE(router.requests().empty());
    EXPECT_EQ(router.requests()[0].privatePort, session.port());
}

}  // namespace
}  // namespace dplay
