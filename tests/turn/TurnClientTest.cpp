// The client's transactions against a scripted server on its own clock: when requests go again
// and when it gives up, and which answers it believes.
#include <gtest/gtest.h>

#include "TurnClient.h"

namespace dplay::turn {
namespace {

struct Scripted {
    std::vector<Bytes> sent;
    std::vector<std::pair<std::uint64_t, Bytes>> sentAt;
    std::uint64_t now = 1000;
    TurnClient client;

    explicit Scripted(TurnSettings settings)
        : client(std::move(settings), TurnClient::Events{[this](const Bytes& b) {
                                                             sent.push_back(b);
                                                             sentAt.emplace_back(now, b);
                                                         },
                                                         nullptr, nullptr}) {}
    Message Last() const { return *DecodeMessage(sent.back().data(), sent.back().size()); }
    void Answer(const Bytes& b) { client.Receive(b.data(), b.size(), now); }
};

TurnSettings Settings() {
    TurnSettings s;
    s.server = TransportAddress::V4(0x7F000001, 3478);
    s.user = "player";
    s.password = "pass";
    s.firstWaitMs = 100;
    s.sends = 4;
    s.lastWaitFactor = 8;
    return s;
}

Bytes Challenge(const Message& request) {
    MessageBuilder b(request.method, MessageClass::Error, request.transaction);
    b.AddError(401, "Unauthorized").Add(attr::kRealm, "lab").Add(attr::kNonce, "n1");
    return b.Finish(std::nullopt, false);
}

Bytes AllocateSuccess(const Message& request, const std::optional<LongTermKey>& key) {
    MessageBuilder b(Method::Allocate, MessageClass::Success, request.transaction);
    b.AddXorAddress(attr::kXorRelayedAddress, TransportAddress::V4(0x0A000001, 50000))
        .AddXorAddress(attr::kXorMappedAddress, TransportAddress::V4(0x0A000002, 40000))
        .AddU32(attr::kLifetime, 600);
    return b.Finish(key, false);
}

TEST(TurnClientTest, RequestsGoAgainWithDoublingWaitsThenTheClientGivesUp) {
    Scripted s(Settings());
    s.client.Start(s.now);
    for (; s.now < 1000 + 2000; s.now += 10) s.client.Poll(s.now);
    // Sent at 0, 100, 300, 700 ms; the last answer awaited 8 first waits (800 ms) more.
    ASSERT_EQ(s.sentAt.size(), 4u);
    const std::uint64_t expected[] = {1000, 1100, 1300, 1700};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.sentAt[i].first, expected[i]);
        EXPECT_EQ(s.sentAt[i].second, s.sentAt[0].second);  // the same transaction each time
    }
    EXPECT_EQ(s.client.state(), TurnClient::State::Failed);
    EXPECT_EQ(s.client.failure(), TurnClient::Failure::NoAnswer);

    Scripted late(Settings());
    late.client.Start(late.now);
    for (; late.now <= 2490; late.now += 10) late.client.Poll(late.now);
    EXPECT_EQ(late.client.state(), TurnClient::State::Allocating);
    EXPECT_EQ(late.client.NextDueMs(), 2500u);
}

TEST(TurnClientTest, OnlyAnAnswerSignedWithTheCredentialAllocates) {
    Scripted s(Settings());
    s.client.Start(s.now);
    const Message first = s.Last();
    EXPECT_FALSE(first.Find(attr::kUsername));  // the first Allocate asks for the challenge
    s.Answer(Challenge(first));
    const Message second = s.Last();
    ASSERT_NE(second.transaction, first.transaction);
    EXPECT_EQ(second.Text(attr::kUsername), "player");
    EXPECT_EQ(second.Text(attr::kNonce), "n1");
    const LongTermKey key = MakeLongTermKey("player", "lab", "pass");
    EXPECT_TRUE(CheckIntegrity(s.sent.back().data(), s.sent.back().size(), second, key));

    // Unsigned, signed with another key, for another transaction: not believed.
    s.Answer(AllocateSuccess(second, std::nullopt));
    s.Answer(AllocateSuccess(second, MakeLongTermKey("player", "lab", "guess")));
    s.Answer(AllocateSuccess(first, key));
    EXPECT_EQ(s.client.state(), TurnClient::State::Allocating);
    s.Answer(AllocateSuccess(second, key));
    EXPECT_EQ(s.client.state(), TurnClient::State::Allocated);
    EXPECT_EQ(s.client.relayedAddress(), TransportAddress::V4(0x0A000001, 50000));
    EXPECT_EQ(s.client.mappedAddress(), TransportAddress::V4(0x0A000002, 40000));
    // The refresh is due a minute before the lifetime ends.
    EXPECT_EQ(s.client.NextDueMs(), s.now + 540 * 1000);
}

TEST(TurnClientTest, ASecondChallengeIsARefusal) {
    Scripted s(Settings());
    s.client.Start(s.now);
    s.Answer(Challenge(s.Last()));
    s.Answer(Challenge(s.Last()));
    EXPECT_EQ(s.client.state(), TurnClient::State::Failed);
    EXPECT_EQ(s.client.failure(), TurnClient::Failure::Refused);
    ASSERT_TRUE(s.client.lastError());
    EXPECT_EQ(s.client.lastError()->code, 401);
    EXPECT_EQ(s.sent.size(), 2u);
}

TEST(TurnClientTest, DataComesOnlyFromPeersItPermitted) {
    std::vector<Bytes> delivered;
    std::vector<Bytes> sent;
    TurnClient client(Settings(), TurnClient::Events{[&](const Bytes& b) { sent.push_back(b); },
                                                     [&](const TransportAddress&, const std::uint8_t* d,
                                                         std::size_t n) { delivered.emplace_back(d, d + n); },
                                                     nullptr});
    client.Start(0);
    auto last = [&] { return *DecodeMessage(sent.back().data(), sent.back().size()); };
    auto answer = [&](const Bytes& b) { return client.Receive(b.data(), b.size(), 0); };
    answer(Challenge(last()));
    const LongTermKey key = MakeLongTermKey("player", "lab", "pass");
    answer(AllocateSuccess(last(), key));
    const TransportAddress friendPeer = TransportAddress::V4(0x0A000009, 1000);
    client.Permit(friendPeer, 0);
    const Message permit = last();
    ASSERT_EQ(permit.method, Method::CreatePermission);
    answer(MessageBuilder(Method::CreatePermission, MessageClass::Success, permit.transaction)
               .Finish(key, false));
    EXPECT_TRUE(client.Permitted(friendPeer));

    auto dataFrom = [](const TransportAddress& peer, std::string_view text) {
        MessageBuilder b(Method::Data, MessageClass::Indication, NewTransactionId());
        b.AddXorAddress(attr::kXorPeerAddress, peer).Add(attr::kData, text);
        return b.Finish(std::nullopt, false);
    };
    EXPECT_TRUE(answer(dataFrom(TransportAddress::V4(0x0A000009, 2000), "friend")));  // any port of it
    EXPECT_TRUE(answer(dataFrom(TransportAddress::V4(0x0A00000A, 1000), "stranger")));
    MessageBuilder withFingerprint(Method::Data, MessageClass::Indication, NewTransactionId());
    withFingerprint.AddXorAddress(attr::kXorPeerAddress, friendPeer).Add(attr::kData, "mangled");
    Bytes mangled = withFingerprint.Finish(std::nullopt, true);
    mangled.back() ^= 1;
    EXPECT_FALSE(answer(mangled));
    const std::uint8_t frame[] = {0x40, 0x00, 0x00, 0x01, 'x'};  // no channel bound
    EXPECT_FALSE(answer(Bytes(frame, frame + sizeof frame)));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (Bytes{'f', 'r', 'i', 'e', 'n', 'd'}));
}

}  // namespace
}  // namespace dplay::turn
