// The session log: one line for each frame refused or dropped (its type, the sender's role,
// why) and for each link made or lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionState.h"

namespace dplay {
namespace {

// Keeps what the state sends, decoded.
struct Links : LinkActions {
    LinkId Connect(const Endpoint&) override { return next++; }
    void Send(LinkId, bool, std::vector<std::uint8_t> frame) override {
        if (auto f = wire::Decode(frame.data(), frame.size())) sent.push_back(*f);
    }
    void Close(LinkId) override {}
    void Punch(const Endpoint&) override {}
    template <typename T>
    const T* Last() const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (const T* f = std::get_if<T>(&*it)) return f;
        return nullptr;
    }
    std::vector<wire::Frame> sent;
    LinkId next = 100;
};

const GUID kInstance{7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
constexpr Endpoint kNewcomer{0x7F000002, 40000};
constexpr std::uint64_t kNow = 1000;

class SessionLogTest : public ::testing::Test {
protected:
    SessionConfig Logged() {
        SessionConfig config;
        config.randomSeed = 1;
        config.log = [this](const std::string& line) { lines.push_back(line); };
        return config;
    }
    // A host with one member on link 1 (the member's join and hello came over it).
    void HostWithMember(SessionState& host, Links& links) {
        wire::SessionInfo session;
        session.instance = kInstance;
        host.Create(session, 47624);
        host.OnLinkUp(1, kNewcomer, false, kNow);
        Feed(host, 1, wire::JoinRequest{kInstance, std::nullopt});
        ASSERT_TRUE(links.Last<wire::JoinAccept>());
        const wire::JoinAccept accept = *links.Last<wire::JoinAccept>();
        Feed(host, 1, wire::Hello{accept.member, accept.token, kInstance, false, {}});
        ASSERT_TRUE(links.Last<wire::HelloAccept>());
        member = accept.member;
    }
    static void Feed(SessionState& state, LinkId link, const wire::Frame& f) {
        const std::vector<std::uint8_t> bytes = wire::Encode(f);
        state.OnFrame(link, bytes.data(), bytes.size(), kNow);
    }

    std::vector<std::string> lines;
    std::uint32_t member = 0;
};

TEST_F(SessionLogTest, ARefusedFrameIsOneLineWithItsTypeTheSendersRoleAndWhy) {
    Links links;
    SessionState host(links, Logged());
    HostWithMember(host, links);
    host.OnLinkUp(2, Endpoint{0x7F000003, 40001}, false, kNow);
    const std::string memberLink = "member " + std::to_string(member) + " (link 1)";
    const struct {
        const char* what;
        LinkId link;
        std::vector<std::uint8_t> bytes;
        std::string line;
    } cases[] = {
        {"an id grant from a member", 1, wire::Encode(wire::IdGrant{1, 99}),
         "refused IdGrant from " + memberLink + ": only the session's host sends it"},
        {"a host change from a new link", 2, wire::Encode(wire::HostChanged{5}),
         "refused HostChanged from a new link (link 2): only a member sends it"},
        {"a relay's end on its own", 1, wire::Encode(wire::RelayEnd{}),
         "refused RelayEnd from " + memberLink + ": it only ever comes inside a relayed frame"},
        {"a relay for its own sender", 1, wire::Encode(wire::Relay{member, true, {}}),
         "dropped Relay from " + memberLink + ": it is for its own sender"},
        {"bytes that are no frame",
         1,
         {wire::kMagic, wire::kVersion, 9, 0, 1},
         "dropped a frame of 5 bytes (type 9) from " + memberLink + ": it does not decode"},
    };
    for (const auto& c : cases) {
        lines.clear();
        host.OnFrame(c.link, c.bytes.data(), c.bytes.size(), kNow);
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.what;
    }
    // A frame the member may send says nothing.
    lines.clear();
    Feed(host, 1, wire::IdRequest{1});
    EXPECT_TRUE(links.Last<wire::IdGrant>());
    EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST_F(SessionLogTest, LinksMadeAndLostAreLogged) {
    Links links;
    SessionState host(links, Logged());
    HostWithMember(host, links);
    EXPECT_EQ(lines, (std::vector<std::string>{"link made: a new link (link 1) at 127.0.0.2:40000",
                                               "member " + std::to_string(member) + ": direct link made"}));
    lines.clear();
    host.OnLinkDown(1);
    EXPECT_EQ(lines, std::vector<std::string>{"link lost: member " + std::to_string(member) +
                                              " (link 1) at 127.0.0.2:40000"});
}

}  // namespace
}  // namespace dplay
