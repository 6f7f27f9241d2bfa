// A session member with relay settings against a real relay server on loopback that grants one
// allocation per user name: the member holds that allocation while it is in the room (a second
// one for the name is refused) and gives it back when it leaves (a second one is then granted);
// refused at its join, it asks again later in the session.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CoturnServer.h"
#include "SessionTestSupport.h"

namespace corvelle::test {
namespace {

using dplay::test::Node;
using dplay::test::SessionFixture;

// The error code of another allocation for the name (0: granted; it is given back at once).
int AnotherAllocation(const CoturnServer& server) {
    DrivenClient probe(server.address(), "player", "tr0ub4dor");
    if (probe.Allocate()) {
        probe.client().Release();
        return 0;
    }
    return probe.client().lastError() ? probe.client().lastError()->code : -1;
}

// A host and a member whose settings name the server, at the fixture's loopback places.
void JoinRoom(const CoturnServer& server, SessionFixture& f, Node& host, Node& member) {
    ASSERT_TRUE(server.ready()) << server.Log();
    ASSERT_EQ(f.Host(host, 1, "host"), DP_OK);
    dplay::SessionConfig config = f.Config(2);
    config.turnServer = "127.0.0.1:" + std::to_string(server.address().port);
    config.turnUser = "player";
    config.turnPassword = "tr0ub4dor";
    ASSERT_EQ(f.Join(member, config, 1, "member"), DP_OK);
}

TEST(SessionAllocationTest, AMemberHoldsItsAllocationWhileInTheRoomAndGivesItBackOnClose) {
    CoturnServer server(CoturnServer::LabConfig("lt-cred-mech\nuser=player:tr0ub4dor\nuser-quota=1"));
    SessionFixture f(dplay::test::TestPort(), "127.0.9.");
    Node host, member;
    ASSERT_NO_FATAL_FAILURE(JoinRoom(server, f, host, member));
    // The member allocates on its network thread's next pass after the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(AnotherAllocation(server), 486);
    ASSERT_EQ(member.play->Close(), DP_OK);
    int answer = -1;
    for (int i = 0; i < 20 && answer != 0; ++i) {
        answer = AnotherAllocation(server);
        if (answer != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer, 0) << "the member's allocation outlived its session";
}

// The relay server does not know the member's name yet when it joins (as when the operator's
// side is a moment behind): the allocation is refused. Once the name is known, the member's next
// try holds the name's one allocation. (A granted probe keeps the name's quota taken for about a
// second after it gives its allocation back, so the probes are seconds apart.)
TEST(SessionAllocationTest, AMemberRefusedAtItsJoinAllocatesOnceTheServerKnowsItsName) {
    CoturnServer server(CoturnServer::LabConfig("lt-cred-mech\nuser-quota=1"));
    SessionFixture f(dplay::test::TestPort(), "127.0.10.");
    Node host, member;
    ASSERT_NO_FATAL_FAILURE(JoinRoom(server, f, host, member));
    // Refused within milliseconds of the join on loopback; the name comes well after.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(AnotherAllocation(server), 401);
    ASSERT_TRUE(server.AddUser("player", "tr0ub4dor"));
    int answer = 0;
    for (int i = 0; i < 3 && answer != 486; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        answer = AnotherAllocation(server);
    }
    EXPECT_EQ(answer, 486) << "the member did not ask for an allocation again";
}

}  // namespace
}  // namespace corvelle::test
