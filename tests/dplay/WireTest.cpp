// The frame decoder: what was encoded comes back, and anything cut short, padded or mislabelled
// is refused.
#include <gtest/gtest.h>

#include "Wire.h"

namespace dplay::wire {
namespace {

std::vector<Frame> SampleFrames() {
    std::vector<Frame> frames;
    auto add = [&](Type type) -> Frame& {
        frames.emplace_back();
        frames.back().type = type;
        return frames.back();
    };
    add(Type::EnumRequest).guid = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    add(Type::JoinRequest).text = "sesame";
    add(Type::JoinRequest);
    SessionInfo session;
    session.flags = DPSESSION_MIGRATEHOST;
    session.name = "room";
    add(Type::EnumReply).sessions.push_back(session);
    add(Type::EnumReply);
    Frame& accept = add(Type::JoinAccept);
    accept.id = 7;
    accept.token = 0x1122334455667788ull;
    accept.value = 1;
    accept.flag = true;
    accept.port = 47624;
    accept.sessions.push_back(session);
    accept.members = {{1, 0, 47624}, {3, 0x7F000003, 50000}};
    add(Type::JoinRefuse).id = static_cast<std::uint32_t>(DPERR_NOSESSIONS);
    Frame& added = add(Type::MemberAdded);
    added.id = 9;
    added.token = 5;
    added.ip = 0x7F000002;
    added.port = 1;
    Frame& hello = add(Type::Hello);
    hello.id = 4;
    hello.players = {{5, 0, std::string("bob"), std::nullopt}};
    add(Type::HelloAccept).players = {{2, 0, std::nullopt, std::string("")}};
    add(Type::IdRequest).id = 3;
    add(Type::IdGrant).value = 12;
    add(Type::PlayerAdded).players = {{6, 0, std::string("carol"), std::string("carol")}};
    add(Type::PlayerRemoved).id = 6;
    add(Type::HostChanged).id = 4;
    add(Type::MemberRemoved).id = 4;
    add(Type::Relay) = Relay(3, true, Encode(PlayerRemoved(6)));
    add(Type::Relayed) = Relayed(3, false, EncodeData(2, 0, "hi", 2));
    add(Type::RelayEnd);
    add(Type::HostQuery).id = 1;
    add(Type::HostHeard) = HostHeard(1, true);
    add(Type::RelayAddress) = RelayAddress(4, 0xCB007101, 49160);
    Frame& data = add(Type::Data);
    data.from = 2;
    data.to = 0;
    data.payload = {0, 0, 0, 0, 'h', 'i', 0, 0, 0, 0};
    return frames;
}

TEST(WireTest, FramesSurviveTheRoundTrip) {
    for (const Frame& frame : SampleFrames()) {
        const std::vector<std::uint8_t> bytes = Encode(frame);
        const std::optional<Frame> back = Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(back) << static_cast<int>(frame.type);
        EXPECT_EQ(Encode(*back), bytes) << static_cast<int>(frame.type);
    }
}

// The relay address frame's layout is what peers of this build read: id, IPv4, port.
TEST(WireTest, RelayAddressFrameBytes) {
    const std::vector<std::uint8_t> expected = {kMagic, kVersion, 40,   0,    4,    0,    0,
                                                0,      0x01,     0x71, 0x00, 0xCB, 0x08, 0xC0};
    EXPECT_EQ(Encode(RelayAddress(4, 0xCB007101, 49160)), expected);
}

TEST(WireTest, DamagedFramesAreRefused) {
    for (const Frame& frame : SampleFrames()) {
        const std::vector<std::uint8_t> bytes = Encode(frame);
        SCOPED_TRACE(static_cast<int>(frame.type));
        // Data and relay frames end with their payload, so only their fixed head can be cut short.
        const bool endsWithPayload =
            frame.type == Type::Data || frame.type == Type::Relay || frame.type == Type::Relayed;
        const std::size_t shortest = frame.type == Type::Data ? kDataHeaderSize
                                     : endsWithPayload        ? kHeaderSize + 5
                                                              : bytes.size();
        for (std::size_t n = 0; n < shortest; ++n) EXPECT_FALSE(Decode(bytes.data(), n)) << n;
        if (!endsWithPayload) {
            std::vector<std::uint8_t> longer = bytes;
            longer.push_back(0);
            EXPECT_FALSE(Decode(longer.data(), longer.size()));
        }
        for (std::size_t at : {0u, 1u, 3u}) {
            std::vector<std::uint8_t> bad = bytes;
            bad[at] ^= 0x40;
            EXPECT_FALSE(Decode(bad.data(), bad.size())) << at;
        }
    }
    for (std::uint8_t type : {0, 15, 38, 39, 41, 200}) {
        const std::uint8_t unknown[] = {kMagic, kVersion, type, 0, 0, 0, 0, 0};
        EXPECT_FALSE(Decode(unknown, sizeof unknown)) << int{type};
    }
    // A name whose stated length runs past the frame.
    const std::uint8_t overlong[] = {kMagic, kVersion, static_cast<std::uint8_t>(Type::PlayerAdded),
                                     0,      1,        0,
                                     0,      0,        1,
                                     0,      6,        0,
                                     0,      0,        0,
                                     0,      0,        0,
                                     0x10,   0,        'a'};
    EXPECT_FALSE(Decode(overlong, sizeof overlong));
}

}  // namespace
}  // namespace dplay::wire
