// The receive thread over the real session layer, several session objects in this process, and
// the reading of room messages. No Qt: these run under ThreadSanitizer too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DirectPlayObject.h"
#include "ReceiveThread.h"
#include "SessionTestSupport.h"

namespace {

// Up to 5 s for what the layer's own threads bring about.
template <typename Done>
bool waitUntil(Done done) {
    for (int tries = 0; tries < 50 && !done(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
}

using dplay::test::Node;
using dplay::test::SessionFixture;
using Kind = RoomEvent::Kind;

std::string Describe(const RoomEvent& event) {
    switch (event.kind) {
        case Kind::PlayerCreated:
            return "created " + event.text;
        case Kind::PlayerDestroyed:
            return "destroyed " + event.text;
        case Kind::BecameHost:
            return "host";
        case Kind::Chat:
            return "chat " + event.text;
        case Kind::Launch:
            return "launch";
        case Kind::Dropped:
            return "dropped " + event.text;
        case Kind::LaunchNotFromHost:
            return "launch not from the host";
        case Kind::NoWayToNewHost:
            return "no way to the new host";
    }
    return "?";
}

// What a receive thread posted, in order, as the user-interface thread would take it.
class Posts {
public:
    ReceiveThread::Post Poster() {
        return [this](RoomEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(Describe(event));
            changed_.notify_all();
        };
    }
    // Waits until `count` events have arrived; returns them all.
    std::vector<std::string> WaitFor(std::size_t count, int timeoutMs = 5000) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<std::string> Now() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

HRESULT SendBytes(Node& from, const std::vector<std::uint8_t>& bytes) {
    return from.play->Send(from.player, DPID_ALLPLAYERS, DPSEND_GUARANTEED,
                           const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

TEST(RoomMessageTest, ChatAndLaunchMessagesHaveTheirByteLayout) {
    EXPECT_EQ(ChatMessage("ann: hi"),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 'a', 'n', 'n', ':', ' ', 'h', 'i', 0, 0, 0, 0}));
    EXPECT_EQ(ChatMessage(""), (std::vector<std::uint8_t>(8, 0)));
    EXPECT_EQ(LaunchMessage(), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST(RoomMessageTest, ReadsWhatTheRoomActsOnAndDropsTheRest) {
    struct Case {
        const char* what;
        DPID from;
        std::vector<std::uint8_t> bytes;
        const char* expected;  // nullptr: dropped
    };
    const std::vector<Case> cases = {
        {"chat", 7, {0, 0, 0, 0, 'h', 'i', 0, 0, 0, 0}, "chat hi"},
        {"chat cut at its first zero", 7, {0, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0}, "chat a"},
        {"chat without terminator", 7, {0, 0, 0, 0, 'x', 'y'}, "chat xy"},
        {"chat of no text", 7, {0, 0, 0, 0}, "chat "},
        {"launch", 7, {1, 0, 0, 0}, "launch"},
        {"launch with more bytes", 7, {1, 0, 0, 0, 9}, "launch"},
        {"three bytes", 7, {0, 0, 0}, "dropped of 3 bytes"},
        {"nothing", 7, {}, "dropped of 0 bytes"},
        {"type 2", 7, {2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0}, "dropped of type 2"},
        {"type with high bits", 7, {0, 0, 0, 1}, "dropped of type 16777216"},
        {"host", 0, {0x01, 0x01, 0, 0}, "host"},
        {"the layer's short message", 0, {1, 1, 0}, nullptr},
        {"session lost is not acted on", 0, {0x31, 0, 0, 0}, nullptr},
        {"short creation notice", 0, {3, 0, 0, 0, 1, 0, 0, 0}, nullptr},
        {"short departure notice", 0, {5, 0, 0, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<RoomEvent> event =
            ReadRoomMessage(c.from, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        if (c.expected == nullptr)
            EXPECT_FALSE(event.has_value()) << Describe(*event);
        else
            EXPECT_EQ(event ? Describe(*event) : "dropped", c.expected);
    }
}

TEST(RoomMessageTest, PlayerNoticesGiveTheShortNameOrUnknown) {
    char bob[] = "bob";
    DPMSG_CREATEPLAYERORGROUP created{
        DPSYS_CREATEPLAYERORGROUP, DPPLAYERTYPE_PLAYER, 9, 2, {sizeof(DPNAME), 0, bob, bob}};
    EXPECT_EQ(Describe(*ReadRoomMessage(0, &created, sizeof created)), "created bob");
    created.dpnName = DPNAME{sizeof(DPNAME), 0, nullptr, bob};
    EXPECT_EQ(Describe(*ReadRoomMessage(0, &created, sizeof created)), "created unknown");
    created.dwPlayerType = DPPLAYERTYPE_GROUP;
    EXPECT_FALSE(ReadRoomMessage(0, &created, sizeof created).has_value());

    // A group that leaves is looked for too (by its name, "unknown" when it has none).
    DPMSG_DESTROYPLAYERORGROUP destroyed{
        DPSYS_DESTROYPLAYERORGROUP, DPPLAYERTYPE_GROUP, 9, {sizeof(DPNAME), 0, nullptr, nullptr}};
    EXPECT_EQ(Describe(*ReadRoomMessage(0, &destroyed, sizeof destroyed)), "destroyed unknown");
}

class ReceiveThreadTest : public ::testing::Test {
protected:
    SessionFixture fixture_{47711};
};

TEST_F(ReceiveThreadTest, PostsPlayersChatLaunchAndDropsInTheirOrder) {
    Node host, bob, nameless;
    ASSERT_EQ(fixture_.Host(host, 1, "ann"), DP_OK);
    Posts posts;
    ReceiveThread thread(host.play, host.event, posts.Poster());

    ASSERT_EQ(fixture_.Join(bob, 2, 1, "bob"), DP_OK);
    ASSERT_EQ(SendBytes(bob, ChatMessage("bob: hi")), DP_OK);
    ASSERT_EQ(SendBytes(bob, {0, 0, 0}), DP_OK);
    ASSERT_EQ(SendBytes(bob, {2, 0, 0, 0, 'x', 0, 0, 0, 0}), DP_OK);
    // Larger than any buffer so far: the drain grows its buffer and goes on.
    const std::string longLine(20000, 'z');
    ASSERT_EQ(SendBytes(bob, ChatMessage(longLine)), DP_OK);
    // Bob is a member, not the host: his launch is not obeyed.
    ASSERT_EQ(SendBytes(bob, LaunchMessage()), DP_OK);
    // What comes over one link keeps its order; across links it need not.
    ASSERT_EQ(posts.WaitFor(6).size(), 6u);
    ASSERT_EQ(fixture_.Join(nameless, 3, 1, nullptr), DP_OK);
    ASSERT_EQ(posts.WaitFor(7).size(), 7u);
    bob.play->Release();
    bob.play = nullptr;

    EXPECT_THAT(posts.WaitFor(8),
                ::testing::ElementsAre("created bob", "chat bob: hi", "dropped of 3 bytes",
                                       "dropped of type 2", "chat " + longLine, "launch not from the host",
                                       "created unknown", "destroyed bob"));
}

// A member obeys a launch only from the room's present host: a forged one from another member
// starts nothing, and after a host change the new host's counts.
TEST_F(ReceiveThreadTest, ALaunchCountsOnlyFromThePresentHost) {
    Node ann, bob, cy;
    ASSERT_EQ(fixture_.Host(ann, 9, "ann"), DP_OK);
    ASSERT_EQ(fixture_.Join(bob, 10, 9, "bob"), DP_OK);
    ASSERT_EQ(fixture_.Join(cy, 11, 9, "cy"), DP_OK);
    // Bob sends to the players he knows: cy's must have reached him. And cy must know bob's
    // player before its thread starts, or its creation comes among the launches; when cy heard
    // of it only after its own player was made, the notice is waiting, and is taken out here.
    ASSERT_TRUE(waitUntil([&] { return dplay::PlayerLinks(bob.play).size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return dplay::PlayerLinks(cy.play).size() == 3; }));
    std::vector<std::uint8_t> notice;
    while (cy.Next(&notice, nullptr, 0)) {
    }
    Posts atCy;
    ReceiveThread cyThread(cy.play, cy.event, atCy.Poster());
    ASSERT_EQ(SendBytes(bob, LaunchMessage()), DP_OK);
    ASSERT_EQ(atCy.WaitFor(1).size(), 1u);
    ASSERT_EQ(SendBytes(ann, LaunchMessage()), DP_OK);
    ASSERT_EQ(atCy.WaitFor(2).size(), 2u);
    ann.play->Release();
    ann.play = nullptr;
    ASSERT_EQ(atCy.WaitFor(3).size(), 3u);
    // Bob takes the host role over (he is older than cy); once cy follows him, his launch counts.
    ASSERT_TRUE(waitUntil([&] { return dplay::IsHostPlayer(cy.play, bob.player); }));
    ASSERT_EQ(SendBytes(bob, LaunchMessage()), DP_OK);
    EXPECT_THAT(atCy.WaitFor(4),
                ::testing::ElementsAre("launch not from the host", "launch", "destroyed ann", "launch"));
}

TEST_F(ReceiveThreadTest, TheNewHostAloneHearsItHasBecomeHost) {
    Node ann, bob, cy;
    ASSERT_EQ(fixture_.Host(ann, 4, "ann"), DP_OK);
    ASSERT_EQ(fixture_.Join(bob, 5, 4, "bob"), DP_OK);
    ASSERT_EQ(fixture_.Join(cy, 6, 4, "cy"), DP_OK);
    Posts atBob, atCy;
    ReceiveThread bobThread(bob.play, bob.event, atBob.Poster());
    ReceiveThread cyThread(cy.play, cy.event, atCy.Poster());
    // Bob heard of cy before his thread ran: those notices are drained at the first wake-up.
    ASSERT_EQ(atBob.WaitFor(1).size(), 1u);
    ann.play->Release();
    ann.play = nullptr;

    EXPECT_THAT(atBob.WaitFor(3), ::testing::ElementsAre("created cy", "destroyed ann", "host"));
    // Cy's join completed on the host's answer: bob's player may reach it as a notice of its own
    // before ann's loss does.
    ASSERT_TRUE(waitUntil([&] {
        const auto now = atCy.Now();
        return std::find(now.begin(), now.end(), "destroyed ann") != now.end();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto atCyNow = atCy.Now();
    EXPECT_THAT(atCyNow, ::testing::AnyOf(::testing::ElementsAre("destroyed ann"),
                                          ::testing::ElementsAre("created bob", "destroyed ann")));
}

TEST_F(ReceiveThreadTest, StopEndsTheThreadWhileMessagesKeepComing) {
    Node host, bob;
    ASSERT_EQ(fixture_.Host(host, 7, "ann"), DP_OK);
    ASSERT_EQ(fixture_.Join(bob, 8, 7, "bob"), DP_OK);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) SendBytes(bob, ChatMessage("flood"));
    });
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> posted{0};
        {
            ReceiveThread thread(host.play, host.event, [&](RoomEvent) { ++posted; });
            while (posted.load() < 20) std::this_thread::yield();
            thread.Stop();
            const int atStop = posted.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(posted.load(), atStop) << "a post after Stop returned";
            thread.Stop();  // a second Stop, then the destructor's: nothing more happens
        }
    }
    sending.store(false);
    sender.join();
}

}  // namespace
