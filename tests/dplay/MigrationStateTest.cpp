// Several protocol states wired together in memory, so that orders of events which real
// sockets produce only by chance can be set up on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "SessionState.h"

namespace dplay {
namespace {

class MemoryNet;

struct Node : LinkActions {
    Node(MemoryNet& net, int index, Endpoint mesh)
        : net(net), index(index), mesh(mesh), state(*this, SessionConfig{}) {}
    LinkId Connect(const Endpoint& to) override;
    void Send(LinkId link, bool reliable, std::vector<std::uint8_t> frame) override;
    void Close(LinkId link) override;
    void Punch(const Endpoint& to) override;

    // The system message types queued for this node's players, in order.
    std::vector<DWORD> Drain() {
        std::vector<DWORD> types;
        std::vector<std::uint8_t> buffer(512);
        for (;;) {
            DPID from = 0, to = 0;
            DWORD size = static_cast<DWORD>(buffer.size());
            if (state.Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) != DP_OK) return types;
            DWORD type = 0;
            if (from == 0 && size >= 4) std::memcpy(&type, buffer.data(), 4);
            types.push_back(from == 0 ? type : 0);
        }
    }

    MemoryNet& net;
    int index;
    Endpoint mesh;
    SessionState state;
    LinkId nextLink = 1;
    bool alive = true;
};

// Delivers link events and frames in the order they were sent; a link is a pair of ends.
class MemoryNet {
public:
    Node& Add(std::uint16_t port) {
        const int index = static_cast<int>(nodes_.size());
        nodes_.push_back(std::make_unique<Node>(*this, index, Endpoint{0x7F000001u + index, port}));
        return *nodes_.back();
    }

    // No link can form between the two (a router that lets nothing through), or again it can.
    void Block(Node& a, Node& b) {
        blocked_.insert({a.index, b.index});
        blocked_.insert({b.index, a.index});
    }
    void Unblock() { blocked_.clear(); }

    // Whether a link between the two is up at the transport.
    bool Linked(const Node& a, const Node& b) const {
        for (const auto& [end, far] : ends_)
            if (end.first == a.index && far.first == b.index) return true;
        return false;
    }

    // This node's end of its link to the other, 0 without one.
    LinkId LinkBetween(const Node& a, const Node& b) const {
        for (const auto& [end, far] : ends_)
            if (end.first == a.index && far.first == b.index) return end.second;
        return 0;
    }

    // Bytes of frames the node has put on its links, and taken off them.
    std::uint64_t SentBy(const Node& n) const { return sent_.contains(n.index) ? sent_.at(n.index) : 0; }
    std::uint64_t ReceivedBy(const Node& n) const {
        return received_.contains(n.index) ? received_.at(n.index) : 0;
    }

    // Every link's far end is heard now (the transport's keep-alives).
    void HearAll() {
        for (const auto& [end, far] : ends_)
            if (nodes_[end.first]->alive) nodes_[end.first]->state.OnLinkHeard(end.second, now_);
    }

    // The next n handshakes are lost without a word, as on a lossy network.
    void LoseHandshakes(int n) { lostHandshakes_ = n; }

    LinkId Connect(Node& from, const Endpoint& to) {
        const LinkId link = from.nextLink++;
        ++sentTo_[to.ip];
        if (lostHandshakes_ > 0) {
            --lostHandshakes_;
            return link;
        }
        // A relay server's allocation lets anyone in (the member permitted every address), and
        // carries its own member's dial from a stand-in to a member that has sent towards the
        // relayed address.
        for (const auto& [owner, relayed] : relayed_)
            if (relayed == to && nodes_[owner]->alive)
                return LinkUp(from, link, *nodes_[owner],
                              Endpoint{0x7F000001u, std::uint16_t(40000 + from.index)}, to);
        if (auto standIn = standIns_.find({from.index, to.ip}); standIn != standIns_.end()) {
            for (auto& node : nodes_)
                if (node->alive && node->mesh == standIn->second &&
                    punched_.contains({node->index, relayed_.at(from.index).ip}))
                    return LinkUp(from, link, *node, relayed_.at(from.index), to);
            events_.push_back([&from, link] { from.state.OnLinkDown(link); });
            return link;
        }
        for (auto& node : nodes_) {
            if (node->alive && node->mesh == to && blocked_.contains({from.index, node->index})) return link;
            if (node->alive && node->mesh == to) return LinkUp(from, link, *node, from.mesh, to);
        }
        events_.push_back([&from, link] { from.state.OnLinkDown(link); });
        return link;
    }

    // The node has an allocation with this relayed address; the stand-in it dials each member's
    // address through (what the allocation's owner hands the state).
    void Allocate(Node& n, Endpoint relayed) { relayed_[n.index] = relayed; }
    std::vector<std::pair<Endpoint, Endpoint>> StandIns(Node& n) {
        std::vector<std::pair<Endpoint, Endpoint>> routes;
        for (const Endpoint& peer : n.state.RelayPeers()) {
            const Endpoint standIn{0x7F640000u + static_cast<std::uint32_t>(standIns_.size()) + 1, 1};
            standIns_[{n.index, standIn.ip}] = peer;
            routes.emplace_back(peer, standIn);
        }
        return routes;
    }
    void Punch(Node& from, const Endpoint& to) {
        punched_.insert({from.index, to.ip});
        ++sentTo_[to.ip];
    }
    // Punches and dials sent towards the address by anyone so far.
    int SentTo(const Endpoint& to) const { return sentTo_.contains(to.ip) ? sentTo_.at(to.ip) : 0; }

    // The node's end of its link to the other (0: none).
    LinkId LinkTo(const Node& a, const Node& b) const {
        for (const auto& [end, far] : ends_)
            if (end.first == a.index && far.first == b.index) return end.second;
        return 0;
    }

    // Reliable frames from the node wait until ReleaseHeld, so unreliable ones overtake them.
    void HoldReliableFrom(Node& node) { holding_ = node.index; }
    void ReleaseHeld() {
        holding_ = -1;
        for (auto& event : held_) events_.push_back(std::move(event));
        held_.clear();
    }

    void Send(Node& from, LinkId link, bool reliable, std::vector<std::uint8_t> frame) {
        auto it = ends_.find({from.index, link});
        if (it == ends_.end()) return;
        // Plain copies: clang 14 does not let a lambda capture structured bindings.
        const int to = it->second.first;
        const LinkId far = it->second.second;
        sent_[from.index] += frame.size();
        auto deliver = [this, to, far, frame = std::move(frame)] {
            Node& n = *nodes_[to];
            if (!n.alive) return;
            received_[to] += frame.size();
            n.state.OnFrame(far, frame.data(), frame.size(), now_);
        };
        (reliable && from.index == holding_ ? held_ : events_).push_back(std::move(deliver));
    }

    void Close(Node& from, LinkId link) {
        auto it = ends_.find({from.index, link});
        if (it == ends_.end()) return;
        const int to = it->second.first;
        const LinkId far = it->second.second;
        ends_.erase(it);
        ends_.erase({to, far});
        events_.push_back([this, to, far] {
            if (nodes_[to]->alive) nodes_[to]->state.OnLinkDown(far);
        });
    }

    // The node stops; each other node hears of it only when LoseLinksTo is called for it.
    void Kill(Node& node) { node.alive = false; }
    void LoseLinksTo(Node& dead, Node& at) {
        for (auto it = ends_.begin(); it != ends_.end();) {
            if (it->first.first == at.index && it->second.first == dead.index) {
                const LinkId link = it->first.second;
                it = ends_.erase(it);
                at.state.OnLinkDown(link);
            } else {
                ++it;
            }
        }
    }

    // The next n events only, so that a node can be stopped between two steps of a handshake.
    void Step(int n) {
        for (; n > 0 && !events_.empty(); --n) {
            auto event = std::move(events_.front());
            events_.pop_front();
            event();
        }
    }
    void Pump() {
        while (!events_.empty()) {
            auto event = std::move(events_.front());
            events_.pop_front();
            event();
        }
    }
    void Advance(std::uint64_t ms) {
        now_ += ms;
        for (auto& node : nodes_)
            if (node->alive) node->state.OnTick(now_);
        Pump();
    }
    std::uint64_t now() const { return now_; }

private:
    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<std::pair<int, LinkId>, std::pair<int, LinkId>> ends_;
    std::deque<std::function<void()>> events_;
    std::deque<std::function<void()>> held_;
    int holding_ = -1;
    int lostHandshakes_ = 0;
    LinkId LinkUp(Node& from, LinkId link, Node& node, Endpoint farRemote, Endpoint dialled) {
        const LinkId far = node.nextLink++;
        ends_[{from.index, link}] = {node.index, far};
        ends_[{node.index, far}] = {from.index, link};
        events_.push_back(
            [this, n = &node, far, farRemote] { n->state.OnLinkUp(far, farRemote, false, now_); });
        events_.push_back([&from, link, dialled, this] { from.state.OnLinkUp(link, dialled, false, now_); });
        return link;
    }

    std::set<std::pair<int, int>> blocked_;
    std::map<int, std::uint64_t> sent_;
    std::map<int, std::uint64_t> received_;
    std::map<int, Endpoint> relayed_;
    std::map<std::pair<int, std::uint32_t>, Endpoint>
        standIns_;  // (owner, stand-in ip): the member's address
    std::set<std::pair<int, std::uint32_t>> punched_;
    std::map<std::uint32_t, int> sentTo_;
    std::uint64_t now_ = 1000;
};

LinkId Node::Connect(const Endpoint& to) { return net.Connect(*this, to); }
void Node::Send(LinkId link, bool reliable, std::vector<std::uint8_t> frame) {
    net.Send(*this, link, reliable, std::move(frame));
}
void Node::Close(LinkId link) { net.Close(*this, link); }
void Node::Punch(const Endpoint& to) { net.Punch(*this, to); }

constexpr std::uint16_t kPort = 47624;
const GUID kInstance{7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};

DPID AddPlayer(MemoryNet& net, Node& node, const char* name) {
    const std::uint32_t request = node.state.BeginIdRequest(net.now() + 2500);
    net.Pump();
    DPID id = 0;
    EXPECT_EQ(node.state.IdResult(request, &id), DP_OK);
    node.state.AddLocalPlayer(id, std::string(name), std::nullopt, nullptr);
    net.Pump();
    return id;
}

// A session's host, with one player.
Node& AddHost(MemoryNet& net, std::uint32_t flags) {
    Node& host = net.Add(kPort);
    wire::SessionInfo info;
    info.flags = flags;
    info.instance = kInstance;
    host.state.Create(info, kPort);
    AddPlayer(net, host, "host");
    return host;
}

// A host and three members, each with one player.
struct Session {
    MemoryNet net;
    Node& host = AddHost(net, DPSESSION_MIGRATEHOST);
    Node& a = net.Add(5001);
    Node& b = net.Add(5002);
    Node& c = net.Add(5003);

    Session() {
        for (Node* n : {&a, &b, &c}) {
            n->state.StartJoin(host.mesh, kInstance, std::nullopt, n->mesh.port, net.now() + 2500);
            net.Pump();
            EXPECT_EQ(n->state.JoinResult(), DP_OK);
            AddPlayer(net, *n, "member");
        }
        for (Node* n : {&host, &a, &b, &c}) {
            EXPECT_EQ(n->state.Players().size(), 4u);
            n->Drain();
        }
    }
};

int LocalPlayers(const Node& n) {
    int count = 0;
    for (const PlayerSnapshot& p : n.state.Players()) count += p.local ? 1 : 0;
    return count;
}

DPID LocalPlayer(const Node& n) {
    for (const PlayerSnapshot& p : n.state.Players())
        if (p.local) return p.id;
    return 0;
}

TEST(MigrationStateTest, NewHostsClaimMayArriveBeforeTheOldHostIsMissed) {
    Session s;
    // b asks for a player id just as the host dies: its request goes nowhere.
    const std::uint32_t request = s.b.state.BeginIdRequest(s.net.now() + 2500);
    s.net.Kill(s.host);
    s.net.Pump();
    // Only a notices at first; it takes the role and tells the others, who still see the host.
    s.net.LoseLinksTo(s.host, s.a);
    s.net.Pump();
    EXPECT_EQ(s.a.Drain(), (std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP, DPSYS_HOST}));
    EXPECT_TRUE(s.a.state.IsHost());
    DPID id = 0;
    EXPECT_FALSE(s.b.state.IdResult(request, &id).has_value());
    for (Node* n : {&s.b, &s.c}) {
        s.net.LoseLinksTo(s.host, *n);
        s.net.Pump();
        EXPECT_FALSE(n->state.IsHost());
        EXPECT_EQ(n->state.hostId(), s.a.state.selfId());
        EXPECT_EQ(n->Drain(), std::vector<DWORD>(LocalPlayers(*n), DPSYS_DESTROYPLAYERORGROUP));
    }
    // The waiting request went to the new host when b learnt who that is.
    ASSERT_EQ(s.b.state.IdResult(request, &id), DP_OK);
    s.b.state.AddLocalPlayer(id, std::string("late"), std::nullopt, nullptr);
    s.net.Pump();
    EXPECT_EQ(s.a.Drain(), (std::vector<DWORD>{DPSYS_CREATEPLAYERORGROUP}));
    EXPECT_EQ(s.c.state.Players().size(), 4u);
}

TEST(MigrationStateTest, EnumerationAndJoinDialAgainWhenAHandshakeIsLost) {
    Session s;
    Node& d = s.net.Add(5004);
    s.net.LoseHandshakes(2);
    d.state.StartEnum(s.host.mesh, GUID_NULL, s.net.now() + 750);
    for (int i = 0; i < 15 && !d.state.EnumDone(); ++i) s.net.Advance(50);
    EXPECT_EQ(d.state.TakeEnumResults().size(), 1u);
    s.net.LoseHandshakes(2);
    d.state.StartJoin(s.host.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !d.state.JoinResult(); ++i) s.net.Advance(50);
    EXPECT_EQ(d.state.JoinResult(), DP_OK);
    EXPECT_LT(s.net.now(), 1000u + 750u + 2500u);
}

// The data messages (first byte of each) queued for the node's players, in order.
std::vector<std::uint8_t> DataBytes(Node& n) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(64);
    for (;;) {
        DPID from = 0, to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        if (n.state.Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) != DP_OK) return bytes;
        if (from != 0 && size > 0) bytes.push_back(buffer[0]);
    }
}

// A fourth member, d (unless reachesB, one that cannot reach b directly); joined (or given up)
// within 2.5 s.
Node& JoinFourth(Session& s, bool reachesB) {
    Node& d = s.net.Add(5004);
    if (!reachesB) s.net.Block(d, s.b);
    d.state.StartJoin(s.host.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !d.state.JoinResult(); ++i) s.net.Advance(50);
    return d;
}
Node& JoinOutOfReachOfB(Session& s) { return JoinFourth(s, false); }

TEST(MigrationStateTest, MembersWithoutADirectLinkTalkThroughTheHost) {
    Session s;
    Node& d = JoinOutOfReachOfB(s);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    EXPECT_LT(s.net.now(), 1000u + 2500u);
    const DPID dave = AddPlayer(s.net, d, "dave");
    // The join completed on the host's answer; b follows through the host.
    for (int i = 0; i < 30 && (d.state.Players().size() < 5 || s.b.state.Players().size() < 5); ++i)
        s.net.Advance(100);
    EXPECT_EQ(d.state.Players().size(), 5u);
    EXPECT_EQ(s.b.state.Players().size(), 5u);
    s.b.Drain();
    const DPID bob = 5;  // b's player: host 1/2, a 3/4, b 5/6 (member id, player id)
    (void)bob;
    DPID bobPlayer = 0;
    for (const PlayerSnapshot& p : s.b.state.Players())
        if (p.local) bobPlayer = p.id;
    // Both ways, guaranteed and not, in order.
    for (std::uint8_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(d.state.Send(dave, DPID_ALLPLAYERS, i == 2 ? 0 : DPSEND_GUARANTEED, &i, 1), DP_OK);
        ASSERT_EQ(s.b.state.Send(bobPlayer, dave, DPSEND_GUARANTEED, &i, 1), DP_OK);
    }
    s.net.Pump();
    EXPECT_EQ(DataBytes(s.b), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(DataBytes(d), (std::vector<std::uint8_t>{1, 2, 3}));
    // Once a direct link can form, the pair links up and nothing is lost or doubled on the way.
    s.net.Unblock();
    for (std::uint8_t i = 4; i <= 20; ++i) {
        ASSERT_EQ(d.state.Send(dave, DPID_ALLPLAYERS, DPSEND_GUARANTEED, &i, 1), DP_OK);
        s.net.Advance(100);
    }
    std::vector<std::uint8_t> expected;
    for (std::uint8_t i = 4; i <= 20; ++i) expected.push_back(i);
    EXPECT_EQ(DataBytes(s.b), expected);
    EXPECT_EQ(DataBytes(s.a), (std::vector<std::uint8_t>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    // The host no longer carries the pair's traffic: a link d–b is up.
    s.net.Kill(s.host);
    s.net.LoseLinksTo(s.host, s.b);
    s.net.LoseLinksTo(s.host, d);
    s.net.Pump();
    const std::uint8_t last = 21;
    ASSERT_EQ(d.state.Send(dave, DPID_ALLPLAYERS, DPSEND_GUARANTEED, &last, 1), DP_OK);
    s.net.Pump();
    EXPECT_EQ(DataBytes(s.b), (std::vector<std::uint8_t>{21}));
}

// d cannot reach b and says hello through the host and through a and c as well: b, which has the
// host's relay, keeps it for d, so nothing of theirs goes two ways at once.
TEST(MigrationStateTest, AMemberWithTheHostsRelayKeepsItForANewcomer) {
    Session s;
    Node& d = JoinOutOfReachOfB(s);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    const DPID dave = AddPlayer(s.net, d, "dave");
    for (int i = 0; i < 30 && s.b.state.Players().size() < 5; ++i) s.net.Advance(100);
    ASSERT_EQ(s.b.state.Players().size(), 5u);
    const DPID bob = LocalPlayer(s.b);
    for (std::uint8_t i = 1; i <= 20; ++i) {
        const std::uint64_t aBefore = s.net.SentBy(s.a), cBefore = s.net.SentBy(s.c);
        ASSERT_EQ(s.b.state.Send(bob, dave, DPSEND_GUARANTEED, &i, 1), DP_OK);
        s.net.Pump();
        EXPECT_EQ(s.net.SentBy(s.a), aBefore) << "message " << int(i);
        EXPECT_EQ(s.net.SentBy(s.c), cBefore) << "message " << int(i);
        s.net.Advance(100);
    }
}

// While the host still holds guaranteed frames 1..k it relays from d to b, the pair links
// directly and d sends k+1..n over the new link: b hands over 1..n in order.
TEST(MigrationStateTest, RelayedFramesStillAtTheHostAreNotOvertakenByDirectOnes) {
    Session s;
    Node& d = JoinOutOfReachOfB(s);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    const DPID dave = AddPlayer(s.net, d, "dave");
    for (int i = 0; i < 30 && s.b.state.Players().size() < 5; ++i) s.net.Advance(100);
    ASSERT_EQ(s.b.state.Players().size(), 5u);
    DPID bobPlayer = 0;
    for (const PlayerSnapshot& p : s.b.state.Players())
        if (p.local) bobPlayer = p.id;
    s.b.Drain();

    s.net.HoldReliableFrom(s.host);
    for (std::uint8_t i = 1; i <= 5; ++i)
        ASSERT_EQ(d.state.Send(dave, bobPlayer, DPSEND_GUARANTEED, &i, 1), DP_OK);
    s.net.Pump();
    s.net.Unblock();
    for (int i = 0; i < 40 && !s.net.Linked(d, s.b); ++i) s.net.Advance(50);
    ASSERT_TRUE(s.net.Linked(d, s.b));
    for (std::uint8_t i = 6; i <= 10; ++i)
        ASSERT_EQ(d.state.Send(dave, bobPlayer, DPSEND_GUARANTEED, &i, 1), DP_OK);
    s.net.Advance(50);
    s.net.ReleaseHeld();
    s.net.Pump();
    EXPECT_EQ(DataBytes(s.b), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// b cannot link to a, the new host: it gives up within the join time-out with SESSIONLOST, and a
// drops b within the same bound, so c ends with one view that lacks b.
TEST(MigrationStateTest, AMemberThatCannotReachTheNewHostGivesUpWithinABound) {
    Session s;
    // Nobody can pass b's frames on either: c reaches a but not b.
    for (Node* n : {&s.a, &s.c}) {
        s.net.Block(*n, s.b);
        s.net.LoseLinksTo(*n, s.b);
        s.net.LoseLinksTo(s.b, *n);
    }
    s.net.Kill(s.host);
    for (Node* n : {&s.a, &s.b, &s.c}) s.net.LoseLinksTo(s.host, *n);
    s.net.Pump();
    EXPECT_TRUE(s.a.state.IsHost());
    EXPECT_EQ(s.b.state.hostId(), s.a.state.selfId());
    for (Node* n : {&s.a, &s.b, &s.c}) n->Drain();
    const std::uint64_t lost = s.net.now();
    while (s.b.state.phase() != SessionState::Phase::Lost && s.net.now() < lost + 5000) s.net.Advance(100);
    EXPECT_EQ(s.b.state.phase(), SessionState::Phase::Lost);
    EXPECT_EQ(s.b.state.lostCause(), SessionState::LostCause::NoPathToHost);
    EXPECT_LE(s.net.now(), lost + SessionConfig{}.joinTimeoutMs + 200);
    std::vector<DWORD> expected(2, DPSYS_DESTROYPLAYERORGROUP);  // a's and c's players
    expected.push_back(DPSYS_SESSIONLOST);
    EXPECT_EQ(s.b.Drain(), expected);
    s.net.Advance(200);
    EXPECT_EQ(s.c.Drain(), (std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP}));
    EXPECT_EQ(s.a.state.Players().size(), 2u);
    EXPECT_EQ(s.c.state.Players().size(), 2u);
}

// a and b can no longer link; then the host dies and every member (and the others) misses it.
void CutABThenLoseHost(Session& s, std::initializer_list<Node*> others = {}) {
    s.net.Block(s.a, s.b);
    s.net.LoseLinksTo(s.a, s.b);
    s.net.LoseLinksTo(s.b, s.a);
    s.net.Kill(s.host);
    for (Node* n : {&s.a, &s.b, &s.c}) s.net.LoseLinksTo(s.host, *n);
    for (Node* n : others) s.net.LoseLinksTo(s.host, *n);
    s.net.Pump();
}

// b reaches neither a, the new host, nor anyone else but c: after the host's death a and b talk
// through c, guaranteed frames both ways in order and once; when a and b can link at last they
// do, and the pair no longer needs c.
TEST(MigrationStateTest, AMemberThatCannotReachTheNewHostTalksThroughAnother) {
    Session s;
    CutABThenLoseHost(s);
    for (Node* n : {&s.a, &s.b, &s.c}) n->Drain();
    for (int i = 0; i < 60; ++i) s.net.Advance(100);  // well beyond the join time-out
    ASSERT_EQ(s.b.state.phase(), SessionState::Phase::Open);
    EXPECT_TRUE(s.a.state.IsHost());
    for (Node* n : {&s.b, &s.c}) {
        EXPECT_FALSE(n->state.IsHost());
        EXPECT_EQ(n->state.hostId(), s.a.state.selfId());
    }
    for (Node* n : {&s.a, &s.b, &s.c}) {
        EXPECT_EQ(n->state.Players().size(), 3u) << n->index;
        EXPECT_EQ(n->Drain(), std::vector<DWORD>{}) << n->index;
    }
    const DPID alice = LocalPlayer(s.a), bob = LocalPlayer(s.b);
    // While c relays, it sends no more than the pair gives it.
    const std::uint64_t sentBefore = s.net.SentBy(s.c), receivedBefore = s.net.ReceivedBy(s.c);
    for (std::uint8_t i = 1; i <= 10; ++i) {
        ASSERT_EQ(s.a.state.Send(alice, bob, DPSEND_GUARANTEED, &i, 1), DP_OK);
        ASSERT_EQ(s.b.state.Send(bob, DPID_ALLPLAYERS, DPSEND_GUARANTEED, &i, 1), DP_OK);
    }
    s.net.Pump();
    EXPECT_LE(s.net.SentBy(s.c) - sentBefore, s.net.ReceivedBy(s.c) - receivedBefore);
    const std::vector<std::uint8_t> first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(DataBytes(s.b), first);
    EXPECT_EQ(DataBytes(s.a), first);
    EXPECT_EQ(DataBytes(s.c), first);
    // A player made now gets its id from the new host through c and reaches everyone.
    AddPlayer(s.net, s.b, "late");
    s.net.Advance(100);
    for (Node* n : {&s.a, &s.b, &s.c}) EXPECT_EQ(n->state.Players().size(), 4u) << n->index;

    // The pair links directly once it can, mid-stream: nothing lost, doubled or reordered.
    s.net.Unblock();
    std::vector<std::uint8_t> expected;
    for (std::uint8_t i = 11; i <= 30; ++i) {
        ASSERT_EQ(s.b.state.Send(bob, alice, DPSEND_GUARANTEED, &i, 1), DP_OK);
        expected.push_back(i);
        s.net.Advance(100);
    }
    ASSERT_TRUE(s.net.Linked(s.a, s.b));
    EXPECT_EQ(DataBytes(s.a), expected);
    // c is no longer needed: it goes, and a and b still talk.
    s.net.Kill(s.c);
    s.net.LoseLinksTo(s.c, s.a);
    s.net.LoseLinksTo(s.c, s.b);
    s.net.Pump();
    const std::uint8_t last = 31;
    ASSERT_EQ(s.b.state.Send(bob, alice, DPSEND_GUARANTEED, &last, 1), DP_OK);
    for (int i = 0; i < 40; ++i) s.net.Advance(100);
    EXPECT_EQ(DataBytes(s.a), (std::vector<std::uint8_t>{31}));
    EXPECT_EQ(s.b.state.phase(), SessionState::Phase::Open);
}

// After the host's death b reaches the new host a only through c; a newcomer d at the new host
// cannot reach b directly either, and the new host cannot pass d's hello on: d's hello through
// c gets the pair together, and they talk through c.
TEST(MigrationStateTest, ANewcomerAtTheNewHostMeetsAMemberOnlyAnotherReaches) {
    Session s;
    CutABThenLoseHost(s);
    for (int i = 0; i < 10; ++i) s.net.Advance(100);
    ASSERT_TRUE(s.a.state.IsHost());
    Node& d = s.net.Add(5004);
    s.net.Block(d, s.b);
    d.state.StartJoin(s.a.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !d.state.JoinResult(); ++i) s.net.Advance(50);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    const DPID dave = AddPlayer(s.net, d, "dave");
    for (int i = 0; i < 40 && (d.state.Players().size() < 4 || s.b.state.Players().size() < 4); ++i)
        s.net.Advance(100);
    for (Node* n : {&s.a, &s.b, &s.c, &d}) EXPECT_EQ(n->state.Players().size(), 4u) << n->index;
    s.b.Drain();
    d.Drain();
    const DPID bob = LocalPlayer(s.b);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(d.state.Send(dave, bob, DPSEND_GUARANTEED, &i, 1), DP_OK);
        ASSERT_EQ(s.b.state.Send(bob, dave, DPSEND_GUARANTEED, &i, 1), DP_OK);
    }
    s.net.Pump();
    EXPECT_EQ(DataBytes(s.b), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(DataBytes(d), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    for (int i = 0; i < 40; ++i) s.net.Advance(100);
    for (Node* n : {&s.a, &s.b, &s.c, &d}) EXPECT_EQ(n->state.phase(), SessionState::Phase::Open) << n->index;
}

// b reaches the new host a only through c or d: the one that carries their frames is the way,
// and the other cannot speak for a to b meanwhile.
TEST(MigrationStateTest, AnotherMemberCannotSpeakForTheFarEndOfARelay) {
    Session s;
    Node& d = JoinFourth(s, true);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    CutABThenLoseHost(s, {&d});
    for (int i = 0; i < 10; ++i) s.net.Advance(100);
    ASSERT_EQ(s.b.state.phase(), SessionState::Phase::Open);
    const DPID alice = LocalPlayer(s.a), bob = LocalPlayer(s.b);
    const std::uint8_t real = 1;
    ASSERT_EQ(s.a.state.Send(alice, bob, DPSEND_GUARANTEED, &real, 1), DP_OK);
    const std::uint64_t cBefore = s.net.SentBy(s.c), dBefore = s.net.SentBy(d);
    s.net.Pump();
    ASSERT_EQ(DataBytes(s.b), (std::vector<std::uint8_t>{1}));
    // Whichever of c and d did not pass that frame on forges one from a.
    Node& other = s.net.SentBy(s.c) > cBefore ? d : s.c;
    ASSERT_TRUE(s.net.SentBy(s.c) == cBefore || s.net.SentBy(d) == dBefore);
    const std::uint8_t forged = 2;
    const std::vector<std::uint8_t> data = wire::EncodeData(alice, bob, &forged, 1);
    s.net.Send(other, s.net.LinkBetween(other, s.b), true,
               wire::Encode(wire::Relayed{s.a.state.selfId(), true, data}));
    s.net.Pump();
    EXPECT_EQ(DataBytes(s.b), std::vector<std::uint8_t>{});
}

// A member passes on only what a member gives it for a member it links to itself: a frame
// for someone it does not reach, or for itself, draws nothing back; one for a member it
// reaches goes on once, no longer than it came. (That member links the sender itself, so it
// takes nothing of the sender's through another.)
TEST(MigrationStateTest, AMemberRelaysNoMoreThanItIsGiven) {
    Session s;
    const LinkId toB = s.net.LinkBetween(s.a, s.b);
    ASSERT_NE(toB, 0u);
    const std::vector<std::uint8_t> data = wire::EncodeData(LocalPlayer(s.a), DPID_ALLPLAYERS, "x", 1);
    struct Case {
        std::uint32_t to;
        bool passed;
    };
    const Case cases[] = {
        {s.c.state.selfId(), true}, {s.b.state.selfId(), false}, {4242, false}, {s.a.state.selfId(), false}};
    for (const Case& c : cases) {
        s.b.Drain();
        s.c.Drain();
        const std::uint64_t sentBefore = s.net.SentBy(s.b);
        const std::vector<std::uint8_t> relay = wire::Encode(wire::Relay{c.to, true, data});
        s.net.Send(s.a, toB, true, relay);
        s.net.Pump();
        EXPECT_EQ(s.net.SentBy(s.b) - sentBefore, c.passed ? relay.size() : 0u) << c.to;
        EXPECT_EQ(DataBytes(s.c).size(), 0u) << c.to;
        EXPECT_EQ(s.b.state.phase(), SessionState::Phase::Open);
    }
}

// a, whose player is the oldest after the host's, loses only its link to the host: the others
// still hear the host, so a leaves with SESSIONLOST instead of claiming the role.
TEST(MigrationStateTest, AMemberCutOffFromTheHostAloneDoesNotBecomeASecondHost) {
    Session s;
    s.net.HearAll();
    s.net.Block(s.host, s.a);
    s.net.LoseLinksTo(s.host, s.a);
    s.net.Pump();
    EXPECT_FALSE(s.a.state.IsHost());
    s.net.LoseLinksTo(s.a, s.host);
    s.net.Pump();
    for (int i = 0; i < 30 && s.a.state.phase() != SessionState::Phase::Lost; ++i) {
        s.net.HearAll();
        s.net.Advance(100);
    }
    EXPECT_EQ(s.a.state.phase(), SessionState::Phase::Lost);
    const std::vector<DWORD> seen = s.a.Drain();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), DPSYS_HOST), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), DPSYS_SESSIONLOST);
    EXPECT_TRUE(s.host.state.IsHost());
    for (Node* n : {&s.b, &s.c}) {
        EXPECT_EQ(n->state.hostId(), s.host.state.selfId());
        EXPECT_EQ(n->state.Players().size(), 3u);
    }
}

// The successor misses the host first and asks while the others still hear it; as each of
// them misses the host too it says so unasked, so the claim stands without a second question.
TEST(MigrationStateTest, TheClaimStandsAsSoonAsTheLastMemberMissesTheHost) {
    Session s;
    s.net.HearAll();
    s.net.Kill(s.host);
    s.net.LoseLinksTo(s.host, s.a);
    s.net.Pump();
    EXPECT_FALSE(s.a.state.IsHost());
    s.net.LoseLinksTo(s.host, s.b);
    s.net.Pump();
    EXPECT_FALSE(s.a.state.IsHost());
    s.net.LoseLinksTo(s.host, s.c);
    s.net.Pump();
    EXPECT_TRUE(s.a.state.IsHost());
    for (Node* n : {&s.b, &s.c}) EXPECT_EQ(n->state.hostId(), s.a.state.selfId());
}

TEST(MigrationStateTest, DataThatOvertakesItsPlayersNoticeWaitsForIt) {
    Session s;
    const std::uint32_t request = s.b.state.BeginIdRequest(s.net.now() + 2500);
    s.net.Pump();
    DPID id = 0;
    ASSERT_EQ(s.b.state.IdResult(request, &id), DP_OK);
    s.net.HoldReliableFrom(s.b);
    s.b.state.AddLocalPlayer(id, std::string("late"), std::nullopt, nullptr);
    const char text[] = "hi";
    ASSERT_EQ(s.b.state.Send(id, DPID_ALLPLAYERS, 0, text, sizeof text), DP_OK);
    s.net.Pump();
    s.net.ReleaseHeld();
    s.net.Pump();
    for (Node* n : {&s.host, &s.a, &s.c})
        EXPECT_EQ(n->Drain(), (std::vector<DWORD>{DPSYS_CREATEPLAYERORGROUP, 0}));
}

// Membership is the host's: b losing its link to a changes nobody's view, so when the host goes
// b does not claim the role; it follows a, whose player is the oldest, and links to it again.
TEST(MigrationStateTest, ALinkLostBetweenMembersGivesNoSecondHost) {
    Session s;
    s.net.LoseLinksTo(s.a, s.b);
    s.net.LoseLinksTo(s.b, s.a);
    s.net.Pump();
    EXPECT_EQ(s.a.state.Players().size(), 4u);
    EXPECT_EQ(s.b.state.Players().size(), 4u);
    s.net.Kill(s.host);
    s.net.LoseLinksTo(s.host, s.b);
    s.net.Pump();
    EXPECT_FALSE(s.b.state.IsHost());
    EXPECT_EQ(s.b.state.hostId(), s.a.state.selfId());
    s.net.LoseLinksTo(s.host, s.a);
    s.net.Pump();
    EXPECT_TRUE(s.a.state.IsHost());
    s.net.LoseLinksTo(s.host, s.c);
    s.net.Pump();
    EXPECT_EQ(s.c.state.hostId(), s.a.state.selfId());
    EXPECT_EQ(s.c.Drain(), (std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP}));
    EXPECT_EQ(s.b.Drain(), (std::vector<DWORD>{DPSYS_DESTROYPLAYERORGROUP}));
    // b dials the new host again; a newcomer at the new host gets into the session.
    s.net.Advance(100);
    EXPECT_EQ(s.a.state.Players().size(), 3u);
    Node& d = s.net.Add(5004);
    d.state.StartJoin(s.a.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    s.net.Pump();
    EXPECT_EQ(d.state.JoinResult(), DP_OK);
}

TEST(MigrationStateTest, JoinAcceptedByAHostThatThenDiesFailsCleanly) {
    Session s;
    Node& d = s.net.Add(5004);
    d.state.StartJoin(s.host.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    // The host dies after admitting d but before the members have been told about d.
    s.net.Pump();
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    Node& e = s.net.Add(5005);
    e.state.StartJoin(s.host.mesh, kInstance, std::nullopt, e.mesh.port, s.net.now() + 2500);
    s.net.Kill(s.host);
    s.net.Pump();
    s.net.LoseLinksTo(s.host, e);
    s.net.Pump();
    s.net.Advance(3000);
    EXPECT_TRUE(e.state.JoinResult().has_value());
    EXPECT_NE(e.state.JoinResult(), DP_OK);
    EXPECT_EQ(e.state.phase(), SessionState::Phase::Idle);
    for (Node* n : {&s.a, &s.b, &s.c}) {
        s.net.LoseLinksTo(s.host, *n);
        s.net.Pump();
        EXPECT_EQ(n->state.Players().size(), 3u);  // a, b, c; e never arrived
    }
}

// Six newcomers ask to join at one moment, so each is admitted while the others' joins are still
// in progress: every one must link to (or be relayed to) every other and see every player.
TEST(MigrationStateTest, NewcomersAdmittedAtOnceAllSeeEachOther) {
    MemoryNet net;
    Node& host = AddHost(net, DPSESSION_MIGRATEHOST);
    std::vector<Node*> joiners;
    for (std::uint16_t i = 0; i < 6; ++i) joiners.push_back(&net.Add(static_cast<std::uint16_t>(5001 + i)));
    for (Node* n : joiners)
        n->state.StartJoin(host.mesh, kInstance, std::nullopt, n->mesh.port, net.now() + 2500);
    for (int i = 0; i < 40; ++i) net.Advance(50);
    for (Node* n : joiners) {
        ASSERT_EQ(n->state.JoinResult(), DP_OK) << "joiner " << n->index;
        AddPlayer(net, *n, "member");
    }
    net.Advance(50);
    for (Node* n : joiners) EXPECT_EQ(n->state.Players().size(), 7u) << "joiner " << n->index;
    EXPECT_EQ(host.state.Players().size(), 7u);
}

// One of two newcomers admitted together goes before it reaches the host: the other's join still
// completes, without waiting for a member that never arrives.
TEST(MigrationStateTest, ANewcomerThatVanishesMidJoinDoesNotHoldUpAnother) {
    MemoryNet net;
    Node& host = AddHost(net, 0);
    Node& gone = net.Add(5001);
    Node& stays = net.Add(5002);
    gone.state.StartJoin(host.mesh, kInstance, std::nullopt, gone.mesh.port, net.now() + 2500);
    stays.state.StartJoin(host.mesh, kInstance, std::nullopt, stays.mesh.port, net.now() + 2500);
    // Both links come up and both requests reach the host, which answers both; then gone stops.
    net.Step(6);
    net.Kill(gone);
    net.LoseLinksTo(gone, host);
    for (int i = 0; i < 10 && !stays.state.JoinResult(); ++i) net.Advance(100);
    EXPECT_EQ(stays.state.JoinResult(), DP_OK);
    AddPlayer(net, stays, "member");
    EXPECT_EQ(stays.state.Players().size(), 2u);
    EXPECT_EQ(host.state.Players().size(), 2u);
}

// Two newcomers admitted together cannot link directly, and the older one's hello is slow to
// reach the host: the younger's join completes without it, and its hello through the host, which
// finds no member to pass it to yet, goes again until one does.
TEST(MigrationStateTest, AHelloThroughTheHostToANewcomerNotYetInGoesAgain) {
    MemoryNet net;
    Node& host = AddHost(net, 0);
    Node& slow = net.Add(5001);
    Node& other = net.Add(5002);
    net.Block(slow, other);
    slow.state.StartJoin(host.mesh, kInstance, std::nullopt, slow.mesh.port, net.now() + 2500);
    other.state.StartJoin(host.mesh, kInstance, std::nullopt, other.mesh.port, net.now() + 2500);
    net.Step(6);  // both requests answered
    net.HoldReliableFrom(slow);
    for (int i = 0; i < 12; ++i) net.Advance(100);
    EXPECT_EQ(other.state.JoinResult(), DP_OK);
    AddPlayer(net, other, "other");
    net.ReleaseHeld();
    for (int i = 0; i < 12 && !slow.state.JoinResult(); ++i) net.Advance(100);
    ASSERT_EQ(slow.state.JoinResult(), DP_OK);
    AddPlayer(net, slow, "slow");
    for (int i = 0; i < 30 && (slow.state.Players().size() < 3 || other.state.Players().size() < 3); ++i)
        net.Advance(100);
    for (Node* n : {&host, &slow, &other}) EXPECT_EQ(n->state.Players().size(), 3u) << n->index;
}

// A newcomer joins the new host while the other members have not noticed the old host's loss
// yet, so they hold off the new host's claim and its news of the newcomer: once they follow the
// new host, they take that news and let the newcomer in.
TEST(MigrationStateTest, ANewcomerAtTheNewHostGetsInWhileOthersStillSeeTheOldOne) {
    Session s;
    s.net.Kill(s.host);
    s.net.LoseLinksTo(s.host, s.a);
    s.net.Pump();
    ASSERT_TRUE(s.a.state.IsHost());
    EXPECT_NE(s.b.state.hostId(), s.a.state.selfId());
    Node& d = s.net.Add(5004);
    d.state.StartJoin(s.a.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    s.net.Advance(100);
    for (Node* n : {&s.b, &s.c}) s.net.LoseLinksTo(s.host, *n);
    for (int i = 0; i < 20 && !d.state.JoinResult(); ++i) s.net.Advance(100);
    EXPECT_EQ(d.state.JoinResult(), DP_OK);
    AddPlayer(s.net, d, "late");
    for (Node* n : {&s.a, &s.b, &s.c, &d}) EXPECT_EQ(n->state.Players().size(), 4u);
}

// d sits behind a router that gives every destination a new port: it reaches the host (whose
// port is forwarded) and nobody else. With its relayed address announced, the members it joined
// link to it through its allocation, and e, who joins later, dials that address itself; so when
// the host dies nobody is left out and the new host's guaranteed message reaches everyone.
TEST(MigrationStateTest, AMemberReachedOnlyThroughItsRelayStaysWhenTheHostDies) {
    Session s;
    Node& d = s.net.Add(5004);
    for (Node* n : {&s.a, &s.b, &s.c}) s.net.Block(d, *n);
    d.state.StartJoin(s.host.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !d.state.JoinResult(); ++i) s.net.Advance(50);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    AddPlayer(s.net, d, "dave");
    const Endpoint relayed{0xCB007101u, 49160};
    s.net.Allocate(d, relayed);
    d.state.SetRelayedAddress(relayed);
    d.state.SetRelayRoutes(s.net.StandIns(d));
    s.net.Pump();
    for (Node* n : {&s.host, &s.a, &s.b, &s.c})
        EXPECT_EQ(n->state.RelayedAddressOf(d.state.selfId()), relayed);

    Node& e = s.net.Add(5005);
    s.net.Block(d, e);
    e.state.StartJoin(s.host.mesh, kInstance, std::nullopt, e.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !e.state.JoinResult(); ++i) s.net.Advance(50);
    ASSERT_EQ(e.state.JoinResult(), DP_OK);
    AddPlayer(s.net, e, "eve");
    EXPECT_EQ(e.state.RelayedAddressOf(d.state.selfId()), relayed);
    for (int i = 0; i < 60; ++i) s.net.Advance(100);
    for (Node* n : {&s.a, &s.b, &s.c, &e}) EXPECT_TRUE(s.net.Linked(d, *n)) << n->index;

    s.net.Kill(s.host);
    for (Node* n : {&s.a, &s.b, &s.c, &d, &e}) s.net.LoseLinksTo(s.host, *n);
    for (int i = 0; i < 40; ++i) s.net.Advance(100);
    ASSERT_TRUE(s.a.state.IsHost());
    for (Node* n : {&s.b, &s.c, &d, &e}) {
        EXPECT_EQ(n->state.phase(), SessionState::Phase::Open) << n->index;
        EXPECT_EQ(n->state.hostId(), s.a.state.selfId()) << n->index;
        DataBytes(*n);
    }
    DPID alice = 0;
    for (const PlayerSnapshot& p : s.a.state.Players())
        if (p.local) alice = p.id;
    const std::uint8_t launch = 42;
    ASSERT_EQ(s.a.state.Send(alice, DPID_ALLPLAYERS, DPSEND_GUARANTEED, &launch, 1), DP_OK);
    s.net.Pump();
    for (Node* n : {&s.b, &s.c, &d, &e})
        EXPECT_EQ(DataBytes(*n), (std::vector<std::uint8_t>{42})) << n->index;
}

// A relayed address is taken only as its own member announced it, through the host: a member
// naming an address for another, or telling a member directly, is not believed.
TEST(MigrationStateTest, ARelayedAddressCountsOnlyFromItsOwnMemberThroughTheHost) {
    Session s;
    const Endpoint decoy{0x0A000009u, 7};
    struct Case {
        const char* what;
        Node* sender;
        Node* over;  // the link it sends on
        std::uint32_t about;
    };
    const std::uint32_t bId = s.b.state.selfId(), aId = s.a.state.selfId();
    for (const Case& c : {Case{"for another member, to the host", &s.a, &s.host, bId},
                          Case{"for itself, past the host", &s.a, &s.c, aId},
                          Case{"for the host, to the host", &s.a, &s.host, s.host.state.selfId()}}) {
        s.net.Send(*c.sender, s.net.LinkTo(*c.sender, *c.over), true,
                   wire::Encode(wire::RelayAddress{c.about, decoy.ip, decoy.port}));
        s.net.Pump();
        for (Node* n : {&s.host, &s.a, &s.b, &s.c})
            EXPECT_FALSE(n->state.RelayedAddressOf(c.about).has_value()) << c.what << " at " << n->index;
    }
    s.a.state.SetRelayedAddress(decoy);
    s.net.Pump();
    for (Node* n : {&s.host, &s.b, &s.c}) EXPECT_EQ(n->state.RelayedAddressOf(aId), decoy) << n->index;
    // One address per member: a second announcement cannot restart what the first one set off.
    s.a.state.SetRelayedAddress(Endpoint{0x0A00000Au, 8});
    s.net.Pump();
    for (Node* n : {&s.host, &s.b, &s.c}) EXPECT_EQ(n->state.RelayedAddressOf(aId), decoy) << n->index;
}

// d, whom nobody reaches directly, names a third party's address as its relayed address (or its
// allocation is gone): over five minutes the others send that address a handful of datagrams
// each, not a stream.
TEST(MigrationStateTest, AnUnreachableRelayedAddressGetsNoStreamOfDatagrams) {
    Session s;
    Node& d = s.net.Add(5004);
    Node& e = s.net.Add(5005);
    for (Node* n : {&s.a, &s.b, &s.c, &e}) s.net.Block(d, *n);
    d.state.StartJoin(s.host.mesh, kInstance, std::nullopt, d.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !d.state.JoinResult(); ++i) s.net.Advance(50);
    ASSERT_EQ(d.state.JoinResult(), DP_OK);
    const Endpoint thirdParty{0xC6336401u, 9};
    d.state.SetRelayedAddress(thirdParty);
    s.net.Pump();
    e.state.StartJoin(s.host.mesh, kInstance, std::nullopt, e.mesh.port, s.net.now() + 2500);
    for (int i = 0; i < 50 && !e.state.JoinResult(); ++i) s.net.Advance(50);
    ASSERT_EQ(e.state.JoinResult(), DP_OK);
    ASSERT_EQ(e.state.RelayedAddressOf(d.state.selfId()), thirdParty);
    for (int i = 0; i < 3000; ++i) s.net.Advance(100);
    EXPECT_EQ(d.state.phase(), SessionState::Phase::Open);
    EXPECT_LE(s.net.SentTo(thirdParty), 5 * 100);  // five members, at most 100 datagrams each
}

}  // namespace
}  // namespace dplay
