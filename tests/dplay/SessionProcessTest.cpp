// Peers in processes of their own on loopback addresses 127.0.5.N, all on one well-known port (the third
// octet keeps this program apart from the other session tests).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "PeerProcess.h"

namespace dplay::test {
namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class SessionProcessTest : public ::testing::Test {
protected:
    // Each test gets a port of its own, so that nothing of the previous test can answer.
    std::uint16_t Port() const { return static_cast<std::uint16_t>(TestPort() + testIndex_ * 3); }
    void SetUp() override { testIndex_ = ++counter_; }

    std::unique_ptr<PeerProcess> Start(int n) {
        return std::make_unique<PeerProcess>("127.0.5." + std::to_string(n), Port());
    }
    std::string At(int n) const { return "127.0.5." + std::to_string(n); }

    std::unique_ptr<PeerProcess> Host(int n, const std::string& name, const std::string& option = "") {
        auto p = Start(n);
        p->Send("host room" + std::to_string(Port()) + " " + name + " " + option);
        EXPECT_TRUE(p->Expect("hosted"));
        return p;
    }
    std::unique_ptr<PeerProcess> Join(int n, int hostAt, const std::string& name) {
        auto p = Start(n);
        p->Send("join " + At(hostAt) + " " + name);
        EXPECT_TRUE(p->Expect("joined")) << name;
        return p;
    }

    int testIndex_ = 0;
    static inline int counter_ = 0;
};

TEST_F(SessionProcessTest, PeersCreateEnumerateJoinAndChat) {
    auto alice = Host(2, "alice");
    auto scout = Start(9);
    scout->Send("enum " + At(2));
    const auto session = scout->Expect("session ");
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, "session room" + std::to_string(Port()));
    EXPECT_TRUE(scout->Expect("enumdone 00000000"));

    auto bob = Join(3, 2, "bob");
    EXPECT_TRUE(alice->Expect("create bob"));
    auto carol = Join(4, 2, "carol");
    EXPECT_TRUE(alice->Expect("create carol"));
    EXPECT_TRUE(bob->Expect("create carol"));
    // Nobody is told of its own arrival, nor of those who were there before it.
    EXPECT_EQ(bob->Count("create bob"), 0);
    EXPECT_EQ(carol->Count("create", 200), 0);

    for (auto* p : {alice.get(), bob.get(), carol.get()}) {
        p->Send("players");
        EXPECT_EQ(p->Expect("players"), "players alice,bob,carol");
    }

    alice->Send("chat alice: hi");
    EXPECT_TRUE(bob->Expect("msg alice: hi"));
    EXPECT_TRUE(carol->Expect("msg alice: hi"));
    carol->Send("chat carol: hello");
    EXPECT_TRUE(alice->Expect("msg carol: hello"));
    EXPECT_TRUE(bob->Expect("msg carol: hello"));
    // The sender never gets its own message, and everyone else gets it once.
    EXPECT_EQ(carol->Count("msg carol", 200), 0);
    EXPECT_EQ(alice->Count("msg carol"), 1);

    bob->Send("caps");
    EXPECT_TRUE(bob->Expect("caps 00000000 "));
}

TEST_F(SessionProcessTest, EnumerationWithoutHostOnlyTimesOut) {
    auto scout = Start(9);
    const auto started = Clock::now();
    scout->Send("enum " + At(20));
    EXPECT_TRUE(scout->Expect("enumdone 00000000"));
    EXPECT_LT(ElapsedMs(started), 1000);
    EXPECT_EQ(scout->Count("session"), 0);

    // Joining what was not found fails cleanly with "no sessions".
    scout->Send("join " + At(20) + " zed");
    EXPECT_EQ(scout->Expect("joinfailed", 3000), "joinfailed " + std::string("887700DC"));
}

TEST_F(SessionProcessTest, GuaranteedMessagesKeepTheirOrder) {
    auto alice = Host(2, "alice");
    auto bob = Join(3, 2, "bob");
    ASSERT_TRUE(alice->Expect("create bob"));
    bob->Send("burst 500");
    ASSERT_TRUE(bob->Expect("burstdone"));
    for (int i = 0; i < 500; ++i) ASSERT_EQ(alice->Expect("msg seq "), "msg seq " + std::to_string(i));
}

// How a joiner goes, and how soon the others must hear of it.
struct Departure {
    const char* name;
    const char* command;  // sent to the peer; empty: a signal instead
    int signal;
    int withinMs;
};

TEST_F(SessionProcessTest, OthersHearOfAPeerThatGoes) {
    const Departure departures[] = {
        {"destroys its player", "leave", 0, 200},
        {"releases the session", "quit", 0, 200},
        {"is killed", "", SIGKILL, 3000},
        {"is stopped", "", SIGSTOP, 3000},
    };
    for (const Departure& d : departures) {
        SCOPED_TRACE(d.name);
        testIndex_ = ++counter_;
        auto alice = Host(2, "alice");
        auto bob = Join(3, 2, "bob");
        auto carol = Join(4, 2, "carol");
        ASSERT_TRUE(alice->Expect("create carol"));
        ASSERT_TRUE(bob->Expect("create carol"));
        const auto started = Clock::now();
        if (*d.command) {
            carol->Send(d.command);
        } else {
            carol->Signal(d.signal);
        }
        // Allow the scheduler a little beyond the bound; the bound itself is the point.
        EXPECT_TRUE(alice->Expect("destroy carol", d.withinMs + 300));
        EXPECT_TRUE(bob->Expect("destroy carol", d.withinMs + 300));
        EXPECT_LT(ElapsedMs(started), d.withinMs + 300);
        alice->Send("chat still here");
        EXPECT_TRUE(bob->Expect("msg still here"));
        EXPECT_EQ(alice->Count("becamehost"), 0);
    }
}

// A member that sends and leaves at once while the host's machine is too busy to read: when the
// host reads again, it gets every message before it hears that the member left.
TEST_F(SessionProcessTest, MessagesSentJustBeforeLeavingReachABusyHost) {
    auto alice = Host(2, "alice");
    auto bob = Join(3, 2, "bob");
    ASSERT_TRUE(alice->Expect("create bob"));
    alice->Signal(SIGSTOP);
    bob->Send("burst 20");
    bob->Send("quit");
    EXPECT_TRUE(bob->Expect("bye"));
    alice->Signal(SIGCONT);
    EXPECT_TRUE(alice->Expect("destroy bob"));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(alice->Expect("msg seq ", 500), "msg seq " + std::to_string(i));
    const auto lines = alice->Lines();
    const auto destroyed = std::find(lines.begin(), lines.end(), "destroy bob");
    EXPECT_EQ(std::find(destroyed, lines.end(), "msg seq 19"), lines.end());
}

TEST_F(SessionProcessTest, HostLossWithoutMigrationEndsTheSession) {
    auto alice = Host(2, "alice", "nomigrate");
    auto bob = Join(3, 2, "bob");
    auto carol = Join(4, 2, "carol");
    ASSERT_TRUE(bob->Expect("create carol"));
    alice->Signal(SIGKILL);
    for (auto* p : {bob.get(), carol.get()}) {
        EXPECT_TRUE(p->Expect("destroy alice", 3500));
        EXPECT_TRUE(p->Expect("lost", 500));
        EXPECT_EQ(p->Count("becamehost"), 0);
    }
    EXPECT_TRUE(bob->Expect("destroy carol"));
}

// Three peers lose their host to SIGKILL, go on with the oldest survivor as host, and a fourth
// process joins the new host.
TEST_F(SessionProcessTest, HostKilledSessionMigratesAndAcceptsNewJoiner) {
    auto alice = Host(2, "alice");
    auto bob = Join(3, 2, "bob");
    auto carol = Join(4, 2, "carol");
    ASSERT_TRUE(bob->Expect("create carol"));
    alice->Send("chat before");
    ASSERT_TRUE(carol->Expect("msg before"));

    const auto killed = Clock::now();
    alice->Kill();
    EXPECT_TRUE(bob->Expect("destroy alice", 3500));
    EXPECT_TRUE(carol->Expect("destroy alice", 3500));
    EXPECT_TRUE(bob->Expect("becamehost", 1000));
    EXPECT_LT(ElapsedMs(killed), 4000);
    EXPECT_EQ(carol->Count("becamehost", 300), 0);

    // The new host's history: the old host's player went first, then the host role came.
    const auto lines = bob->Lines();
    const auto position = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(position("destroy alice"), position("becamehost"));

    bob->Send("chat bob: still here");
    EXPECT_TRUE(carol->Expect("msg bob: still here"));

    auto dave = Start(5);
    dave->Send("join " + At(3) + " dave");
    ASSERT_TRUE(dave->Expect("joined", 6000));
    EXPECT_TRUE(bob->Expect("create dave"));
    EXPECT_TRUE(carol->Expect("create dave"));
    dave->Send("players");
    EXPECT_EQ(dave->Expect("players"), "players bob,carol,dave");
    carol->Send("chat carol: welcome");
    EXPECT_TRUE(dave->Expect("msg carol: welcome"));
    dave->Send("chat dave: thanks");
    EXPECT_TRUE(bob->Expect("msg dave: thanks"));
    EXPECT_TRUE(carol->Expect("msg dave: thanks"));
}

// A host whose program dies on a machine that stays up is missed at once, from the machine's
// answer that nothing listens on the port any more; a frozen one only after the peer time-out.
// With a time-out of 20 s, only that answer can make the first case pass.
TEST_F(SessionProcessTest, AHostThatDiesIsMissedBeforeTheTimeOutAFrozenOneIsNot) {
    char folder[] = "/tmp/dplay-process-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string configHome = folder;
    ::mkdir((configHome + "/Corvelle").c_str(), 0700);
    {
        std::ofstream store(configHome + "/Corvelle/dplay.conf");
        store << "[session]\npeerTimeout=20000\n";
    }
    const auto start = [&](int n) { return std::make_unique<PeerProcess>(At(n), Port(), configHome); };
    struct HostEnd {
        const char* name;
        int signal;
        bool missed;  // within the 1.5 s below
    };
    for (const HostEnd& end : {HostEnd{"killed", SIGKILL, true}, HostEnd{"frozen", SIGSTOP, false}}) {
        SCOPED_TRACE(end.name);
        testIndex_ = ++counter_;
        auto alice = start(2);
        alice->Send("host room" + std::to_string(Port()) + " alice");
        ASSERT_TRUE(alice->Expect("hosted"));
        std::vector<std::unique_ptr<PeerProcess>> members;
        for (const char* name : {"bob", "carol"}) {
            members.push_back(start(3 + static_cast<int>(members.size())));
            members.back()->Send("join " + At(2) + " " + name);
            ASSERT_TRUE(members.back()->Expect("joined")) << name;
        }
        ASSERT_TRUE(members[0]->Expect("create carol"));

        alice->Signal(end.signal);
        if (end.missed) {
            for (auto& p : members) EXPECT_TRUE(p->Expect("destroy alice", 1500));
            EXPECT_TRUE(members[0]->Expect("becamehost", 1000));
            members[1]->Send("chat carol: on");
            EXPECT_TRUE(members[0]->Expect("msg carol: on"));
        } else {
            for (auto& p : members) EXPECT_EQ(p->Count("destroy alice", 1500), 0);
        }
        EXPECT_EQ(members[1]->Count("becamehost"), 0);
    }
    std::filesystem::remove_all(configHome);
}

TEST_F(SessionProcessTest, FivePeersMigrateOnceWhenTheHostFreezes) {
    auto alice = Host(2, "alice");
    std::vector<std::unique_ptr<PeerProcess>> others;
    const char* names[] = {"bob", "carol", "dave", "erin"};
    for (int i = 0; i < 4; ++i) others.push_back(Join(3 + i, 2, names[i]));
    ASSERT_TRUE(alice->Expect("create erin"));
    ASSERT_TRUE(others[0]->Expect("create erin"));

    alice->Signal(SIGSTOP);
    for (auto& p : others) EXPECT_TRUE(p->Expect("destroy alice", 3500));
    EXPECT_TRUE(others[0]->Expect("becamehost", 1000));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(others[i]->Count("becamehost", i == 1 ? 300 : 0), 0) << names[i];

    others[3]->Send("chat erin: on");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(others[i]->Expect("msg erin: on")) << names[i];
    others[0]->Send("players");
    EXPECT_EQ(others[0]->Expect("players"), "players bob,carol,dave,erin");
}

TEST_F(SessionProcessTest, JoinDuringMigrationCompletesOrFailsCleanly) {
    auto alice = Host(2, "alice");
    auto bob = Join(3, 2, "bob");
    auto carol = Join(4, 2, "carol");
    ASSERT_TRUE(bob->Expect("create carol"));
    alice->Kill();
    // Dave knocks at the future host before it has taken the role over.
    auto dave = Start(5);
    const auto started = Clock::now();
    dave->Send("join " + At(3) + " dave");
    const auto outcome = dave->Expect("join", 6000);
    ASSERT_TRUE(outcome);
    EXPECT_LT(ElapsedMs(started), 6000);
    ASSERT_TRUE(bob->Expect("becamehost", 3500));
    std::unique_ptr<PeerProcess> again;
    if (*outcome == "joined") {
        EXPECT_TRUE(bob->Expect("create dave"));
        dave->Send("chat dave: in");
        EXPECT_TRUE(carol->Expect("msg dave: in"));
    } else {
        // A failed join leaves no trace with the others, and a second try succeeds.
        EXPECT_EQ(bob->Count("create dave", 300), 0);
        again = Join(6, 3, "dave");
        EXPECT_TRUE(carol->Expect("create dave"));
    }
    bob->Send("players");
    EXPECT_EQ(bob->Expect("players"), "players bob,carol,dave");
}

}  // namespace
}  // namespace dplay::test
