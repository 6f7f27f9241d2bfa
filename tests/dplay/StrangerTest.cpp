// A real session host on loopback (127.0.71.N) against what a stranger or a hostile member can
// send it: raw datagrams, a transport peer of the test's own that speaks the layer's frames, and
// forged error reports (raw sockets: the last case needs root).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "PeerProcess.h"
#include "SessionTestSupport.h"
#include "Wire.h"

namespace dplay::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string At(int n) { return "127.0.71." + std::to_string(n); }

std::uint32_t Ip(const std::string& text) {
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return a.s_addr;  // network order
}

long MsSince(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::set<DPID> PlayersOf(Node& node) {
    std::set<DPID> ids;
    node.play->EnumPlayers(
        nullptr,
        [](DPID id, DWORD, const DPNAME*, DWORD, void* context) -> BOOL {
            static_cast<std::set<DPID>*>(context)->insert(id);
            return 1;
        },
        &ids, 0);
    return ids;
}

// A UDP socket of the test's own, bound at an address of its choice.
class RawUdp {
public:
    explicit RawUdp(const std::string& at) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = Ip(at);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~RawUdp() { ::close(fd_); }
    void SendTo(const std::string& ip, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = Ip(ip);
        a.sin_port = htons(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The bytes that arrive within ms, and when the last datagram came (ms from the call).
    std::size_t Receive(int ms, long* lastAtMs = nullptr) {
        const auto start = Clock::now();
        std::size_t total = 0;
        for (long left = ms; left > 0; left = ms - MsSince(start)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buffer[2048];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            total += static_cast<std::size_t>(n);
            if (lastAtMs) *lastAtMs = MsSince(start);
        }
        return total;
    }

private:
    int fd_ = -1;
};

// The transport's connect datagram as a joiner's first packet carries it; anyone can send it
// with any source address.
std::vector<std::uint8_t> ConnectDatagram(std::uint32_t connectId) {
    struct {
        ENetProtocolHeader header;
        ENetProtocolConnect connect;
    } ENET_PACKED d{};
    d.header.peerID = htons(static_cast<std::uint16_t>(ENET_PROTOCOL_MAXIMUM_PEER_ID) |
                            static_cast<std::uint16_t>(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
    d.header.sentTime = htons(1);
    d.connect.header.command = static_cast<std::uint8_t>(ENET_PROTOCOL_COMMAND_CONNECT) |
                               static_cast<std::uint8_t>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
    d.connect.header.channelID = 0xFF;
    d.connect.header.reliableSequenceNumber = htons(1);
    d.connect.incomingSessionID = 0xFF;
    d.connect.outgoingSessionID = 0xFF;
    d.connect.mtu = htonl(ENET_HOST_DEFAULT_MTU);
    d.connect.windowSize = htonl(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    d.connect.channelCount = htonl(2);
    d.connect.packetThrottleInterval = htonl(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    d.connect.packetThrottleAcceleration = htonl(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    d.connect.packetThrottleDeceleration = htonl(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    d.connect.connectID = connectId;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&d);
    return {bytes, bytes + sizeof d};
}

// A transport peer of the test's own that speaks the layer's frames: a stranger, or a member
// that sends what no honest one would. While idle it keeps its link alive on a thread of its
// own and answers nothing.
class FramePeer {
public:
    explicit FramePeer(const std::string& at) {
        ENetAddress self{};
        self.host = Ip(at);
        host_ = enet_host_create(&self, 1, 2, 0, 0);
    }
    ~FramePeer() {
        Idle(false);
        if (host_) enet_host_destroy(host_);
    }
    void Idle(bool on) {
        if (on == idler_.joinable()) return;
        if (!on) {
            idler_.request_stop();
            idler_.join();
            return;
        }
        idler_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                ENetEvent e;
                if (enet_host_service(host_, &e, 5) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
            }
        });
    }
    bool Connect(const std::string& ip, std::uint16_t port) {
        ENetAddress to{};
        to.host = Ip(ip);
        to.port = port;
        peer_ = enet_host_connect(host_, &to, 2, 0);
        const auto start = Clock::now();
        ENetEvent e;
        while (peer_ && MsSince(start) < 2000)
            if (enet_host_service(host_, &e, 5) > 0 && e.type == ENET_EVENT_TYPE_CONNECT) return true;
        return false;
    }
    void Send(const std::vector<std::uint8_t>& bytes) {
        enet_peer_send(peer_, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host_);
    }
    void Send(const wire::Frame& f) { Send(wire::Encode(f)); }
    // The next frame of the type, waiting up to ms; frames of other types are passed over.
    template <typename T>
    std::optional<T> Next(int ms = 2000) {
        const auto start = Clock::now();
        ENetEvent e;
        while (MsSince(start) < ms) {
            if (enet_host_service(host_, &e, 5) <= 0 || e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            std::optional<wire::Frame> f = wire::Decode(e.packet->data, e.packet->dataLength);
            enet_packet_destroy(e.packet);
            if (f && std::holds_alternative<T>(*f)) return std::get<T>(*f);
        }
        return std::nullopt;
    }

    // Joins the session at the address as far as saying hello to the host; the JoinAccept.
    std::optional<wire::JoinAccept> JoinAsMember(const std::string& ip, std::uint16_t port) {
        if (!Connect(ip, port)) return std::nullopt;
        Send(wire::EnumRequest{GUID_NULL});
        const std::optional<wire::EnumReply> reply = Next<wire::EnumReply>();
        if (!reply || !reply->session) return std::nullopt;
        instance = reply->session->instance;
        Send(wire::JoinRequest{instance, std::nullopt});
        std::optional<wire::JoinAccept> accept = Next<wire::JoinAccept>();
        if (!accept || !accept->hostLink) return std::nullopt;  // the link must be the one to the host
        Send(wire::Hello{accept->member, accept->token, instance, false, {}});
        if (!Next<wire::HelloAccept>()) return std::nullopt;
        return accept;
    }

    // Asks the host for an id and announces a player under it; the id, 0 without an answer.
    DPID AddPlayer(const char* name) {
        Send(wire::IdRequest{1});
        const std::optional<wire::IdGrant> grant = Next<wire::IdGrant>();
        if (!grant) return 0;
        Send(wire::PlayerAdded{wire::PlayerInfo{grant->id, 0, std::string(name), std::nullopt}});
        return grant->id;
    }

    GUID instance = GUID_NULL;

private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    std::jthread idler_;
};

class StrangerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enet_initialize(); }
    std::uint16_t Port() const { return static_cast<std::uint16_t>(TestPort() + index_ * 3); }
    void SetUp() override {
        index_ = ++counter_;
        room_ = std::make_unique<SessionFixture>(Port(), "127.0.71.");
    }
    HRESULT Host(Node& node, DWORD maxPlayers = 0) {
        return room_->Host(node, 1, "host", DPSESSION_MIGRATEHOST, maxPlayers);
    }
    HRESULT Join(Node& node, int n, const char* name) { return room_->Join(node, n, 1, name); }
    std::unique_ptr<SessionFixture> room_;
    int index_ = 0;
    static inline int counter_ = 0;
};

// One connect datagram used to draw a resend of the answer every 100 ms for 30 s, and a
// hundred of them took every slot of the host.
TEST_F(StrangerTest, AConnectFromAStrangerEarnsLittleBackAndAFloodLeavesTheRoomOpen) {
    Node host;
    ASSERT_EQ(Host(host), DP_OK);
    RawUdp stranger(At(9));
    const std::vector<std::uint8_t> connect = ConnectDatagram(0x5EED);
    stranger.SendTo(At(1), Port(), connect);
    long lastAt = 0;
    const std::size_t back = stranger.Receive(3000, &lastAt);
    std::printf("one stranger datagram of %zu bytes: %zu bytes back within 3 s, the last after %ld ms\n",
                connect.size(), back, lastAt);
    EXPECT_GT(back, 0u);
    EXPECT_LE(back, 3 * connect.size());
    EXPECT_LT(lastAt, 2000);

    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) stranger.SendTo(At(1), Port(), ConnectDatagram(random()));
    Node guest;
    EXPECT_EQ(Join(guest, 2, "guest"), DP_OK);
}

// A link the transport has made but that has said nothing of the session yet: a packet longer
// than any frame is refused, so it neither holds memory nor reaches the protocol.
TEST_F(StrangerTest, APacketLongerThanAnyFrameIsRefused) {
    Node host;
    ASSERT_EQ(Host(host), DP_OK);
    FramePeer stranger(At(9));
    ASSERT_TRUE(stranger.Connect(At(1), Port()));
    stranger.Send(wire::EnumRequest{GUID_NULL});
    ASSERT_TRUE(stranger.Next<wire::EnumReply>());
    stranger.Send(std::vector<std::uint8_t>(1 << 20, 0xC7));
    // Frames on the channel are handed over in order: the question waits behind the packet.
    stranger.Send(wire::EnumRequest{GUID_NULL});
    EXPECT_FALSE(stranger.Next<wire::EnumReply>(1500));
    // Honest peers are not hurt.
    Node guest;
    EXPECT_EQ(Join(guest, 2, "guest"), DP_OK);
}

// A member that announces players under ids the host never granted it (the host's next ones
// among them) and more of them than the room holds.
TEST_F(StrangerTest, AMembersPlayersNeedIdsTheHostGrantedItAndRoomInTheSession) {
    Node host;
    ASSERT_EQ(Host(host, 4), DP_OK);
    FramePeer rogue(At(9));
    ASSERT_TRUE(rogue.JoinAsMember(At(1), Port()));
    const DPID granted = rogue.AddPlayer("rogue");
    ASSERT_NE(granted, 0u);
    for (DPID id = granted + 1; id < granted + 20; ++id)
        rogue.Send(wire::PlayerAdded{wire::PlayerInfo{id, 0, std::string("rogue"), std::nullopt}});
    rogue.Send(wire::EnumRequest{GUID_NULL});  // answered once the host has taken the rest
    ASSERT_TRUE(rogue.Next<wire::EnumReply>());
    std::set<DPID> expected{host.player, granted};
    EXPECT_EQ(PlayersOf(host), expected);

    // The ids the host grants next are free, and the room has its places.
    rogue.Idle(true);
    Node guest;
    ASSERT_EQ(Join(guest, 2, "guest"), DP_OK);
    EXPECT_FALSE(expected.contains(guest.player));
    expected.insert(guest.player);
    for (int i = 0; i < 100 && PlayersOf(host) != expected; ++i) ::usleep(10000);
    EXPECT_EQ(PlayersOf(host), expected);
}

// A member that never answers anyone's hello used to make every later join time out; now the
// joins complete on the host's answer, and the honest members still meet each other.
TEST_F(StrangerTest, AMemberThatNeverAnswersDoesNotHoldUpLaterJoins) {
    Node host;
    ASSERT_EQ(Host(host), DP_OK);
    FramePeer silent(At(9));
    ASSERT_TRUE(silent.JoinAsMember(At(1), Port()));
    silent.Idle(true);
    Node ann, bob;
    ASSERT_EQ(Join(ann, 2, "ann"), DP_OK);
    ASSERT_EQ(Join(bob, 3, "bob"), DP_OK);
    const std::set<DPID> all{host.player, ann.player, bob.player};
    for (int i = 0; i < 200 && (PlayersOf(ann) != all || PlayersOf(bob) != all); ++i) ::usleep(10000);
    EXPECT_EQ(PlayersOf(ann), all);
    EXPECT_EQ(PlayersOf(bob), all);
    std::uint8_t hello = 7;
    ASSERT_EQ(ann.play->Send(ann.player, bob.player, DPSEND_GUARANTEED, &hello, 1), DP_OK);
    std::vector<std::uint8_t> got;
    DPID from = 0;
    ASSERT_TRUE(bob.Next(&got, &from));
    while (from == DPID_SYSMSG && bob.Next(&got, &from)) {
    }
    EXPECT_EQ(from, ann.player);
    EXPECT_EQ(got, std::vector<std::uint8_t>{hello});
}

// Join requests from one address, renewed on fresh links and never followed by a hello, used to
// hold a place each until the room was full. One address now holds one place at a time, and
// the members hear of a newcomer only once its hello has come.
TEST_F(StrangerTest, UnfinishedJoinsFromOneAddressHoldOnePlaceAndAreListedToNobody) {
    Node host;
    ASSERT_EQ(Host(host, 4), DP_OK);
    FramePeer watcher(At(10));
    ASSERT_TRUE(watcher.JoinAsMember(At(1), Port()));
    ASSERT_NE(watcher.AddPlayer("watcher"), 0u);
    std::vector<std::unique_ptr<FramePeer>> flood;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(std::make_unique<FramePeer>(At(9)));
        ASSERT_TRUE(flood.back()->Connect(At(1), Port()));
        flood.back()->Send(wire::JoinRequest{watcher.instance, std::nullopt});
    }
    EXPECT_TRUE(flood[0]->Next<wire::JoinAccept>(1000));
    for (int i = 1; i < 3; ++i) EXPECT_FALSE(flood[i]->Next<wire::JoinAccept>(200)) << i;
    EXPECT_FALSE(watcher.Next<wire::MemberAdded>(300));
    watcher.Idle(true);
    for (auto& peer : flood) peer->Idle(true);
    // The host's player, the watcher's and one place for the flood's address: one of four is left.
    Node guest;
    EXPECT_EQ(Join(guest, 2, "guest"), DP_OK);
}

// The port of the UDP socket bound at ip, from the kernel's table.
std::uint16_t SocketPortAt(const std::string& ip) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    char wanted[9];
    std::snprintf(wanted, sizeof wanted, "%08X", Ip(ip));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.rfind(wanted, 0) == 0)
            return static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    }
    return 0;
}

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

// "Port unreachable" for a datagram from one address to another, quoting the given payload,
// as anyone on the way (or anyone at all) can send it.
std::vector<std::uint8_t> PortUnreachable(const std::string& fromIp, std::uint16_t fromPort,
                                          const std::string& toIp, std::uint16_t toPort,
                                          const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> packet(sizeof(icmphdr) + sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* icmp = reinterpret_cast<icmphdr*>(packet.data());
    icmp->type = ICMP_DEST_UNREACH;
    icmp->code = ICMP_PORT_UNREACH;
    auto* ip = reinterpret_cast<iphdr*>(packet.data() + sizeof(icmphdr));
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(sizeof(iphdr) + sizeof(udphdr) + payload.size()));
    ip->saddr = Ip(fromIp);
    ip->daddr = Ip(toIp);
    ip->check = Checksum(reinterpret_cast<std::uint8_t*>(ip), sizeof(iphdr));
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(icmphdr) + sizeof(iphdr));
    udp->source = htons(fromPort);
    udp->dest = htons(toPort);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    std::copy(payload.begin(), payload.end(),
              packet.begin() + sizeof(icmphdr) + sizeof(iphdr) + sizeof(udphdr));
    icmp->checksum = Checksum(packet.data(), packet.size());
    return packet;
}

// While the host stalls for half a second, forged reports that its port is closed reach both
// members: they must not take them for the host's end (which split the room into two hosts).
TEST_F(StrangerTest, ForgedPortUnreachableReportsDoNotEndAStalledHost) {
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw < 0) GTEST_SKIP() << "forging reports needs a raw socket (root)";
    auto start = [&](int n) { return std::make_unique<PeerProcess>(At(n), Port()); };
    auto alice = start(11);
    alice->Send("host room alice");
    ASSERT_TRUE(alice->Expect("hosted"));
    std::vector<std::unique_ptr<PeerProcess>> members;
    for (const char* name : {"bob", "carol"}) {
        members.push_back(start(12 + static_cast<int>(members.size())));
        members.back()->Send("join " + At(11) + " " + name);
        ASSERT_TRUE(members.back()->Expect("joined")) << name;
    }
    ASSERT_TRUE(members[0]->Expect("create carol"));
    const std::uint16_t ports[2] = {SocketPortAt(At(12)), SocketPortAt(At(13))};
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], 0);

    // A plausible quote: the transport's header and a ping, with numbers of the forger's choice.
    const std::vector<std::uint8_t> quote{0x80, 0x00, 0x12, 0x34, 0x85, 0xFF, 0x00, 0x07};
    alice->Signal(SIGSTOP);
    const auto stalled = Clock::now();
    while (MsSince(stalled) < 500) {
        for (int i = 0; i < 2; ++i) {
            const std::vector<std::uint8_t> report =
                PortUnreachable(At(12 + i), ports[i], At(11), Port(), quote);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = Ip(At(12 + i));
            ::sendto(raw, report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::usleep(20000);
    }
    alice->Signal(SIGCONT);
    ::close(raw);
    for (auto& p : members) {
        EXPECT_EQ(p->Count("becamehost", 1000), 0);
        EXPECT_EQ(p->Count("destroy alice"), 0);
    }
    members[1]->Send("chat carol: still here");
    EXPECT_TRUE(alice->Expect("msg carol: still here"));
}

}  // namespace
}  // namespace dplay::test
