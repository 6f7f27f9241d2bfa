// STUN messages against the published sample messages (integrity with short- and long-term keys,
// fingerprints, XOR'd addresses), and the decoder's refusal of anything not exactly one message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "StunMessage.h"

namespace dplay::turn {
namespace {

// The four sample messages of the STUN test vectors.
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
const Bytes kSampleIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};
const Bytes kSampleIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};
const Bytes kSampleLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29,
    0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88, 0xe3, 0x83, 0xaa, 0xe3,
    0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00, 0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f,
    0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36, 0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46,
    0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73, 0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70,
    0x6c, 0x65, 0x2e, 0x6f, 0x72, 0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6,
    0x4a, 0x3e, 0x02, 0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

constexpr const char* kShortTermPassword = "VOkJxbRl1RmTxUk/WvJxBt";
// The long-term sample's user name (six katakana) and its password after SASLprep.
const std::string kSampleUser = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
constexpr const char* kSamplePassword = "TheMatrIX";
constexpr const char* kSampleNonce = "f//499k954d6OL34oL9FSTvy64sA";

TEST(StunMessageTest, SampleMessagesDecodeWithTheirIntegrityAndFingerprint) {
    struct Case {
        const char* name;
        const Bytes* bytes;
        MessageClass kind;
        std::optional<TransportAddress> mapped;
        bool fingerprint;
    };
    TransportAddress v6;
    v6.v6 = true;
    const std::uint8_t v6Ip[16] = {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78,
                                   0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    std::memcpy(v6.ip.data(), v6Ip, 16);
    v6.port = 32853;
    const Case cases[] = {
        {"request", &kSampleRequest, MessageClass::Request, std::nullopt, true},
        {"IPv4 response", &kSampleIpv4Response, MessageClass::Success,
         TransportAddress::V4(0xC0000201, 32853), true},
        {"IPv6 response", &kSampleIpv6Response, MessageClass::Success, v6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = DecodeMessage(c.bytes->data(), c.bytes->size());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->method, Method::Binding);
        EXPECT_EQ(message->kind, c.kind);
        EXPECT_EQ(message->fingerprintValid, c.fingerprint);
        EXPECT_EQ(message->XorAddress(attr::kXorMappedAddress), c.mapped);
        EXPECT_TRUE(CheckIntegrity(c.bytes->data(), c.bytes->size(), *message, kShortTermPassword));
        EXPECT_FALSE(CheckIntegrity(c.bytes->data(), c.bytes->size(), *message, "VOkJxbRl1RmTxUk/WvJxBu"));
    }
    const auto request = DecodeMessage(kSampleRequest.data(), kSampleRequest.size());
    EXPECT_EQ(request->Text(attr::kUsername), "evtj:h6vY");
    EXPECT_EQ(request->Text(attr::kSoftware), "STUN test client");
}

TEST(StunMessageTest, LongTermSampleIsCheckedAndBuiltWithTheMd5Key) {
    const auto message = DecodeMessage(kSampleLongTermRequest.data(), kSampleLongTermRequest.size());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Text(attr::kUsername), kSampleUser);
    EXPECT_EQ(message->Text(attr::kRealm), "example.org");
    EXPECT_EQ(message->Text(attr::kNonce), kSampleNonce);
    const LongTermKey key = MakeLongTermKey(kSampleUser, "example.org", kSamplePassword);
    EXPECT_TRUE(CheckIntegrity(kSampleLongTermRequest.data(), kSampleLongTermRequest.size(), *message, key));
    EXPECT_FALSE(CheckIntegrity(kSampleLongTermRequest.data(), kSampleLongTermRequest.size(), *message,
                                MakeLongTermKey(kSampleUser, "example.org", "TheMatrix")));
    // One changed byte anywhere before the integrity attribute breaks it.
    Bytes changed = kSampleLongTermRequest;
    changed[60] ^= 1;
    const auto forged = DecodeMessage(changed.data(), changed.size());
    ASSERT_TRUE(forged);
    EXPECT_FALSE(CheckIntegrity(changed.data(), changed.size(), *forged, key));

    // The builder makes the same bytes (its padding is zeros, as the sample's is).
    TransactionId id;
    std::memcpy(id.data(), kSampleLongTermRequest.data() + 8, id.size());
    MessageBuilder builder(Method::Binding, MessageClass::Request, id);
    builder.Add(attr::kUsername, kSampleUser)
        .Add(attr::kNonce, kSampleNonce)
        .Add(attr::kRealm, "example.org");
    EXPECT_EQ(builder.Finish(key, false), kSampleLongTermRequest);
}

TEST(StunMessageTest, BuiltMessagesComeBackWithFingerprintAndXorAddresses) {
    const TransactionId id = NewTransactionId();
    TransportAddress v6;
    v6.v6 = true;
    v6.ip = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    v6.port = 1;
    MessageBuilder builder(Method::ChannelBind, MessageClass::Request, id);
    builder.AddChannel(0x4001)
        .AddXorAddress(attr::kXorPeerAddress, TransportAddress::V4(0x7F000002, 50000))
        .AddXorAddress(attr::kXorRelayedAddress, v6)
        .AddError(438, "Stale Nonce")
        .Add(attr::kData, "abcde");
    const Bytes bytes = builder.Finish(MakeLongTermKey("u", "r", "p"), true);
    const auto message = DecodeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, Method::ChannelBind);
    EXPECT_EQ(message->transaction, id);
    EXPECT_TRUE(message->fingerprintValid);
    EXPECT_TRUE(CheckIntegrity(bytes.data(), bytes.size(), *message, MakeLongTermKey("u", "r", "p")));
    EXPECT_EQ(message->Channel(), 0x4001);
    EXPECT_EQ(message->XorAddress(attr::kXorPeerAddress), TransportAddress::V4(0x7F000002, 50000));
    EXPECT_EQ(message->XorAddress(attr::kXorRelayedAddress), v6);
    ASSERT_TRUE(message->Error());
    EXPECT_EQ(message->Error()->code, 438);
    EXPECT_EQ(message->Error()->reason, "Stale Nonce");
    EXPECT_EQ(message->Text(attr::kData), "abcde");
    // On the wire the peer's address is XOR'd with the cookie: 127.0.0.2 does not appear as is.
    const Bytes plain = {0x7F, 0, 0, 2};
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());
}

TEST(StunMessageTest, DecoderRefusesWhatIsNotExactlyOneMessage) {
    auto with = [](std::size_t at, std::uint8_t value) {
        Bytes b = kSampleIpv4Response;
        b[at] = value;
        return b;
    };
    Bytes afterFingerprint = kSampleIpv4Response;
    afterFingerprint[3] += 8;
    afterFingerprint.insert(afterFingerprint.end(), {0x80, 0x22, 0x00, 0x04, 'a', 'b', 'c', 'd'});
    Bytes longIntegrity = kSampleLongTermRequest;  // MESSAGE-INTEGRITY of 24 bytes
    longIntegrity[3] += 4;
    longIntegrity[longIntegrity.size() - 21] = 24;
    longIntegrity.insert(longIntegrity.end(), {0, 0, 0, 0});
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only, cut", Bytes(kSampleIpv4Response.begin(), kSampleIpv4Response.begin() + 19)},
        {"one byte short", Bytes(kSampleIpv4Response.begin(), kSampleIpv4Response.end() - 1)},
        {"one byte long",
         [] {
             Bytes b = kSampleIpv4Response;
             b.push_back(0);
             return b;
         }()},
        {"length not a multiple of four", with(3, 0x3d)},
        {"length past the end", with(3, 0x40)},
        {"wrong cookie", with(4, 0x22)},
        {"top bits set", with(0, 0x81)},
        {"attribute runs past the end", with(23, 0x40)},
        {"fingerprint of 5 bytes", with(75, 5)},
        {"attribute after the fingerprint", afterFingerprint},
        {"integrity of 24 bytes", longIntegrity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeMessage(c.bytes.data(), c.bytes.size()));
    }
    // A changed fingerprint still decodes, marked wrong.
    const Bytes badFingerprint = with(79, 0x97);
    const auto message = DecodeMessage(badFingerprint.data(), badFingerprint.size());
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->fingerprintValid);
}

TEST(StunMessageTest, ChannelDataFramesAndTheirBounds) {
    const std::uint8_t payload[] = {1, 2, 3, 4, 5};
    const Bytes frame = EncodeChannelData(0x4abc, payload, sizeof payload);
    EXPECT_EQ(frame, (Bytes{0x4a, 0xbc, 0x00, 0x05, 1, 2, 3, 4, 5}));
    Bytes padded = frame;
    padded.insert(padded.end(), {0, 0, 0});
    for (const Bytes* b : std::initializer_list<const Bytes*>{&frame, &padded}) {
        const auto decoded = DecodeChannelData(b->data(), b->size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->channel, 0x4abc);
        EXPECT_EQ(Bytes(decoded->data, decoded->data + decoded->size), Bytes(payload, payload + 5));
    }
    const Bytes refused[] = {
        Bytes(frame.begin(), frame.end() - 1),  // shorter than it says
        {0x40, 0x00, 0x00},                     // no whole header
        {0x50, 0x00, 0x00, 0x00},               // past the last channel number
        {0x00, 0x01, 0x00, 0x00},               // a STUN message's first bytes
    };
    for (const Bytes& b : refused) EXPECT_FALSE(DecodeChannelData(b.data(), b.size()));
    const Bytes empty = EncodeChannelData(0x4000, nullptr, 0);
    const auto decoded = DecodeChannelData(empty.data(), empty.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size, 0u);
}

}  // namespace
}  // namespace dplay::turn
