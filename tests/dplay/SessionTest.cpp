// Session objects in one process: the message queue, sizes and results of the surface, and
// several threads at once on one session (this program also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "SessionState.h"
#include "SessionTestSupport.h"
#include "ThreadSwitches.h"

namespace dplay::test {
namespace {

std::uint16_t NextPort() {
    static std::uint16_t next = static_cast<std::uint16_t>(TestPort() + 7000);
    return next += 3;
}

void DrainAll(Node& node) {
    std::vector<std::uint8_t> bytes;
    while (node.Next(&bytes, nullptr, 100)) {
    }
}

std::vector<std::uint8_t> Chat(const std::string& text) {
    std::vector<std::uint8_t> m(text.size() + 8, 0);
    std::memcpy(m.data() + 4, text.data(), text.size());
    return m;
}

// alice hosts at .2, bob joins from .3, and alice has heard of bob's player.
void FormPair(SessionFixture& session, Node& host, Node& guest) {
    ASSERT_EQ(session.Host(host, 2, "alice"), DP_OK);
    ASSERT_EQ(session.Join(guest, 3, 2, "bob"), DP_OK);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(host.NextSystem(DPSYS_CREATEPLAYERORGROUP, &bytes));
}

// A session of two with nothing to say sleeps between the transport's keep-alives (it polled every
// 5 ms, 200 wake-ups a second each), keeps its links beyond the peer time-out, and a message
// after a quiet spell wakes the far end at once rather than at its next timer.
TEST(SessionTest, AQuietSessionSleepsYetKeepsItsLinksAndAnswersAtOnce) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_NO_FATAL_FAILURE(FormPair(session, host, guest));
    std::vector<std::uint8_t> bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    constexpr int kQuietSeconds = 3;  // beyond the 1.65 s peer time-out
    const long before = OtherThreadsSwitches();
    if (before < 0) GTEST_SKIP() << "this system does not count a thread's context switches";
    std::this_thread::sleep_for(std::chrono::seconds(kQuietSeconds));
    const long wakeups = OtherThreadsSwitches() - before;
    EXPECT_LT(wakeups, 2 * 50 * kQuietSeconds) << "wake-ups of both peers in " << kQuietSeconds << " s";

    std::vector<double> delays;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::uint8_t byte = static_cast<std::uint8_t>(i);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(host.play->Send(host.player, guest.player, DPSEND_GUARANTEED, &byte, 1), DP_OK);
        DPID from = 0;
        ASSERT_TRUE(guest.Next(&bytes, &from, 2000));
        EXPECT_EQ(from, host.player) << "the guest lost the host's player while quiet";
        delays.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[2], 100) << "median delivery after a quiet spell, ms";
    DPID from = 0, to = 0;
    DWORD size = 0;
    EXPECT_EQ(host.play->Receive(&from, &to, DPRECEIVE_ALL, nullptr, &size), DPERR_NOMESSAGES)
        << "the host heard of a change while quiet";
}

TEST(SessionTest, ReceiveReportsTheSizeNeededAndKeepsTheMessage) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_NO_FATAL_FAILURE(FormPair(session, host, guest));
    std::vector<std::uint8_t> bytes;

    std::vector<std::uint8_t> payload(100);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(host.play->Send(host.player, guest.player, DPSEND_GUARANTEED, payload.data(), 100), DP_OK);
    ASSERT_TRUE(guest.event.Wait(3000));

    DPID from = 0, to = 0;
    DWORD size = 0;
    EXPECT_EQ(guest.play->Receive(&from, &to, DPRECEIVE_ALL, nullptr, &size), DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, 100u);
    std::vector<std::uint8_t> small(10);
    size = 10;
    EXPECT_EQ(guest.play->Receive(&from, &to, DPRECEIVE_ALL, small.data(), &size), DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, 100u);
    std::vector<std::uint8_t> buffer(150);
    size = 150;
    ASSERT_EQ(guest.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size), DP_OK);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(from, host.player);
    EXPECT_EQ(to, guest.player);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin()));
    size = 150;
    EXPECT_EQ(guest.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size), DPERR_NOMESSAGES);
}

TEST(SessionTest, SystemMessagesCarryNamesInsideTheReceiveBuffer) {
    SessionFixture session(NextPort());
    Node host, named, nameless;
    ASSERT_EQ(session.Host(host, 2, "alice"), DP_OK);
    ASSERT_EQ(session.Join(named, 3, 2, "bob"), DP_OK);
    ASSERT_EQ(session.Join(nameless, 4, 2, nullptr), DP_OK);

    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(host.NextSystem(DPSYS_CREATEPLAYERORGROUP, &bytes));
    const auto* create = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(bytes.data());
    EXPECT_EQ(create->dwPlayerType, DPPLAYERTYPE_PLAYER);
    EXPECT_EQ(create->dpId, named.player);
    const char* first = reinterpret_cast<const char*>(bytes.data());
    ASSERT_NE(create->dpnName.lpszShortNameA, nullptr);
    EXPECT_GE(create->dpnName.lpszShortNameA, first);
    EXPECT_LT(create->dpnName.lpszShortNameA, first + bytes.size());
    EXPECT_STREQ(create->dpnName.lpszShortNameA, "bob");

    ASSERT_TRUE(host.NextSystem(DPSYS_CREATEPLAYERORGROUP, &bytes));
    create = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(bytes.data());
    EXPECT_EQ(create->dpnName.lpszShortNameA, nullptr);

    ASSERT_EQ(named.play->DestroyPlayer(named.player), DP_OK);
    ASSERT_TRUE(host.NextSystem(DPSYS_DESTROYPLAYERORGROUP, &bytes));
    const auto* destroy = reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(bytes.data());
    EXPECT_EQ(destroy->dpId, named.player);
    EXPECT_STREQ(destroy->dpnName.lpszShortNameA, "bob");
    EXPECT_EQ(named.play->DestroyPlayer(named.player), DPERR_INVALIDPLAYER);
}

TEST(SessionTest, SendToAllReachesEveryOtherPlayerOnce) {
    SessionFixture session(NextPort());
    Node host, guest, second;
    ASSERT_EQ(session.Host(host, 2, "alice"), DP_OK);
    ASSERT_EQ(session.Join(guest, 3, 2, "bob"), DP_OK);
    // A second local player on the host's object.
    second.play = host.play;
    second.play->AddRef();
    ASSERT_EQ(SessionFixture::AddPlayer(second, "alice2"), DP_OK);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(guest.NextSystem(DPSYS_CREATEPLAYERORGROUP, &bytes));

    // Messages to one object's players share one queue; take the create notices out first.
    DrainAll(host);

    std::vector<std::uint8_t> hi = Chat("hi");
    ASSERT_EQ(host.play->Send(host.player, DPID_ALLPLAYERS, DPSEND_GUARANTEED, hi.data(),
                              static_cast<DWORD>(hi.size())),
              DP_OK);
    DPID from = 0;
    ASSERT_TRUE(guest.Next(&bytes, &from));
    EXPECT_EQ(from, host.player);
    EXPECT_EQ(bytes, hi);
    EXPECT_FALSE(guest.Next(&bytes, &from, 200));

    std::map<DPID, int> received;
    for (;;) {
        DPID f = 0, t = 0;
        DWORD size = 64;
        std::vector<std::uint8_t> b(64);
        if (host.play->Receive(&f, &t, DPRECEIVE_ALL, b.data(), &size) != DP_OK) break;
        ++received[t];
    }
    EXPECT_EQ(received[second.player], 1);
    EXPECT_EQ(received[host.player], 0);

    std::vector<std::uint8_t> big(SessionState::kMaxMessageSize + 1);
    EXPECT_EQ(host.play->Send(host.player, 0, DPSEND_GUARANTEED, big.data(), static_cast<DWORD>(big.size())),
              DPERR_SENDTOOBIG);
    EXPECT_EQ(host.play->Send(guest.player, 0, 0, hi.data(), static_cast<DWORD>(hi.size())),
              DPERR_INVALIDPLAYER);
}

TEST(SessionTest, HostingNeedsTheWellKnownPortToItself) {
    SessionFixture session(NextPort());
    Node first, second;
    ASSERT_EQ(session.Host(first, 2, "alice"), DP_OK);
    EXPECT_EQ(session.Host(second, 2, "again"), DPERR_CANTCREATESESSION);
}

TEST(SessionTest, JoinNeedsTheSessionPassword) {
    SessionFixture session(NextPort());
    Node host;
    host.play = CreateDirectPlay(session.Config(2));
    std::vector<std::uint8_t> address = TcpAddress("");
    ASSERT_EQ(host.play->InitializeConnection(address.data(), 0), DP_OK);
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.lpszSessionNameA = const_cast<char*>("locked");
    desc.lpszPasswordA = const_cast<char*>("sesame");
    ASSERT_EQ(host.play->Open(&desc, DPOPEN_CREATE), DP_OK);
    for (const char* password : {static_cast<const char*>(nullptr), "wrong", "sesame"}) {
        Node guest;
        guest.play = CreateDirectPlay(session.Config(3));
        std::vector<std::uint8_t> at = TcpAddress(session.Reach(2));
        ASSERT_EQ(guest.play->InitializeConnection(at.data(), 0), DP_OK);
        DPSESSIONDESC2 open = desc;
        open.lpszPasswordA = const_cast<char*>(password);
        EXPECT_EQ(guest.play->Open(&open, DPOPEN_JOIN),
                  password && std::strcmp(password, "sesame") == 0 ? DP_OK : DPERR_INVALIDPASSWORD)
            << (password ? password : "none");
    }
}

TEST(SessionTest, GetCapsTakesOnlyTheFortyByteDescription) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_EQ(session.Host(host, 2, "alice"), DP_OK);
    ASSERT_EQ(session.Join(guest, 3, 2, "bob"), DP_OK);
    for (DWORD size : {0u, 36u, 39u, 41u, 80u}) {
        DPCAPS caps{};
        caps.dwSize = size;
        EXPECT_EQ(guest.play->GetCaps(&caps, DPGETCAPS_GUARANTEED), DPERR_INVALIDPARAMS) << size;
    }
    EXPECT_EQ(guest.play->GetCaps(nullptr, DPGETCAPS_GUARANTEED), DPERR_INVALIDPARAMS);
    DPCAPS caps{};
    caps.dwSize = 40;
    ASSERT_EQ(guest.play->GetCaps(&caps, DPGETCAPS_GUARANTEED), DP_OK);
    EXPECT_EQ(caps.dwSize, 40u);
    EXPECT_LE(caps.dwLatency, 5u);  // loopback
}

TEST(SessionTest, OpenFailsCleanlyWhenThereIsNothingToJoin) {
    SessionFixture session(NextPort());
    Node guest;
    guest.play = CreateDirectPlay(session.Config(3));
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    EXPECT_EQ(guest.play->Open(&desc, DPOPEN_JOIN), DPERR_UNINITIALIZED);
    std::vector<std::uint8_t> address = TcpAddress(session.Reach(30));
    ASSERT_EQ(guest.play->InitializeConnection(address.data(), 0), DP_OK);
    EXPECT_EQ(guest.play->InitializeConnection(address.data(), 0), DPERR_ALREADYINITIALIZED);
    EXPECT_EQ(guest.play->Open(&desc, DPOPEN_JOIN | DPOPEN_RETURNSTATUS), DPERR_NOSESSIONS);

    // A session that nobody answers for: the join gives up within its time-out.
    desc.guidInstance = kTestApplication;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(guest.play->Open(&desc, DPOPEN_JOIN), DPERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    DPID id = 0;
    EXPECT_EQ(guest.play->CreatePlayer(&id, nullptr, nullptr, nullptr, 0, 0), DPERR_NOCONNECTION);
    EXPECT_EQ(guest.play->Send(1, 0, 0, nullptr, 0), DPERR_NOCONNECTION);
}

TEST(SessionTest, AFullSessionRefusesNewcomers) {
    SessionFixture session(NextPort());
    Node host, second, third, late;
    ASSERT_EQ(session.Host(host, 2, "alice", DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, 2), DP_OK);
    ASSERT_EQ(session.Join(second, 3, 2, "bob"), DP_OK);
    EXPECT_EQ(session.Join(third, 4, 2, "carol"), DPERR_NONEWPLAYERS);
    // Once a player has left there is room again.
    second.play->Release();
    second.play = nullptr;
    std::vector<std::uint8_t> bytes;
    // Normally at once; a slow machine (sanitizers, two cores) may leave the leaving notice to
    // the peer time-out instead.
    ASSERT_TRUE(host.NextSystem(DPSYS_DESTROYPLAYERORGROUP, &bytes, 8000));
    EXPECT_EQ(session.Join(late, 5, 2, "dave"), DP_OK);
}

// The last Release while another thread is inside a blocking call waits for that call to
// return and only then frees the object.
TEST(SessionTest, ReleaseWaitsForCallsInProgress) {
    SessionFixture session(NextPort());
    IDirectPlay3A* play = CreateDirectPlay(session.Config(3));
    std::vector<std::uint8_t> address = TcpAddress(session.Reach(31));  // nobody answers there
    ASSERT_EQ(play->InitializeConnection(address.data(), 0), DP_OK);
    std::atomic<bool> inside{false}, returned{false};
    std::thread caller([&] {
        DPSESSIONDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.guidInstance = kTestApplication;
        inside = true;
        play->Open(&desc, DPOPEN_JOIN);
        returned = true;
    });
    while (!inside) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto started = std::chrono::steady_clock::now();
    play->Release();
    EXPECT_TRUE(returned);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    caller.join();
}

// Close on one thread ends another thread's join at once.
TEST(SessionTest, CloseEndsAJoinInProgress) {
    SessionFixture session(NextPort());
    Node guest;
    guest.play = CreateDirectPlay(session.Config(3));
    std::vector<std::uint8_t> address = TcpAddress(session.Reach(32));
    ASSERT_EQ(guest.play->InitializeConnection(address.data(), 0), DP_OK);
    std::atomic<HRESULT> result{DP_OK};
    std::atomic<bool> returned{false};
    std::thread joiner([&] {
        DPSESSIONDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.guidInstance = kTestApplication;
        result = guest.play->Open(&desc, DPOPEN_JOIN);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(guest.play->Close(), DP_OK);
    // Close ends the join at once; left alone it would run on to its 2.5 s time-out. The joining
    // thread may still be between the call's return and its next line, so allow it a moment.
    const auto closed = std::chrono::steady_clock::now();
    while (!returned && std::chrono::steady_clock::now() - closed < std::chrono::milliseconds(1000))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(returned);
    joiner.join();
    EXPECT_NE(result, DP_OK);
}

TEST(SessionTest, InitializeConnectionChecksTheAddress) {
    SessionFixture session(NextPort());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> address;
        HRESULT expected;
    };
    std::vector<std::uint8_t> truncated = TcpAddress("127.0.0.1");
    truncated[0] = static_cast<std::uint8_t>(truncated[0] + 1);  // claims one byte more than it has
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const DPCOMPOUNDADDRESSELEMENT serial = {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&other)};
    DWORD size = 0;
    BuildCompoundAddress(&serial, 1, nullptr, &size);
    std::vector<std::uint8_t> otherProvider(size);
    BuildCompoundAddress(&serial, 1, otherProvider.data(), &size);
    const Case cases[] = {
        {"empty text: this machine", TcpAddress(""), DP_OK},
        {"dotted address", TcpAddress("127.0.0.1"), DP_OK},
        {"address and port", TcpAddress("127.0.0.1:4000"), DP_OK},
        {"bad port", TcpAddress("127.0.0.1:99999"), DPERR_INVALIDPARAMS},
        {"bracketed IPv6 with port", TcpAddress("[::ffff:127.0.0.1]:4000"), DP_OK},
        {"bare IPv6", TcpAddress("::ffff:127.0.0.1"), DP_OK},
        {"bracketed IPv6 without port", TcpAddress("[::ffff:127.0.0.1]"), DP_OK},
        {"unclosed bracket", TcpAddress("[::1:4000"), DPERR_INVALIDPARAMS},
        {"other service provider", otherProvider, DPERR_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        Node node;
        node.play = CreateDirectPlay(session.Config(3));
        std::vector<std::uint8_t> bytes = c.address;
        EXPECT_EQ(node.play->InitializeConnection(bytes.data(), 0), c.expected) << c.name;
    }
    EXPECT_FALSE(ParseCompoundAddress(truncated.data(), truncated.size() - 1));
}

TEST(SessionTest, CompoundAddressSizes) {
    struct Case {
        std::string host;
        std::string expectedText;
    };
    const Case cases[] = {
        {"", ""},
        {"10.0.0.1", "10.0.0.1"},
        {std::string(199, 'h'), std::string(199, 'h')},
        {std::string(250, 'h'), std::string(199, 'h')},
    };
    IDirectPlayLobbyA* lobby = nullptr;
    ASSERT_EQ(DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0), DP_OK);
    IDirectPlayLobby2A* lobby2 = nullptr;
    ASSERT_EQ(lobby->QueryInterface(IID_IDirectPlayLobby2A, reinterpret_cast<void**>(&lobby2)), DP_OK);
    for (const Case& c : cases) {
        char inet[200] = {};
        std::strncpy(inet, c.host.c_str(), 199);
        const DPCOMPOUNDADDRESSELEMENT elements[2] = {
            {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&DPSPGUID_TCPIP)},
            {DPAID_INet, 200, inet}};
        DWORD size = 200;
        ASSERT_EQ(lobby2->CreateCompoundAddress(elements, 2, nullptr, &size), DPERR_BUFFERTOOSMALL);
        EXPECT_EQ(size, 8u + (20u + 16u) + (20u + 200u));
        std::vector<std::uint8_t> address(size);
        DWORD tooSmall = size - 1;
        EXPECT_EQ(lobby2->CreateCompoundAddress(elements, 2, address.data(), &tooSmall),
                  DPERR_BUFFERTOOSMALL);
        ASSERT_EQ(lobby2->CreateCompoundAddress(elements, 2, address.data(), &size), DP_OK);
        const auto parsed = ParseCompoundAddress(address.data(), address.size());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->serviceProvider, DPSPGUID_TCPIP);
        EXPECT_EQ(parsed->inet, c.expectedText);
    }
    // A field with no zero byte at all is read up to its end and no further.
    char full[200];
    std::memset(full, 'x', sizeof full);
    const DPCOMPOUNDADDRESSELEMENT unterminated = {DPAID_INet, 200, full};
    DWORD size = 0;
    lobby2->CreateCompoundAddress(&unterminated, 1, nullptr, &size);
    std::vector<std::uint8_t> address(size);
    ASSERT_EQ(lobby2->CreateCompoundAddress(&unterminated, 1, address.data(), &size), DP_OK);
    EXPECT_EQ(ParseCompoundAddress(address.data(), address.size())->inet, std::string(200, 'x'));

    void* none = nullptr;
    EXPECT_EQ(lobby->QueryInterface(IID_IDirectPlay3A, &none), DPERR_NOINTERFACE);
    lobby2->Release();
    lobby->Release();
}

TEST(SessionTest, EntryPoints) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(IID_IDirectPlay3A, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay3A, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(
        CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlayLobby2A, &object),
        DPERR_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay3A, &object),
              DP_OK);
    static_cast<IDirectPlay3A*>(object)->Release();

    IDirectPlayLobbyA* lobby = nullptr;
    ASSERT_EQ(DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0), DP_OK);
    DWORD size = 0;
    EXPECT_EQ(lobby->GetConnectionSettings(0, nullptr, &size), DPERR_NOTLOBBIED);
    lobby->Release();
}

// Several threads on one session while messages arrive: every message arrives once and each
// sender's guaranteed messages keep their order.
TEST(SessionTest, ThreadsShareOneSession) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_EQ(session.Host(host, 2, "alice"), DP_OK);
    ASSERT_EQ(session.Join(guest, 3, 2, "bob"), DP_OK);
    Node extra[3];
    for (Node& n : extra) {
        n.play = guest.play;
        n.play->AddRef();
        ASSERT_EQ(SessionFixture::AddPlayer(n, "helper"), DP_OK);
    }
    DrainAll(host);
    constexpr int kPerSender = 1500;
    constexpr int kExpected = 3 * kPerSender;
    std::atomic<int> total{0};
    int wrongOrder = 0;
    std::thread receiver([&] {
        std::map<DPID, int> next;
        std::vector<std::uint8_t> buffer(64);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (total < kExpected && std::chrono::steady_clock::now() < until) {
            host.event.Wait(50);
            for (;;) {
                DPID from = 0, to = 0;
                DWORD size = static_cast<DWORD>(buffer.size());
                if (host.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) != DP_OK) break;
                if (from == DPID_SYSMSG || size != sizeof(int)) continue;
                int value = 0;
                std::memcpy(&value, buffer.data(), sizeof value);
                if (value != next[from]++) ++wrongOrder;
                ++total;
            }
        }
    });
    std::vector<std::thread> senders;
    for (Node& n : extra) {
        senders.emplace_back([&n, &host] {
            for (int i = 0; i < kPerSender; ++i) {
                EXPECT_EQ(n.play->Send(n.player, host.player, DPSEND_GUARANTEED, &i, sizeof i), DP_OK);
                if (i % 100 == 0) {
                    DPCAPS caps{};
                    caps.dwSize = 40;
                    n.play->GetCaps(&caps, DPGETCAPS_GUARANTEED);
                    n.play->EnumPlayers(
                        nullptr, [](DPID, DWORD, const DPNAME*, DWORD, void*) -> BOOL { return 1; }, nullptr,
                        0);
                }
            }
        });
    }
    for (std::thread& t : senders) t.join();
    receiver.join();
    EXPECT_EQ(total, kExpected);
    EXPECT_EQ(wrongOrder, 0);
}

// Two local players of one object, each with a reader thread of its own waiting on its own
// event: a reader that takes the other's message off the socket while it waits hands it on, so
// each gets all of its own, in order, and no wait for a message that has come goes unanswered.
TEST(SessionTest, EachReaderGetsItsOwnMessagesWhoeverTakesThemIn) {
    SessionFixture session(NextPort());
    Node host, guest, second;
    ASSERT_NO_FATAL_FAILURE(FormPair(session, host, guest));
    second.play = host.play;
    second.play->AddRef();
    ASSERT_EQ(SessionFixture::AddPlayer(second, "carol"), DP_OK);
    DrainAll(host);
    DrainAll(second);
    DrainAll(guest);
    constexpr int kEach = 400;
    struct Result {
        int received = 0;
        int wrongOrder = 0;
        int unanswered = 0;  // waits that ran out with messages still to come
    };
    auto read = [](Node* node, Result* result) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (result->received < kEach && std::chrono::steady_clock::now() < until) {
            if (!node->event.Wait(2000)) ++result->unanswered;
            for (;;) {
                DPID from = 0, to = node->player;
                int value = 0;
                DWORD size = sizeof value;
                if (node->play->Receive(&from, &to, DPRECEIVE_TOPLAYER, &value, &size) != DP_OK) break;
                if (from == DPID_SYSMSG) continue;
                if (value != result->received) ++result->wrongOrder;
                ++result->received;
            }
        }
    };
    Result first, other;
    std::thread firstReader(read, &host, &first), otherReader(read, &second, &other);
    for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(guest.play->Send(guest.player, host.player, DPSEND_GUARANTEED, &i, sizeof i), DP_OK);
        ASSERT_EQ(guest.play->Send(guest.player, second.player, DPSEND_GUARANTEED, &i, sizeof i), DP_OK);
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    firstReader.join();
    otherReader.join();
    EXPECT_EQ(first.received, kEach);
    EXPECT_EQ(other.received, kEach);
    EXPECT_EQ(first.wrongOrder + other.wrongOrder, 0);
    EXPECT_EQ(first.unanswered + other.unanswered, 0);
}

// A reader's event outlives the session object: a thread still waiting on it while the object
// is released, and after, is not harmed (the layer's look at its sockets goes with it).
TEST(SessionTest, WaitingOnAnEventWhileItsObjectIsReleased) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_NO_FATAL_FAILURE(FormPair(session, host, guest));
    int value = 7;
    ASSERT_EQ(host.play->Send(host.player, guest.player, DPSEND_GUARANTEED, &value, sizeof value), DP_OK);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(guest.Next(&bytes));  // the guest's event has been set by the layer
    AutoResetEvent event = guest.event;
    std::atomic<bool> stop{false};
    std::atomic<int> waits{0};
    std::thread waiter([&] {
        while (!stop) {
            event.Wait(1);
            ++waits;
        }
    });
    while (waits < 3) std::this_thread::yield();
    guest.play->Release();
    guest.play = nullptr;
    const int atRelease = waits;
    while (waits < atRelease + 3) std::this_thread::yield();
    stop = true;
    waiter.join();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
}

// A reader waiting without a time-out sleeps on the object's sockets: releasing the object ends
// that sleep (it would wait for a datagram that never comes), and the event still wakes the
// reader afterwards.
TEST(SessionTest, AReaderAsleepOnTheSocketsWhileItsObjectIsReleased) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_NO_FATAL_FAILURE(FormPair(session, host, guest));
    AutoResetEvent event = guest.event;
    std::atomic<bool> sleeping{true}, setSeen{false};
    std::thread sleeper([&] {
        while (sleeping) setSeen = event.Wait(-1);
    });
    // Nothing arrives any more that would wake it by chance.
    host.play->Release();
    host.play = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    guest.play->Release();
    guest.play = nullptr;
    sleeping = false;
    setSeen = false;
    event.Set();
    sleeper.join();
    EXPECT_TRUE(setSeen);
}

// A reader that waited on its event sleeps on the object's sockets, and the network thread
// leaves them to it meanwhile; once it stops waiting they are watched again at once, so a
// message to a program that then only polls is taken in when it comes, not at the next timer.
TEST(SessionTest, AfterAReaderStopsWaitingMessagesAreStillTakenInAtOnce) {
    SessionFixture session(NextPort());
    Node host, guest;
    ASSERT_NO_FATAL_FAILURE(FormPair(session, host, guest));
    DrainAll(guest);
    std::vector<double> delays;
    for (int i = 0; i < 5; ++i) {
        // Set for the last message: waits again, till a time-out long enough for the network
        // thread to leave the sockets to this reader.
        while (guest.event.Wait(250)) {
        }
        int value = i;
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(host.play->Send(host.player, guest.player, DPSEND_GUARANTEED, &value, sizeof value), DP_OK);
        for (;;) {
            DPID from = 0, to = 0;
            DWORD size = sizeof value;
            if (guest.play->Receive(&from, &to, DPRECEIVE_ALL, &value, &size) == DP_OK && from != DPID_SYSMSG)
                break;
            ASSERT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        delays.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[2], 10) << "median delivery to a polling reader, ms";
}

// Six joiners start at one instant, so each is admitted while others' joins are in progress:
// every member ends up seeing every player, as the host does. Several rounds, as the order of
// admissions differs from round to round.
TEST(SessionTest, JoinersStartingTogetherAllSeeEveryPlayer) {
    constexpr int kJoiners = 6;
    constexpr std::size_t kEveryone = kJoiners + 1;
    for (int round = 0; round < 3; ++round) {
        SessionFixture session(NextPort());
        Node host;
        ASSERT_EQ(session.Host(host, 2, "host"), DP_OK);
        Node joiners[kJoiners];
        HRESULT results[kJoiners];
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kJoiners; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kJoiners) std::this_thread::yield();
                results[i] = session.Join(joiners[i], 3 + i, 2, "member");
            });
        }
        for (std::thread& t : threads) t.join();
        auto count = [](Node& n) {
            std::size_t players = 0;
            n.play->EnumPlayers(
                nullptr,
                [](DPID, DWORD, const DPNAME*, DWORD, void* context) -> BOOL {
                    ++*static_cast<std::size_t*>(context);
                    return 1;
                },
                &players, 0);
            return players;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        auto allSeeEveryone = [&] {
            if (count(host) != kEveryone) return false;
            for (Node& n : joiners)
                if (n.play == nullptr || count(n) != kEveryone) return false;
            return true;
        };
        for (int i = 0; i < kJoiners; ++i)
            ASSERT_EQ(results[i], DP_OK) << "round " << round << " joiner " << i;
        while (!allSeeEveryone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(count(host), kEveryone) << "round " << round;
        for (int i = 0; i < kJoiners; ++i)
            EXPECT_EQ(count(joiners[i]), kEveryone) << "round " << round << " joiner " << i;
    }
}

}  // namespace
}  // namespace dplay::test
