// The frame decoder: what was encoded comes back, and anything cut short, padded or mislabelled
// is refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
    Frame& data = add(Type::Data);
    data.from = 2;
    data.to = 0;
    data.payload = {0, 0, 0, 0, 'h', 'i', 0, 0, 0, 0};
    return frames;
}

std::vector<std::uint8_t> Hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The bytes of every frame type as the first version of the format put them on the wire: peers
// of that version must keep reading ours, and we theirs. Taken from that version's encoder; never
// regenerate them from today's.
struct GoldenFrame {
    const char* name;
    Frame frame;
    const char* hex;
};

std::vector<GoldenFrame> GoldenFrames() {
    const GUID instance{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    const GUID application{0xA1A2A3A4, 0xB1B2, 0xC1C2, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}};
    SessionInfo session;
    session.flags = 0x11223344;
    session.instance = instance;
    session.application = application;
    session.maxPlayers = 8;
    session.currentPlayers = 3;
    session.user[0] = 0x01;
    session.user[1] = 0x0202;
    session.user[2] = 0x030303;
    session.user[3] = 0x04040404;
    session.name = "room";
    SessionInfo withPassword = session;
    withPassword.password = "";
    return {
        {"EnumRequest", EnumRequest(application), "c7010100a4a3a2a1b2b1c2c1d1d2d3d4d5d6d7d8"},
        {"EnumReply", EnumReply(session),
         "c701020001443322110403020106050807090a0b0c0d0e0f10a4a3a2a1b2b1c2c1d1d2d3d4d5d6d7d808000000030000000"
         "100"
         "00000202000003030300040404040400726f6f6dffff"},
        {"EnumReply without a session", EnumReply(std::nullopt), "c701020000"},
        {"JoinRequest", JoinRequest(instance, std::string("pw")),
         "c70103000403020106050807090a0b0c0d0e0f1002007077"},
        {"JoinAccept",
         JoinAccept(7, 0x1122334455667788ull, 1, true, 47624, withPassword,
                    {{1, 0, 47624}, {3, 0x7F000003, 50000}}),
         "c7010400070000008877665544332211010000000108ba443322110403020106050807090a0b0c0d0e0f10a4a3a2a1b2b1c"
         "2c1d1"
         "d2d3d4d5d6d7d80800000003000000010000000202000003030300040404040400726f6f6d0000020001000000000000000"
         "8ba03"
         "0000000300007f50c3"},
        {"JoinRefuse", JoinRefuse(DPERR_INVALIDPASSWORD), "c701050054017788"},
        {"MemberAdded", MemberAdded(9, 0x0102030405060708ull, 0x7F000002, 0xABCD),
         "c70106000900000008070605040302010200007fcdab"},
        {"Hello",
         Hello(4, 0x8877665544332211ull, instance, true,
               {{5, 0, std::string("bob"), std::nullopt}, {6, 2, std::string(""), std::string("Bo")}}),
         "c70107000400000011223344556677880403020106050807090a0b0c0d0e0f1001020005000000000000000300626f62fff"
         "f0600"
         "00000200000000000200426f"},
        {"HelloAccept", HelloAccept(2, false, {{8, 1, std::nullopt, std::string("x")}}),
         "c7010800020000000001000800000001000000ffff010078"},
        {"IdRequest", IdRequest(3), "c701090003000000"},
        {"IdGrant", IdGrant(3, 0x12345678), "c7010a000300000078563412"},
        {"PlayerAdded", PlayerAdded(PlayerInfo{6, 0, std::string("carol"), std::string("C")}),
         "c7010b00060000000100060000000000000005006361726f6c010043"},
        {"PlayerRemoved", PlayerRemoved(6), "c7010c0006000000"},
        {"HostChanged", HostChanged(4), "c7010d0004000000"},
        {"Data", *Decode(EncodeData(2, 5, "\x01\x02\x03", 3).data(), 15), "c7010e000200000005000000010203"},
        {"MemberRemoved", MemberRemoved(4), "c701200004000000"},
        {"Relay", Relay(3, true, Encode(PlayerRemoved(6))), "c70121000300000001c7010c0006000000"},
        {"Relayed", Relayed(3, false, EncodeData(2, 0, "hi", 2)),
         "c70122000300000000c7010e0002000000000000006869"},
        {"RelayEnd", RelayEnd(), "c7012300"},
        {"HostQuery", HostQuery(1), "c701240001000000"},
        {"HostHeard", HostHeard(1, true), "c70125000100000001"},
    };
}

TEST(WireTest, EveryFrameTypeKeepsTheFirstVersionsBytes) {
    for (const GoldenFrame& golden : GoldenFrames()) {
        SCOPED_TRACE(golden.name);
        const std::vector<std::uint8_t> bytes = Hex(golden.hex);
        EXPECT_EQ(Encode(golden.frame), bytes);
        const std::optional<Frame> read = Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(read);
        EXPECT_EQ(Encode(*read), bytes);
    }
    // The data frame's own encoder, which senders of data use.
    EXPECT_EQ(EncodeData(2, 0xFFFFFFFFu, "hi", 2), Hex("c7010e0002000000ffffffff6869"));
}

TEST(WireTest, FramesSurviveTheRoundTrip) {
    for (const Frame& frame : SampleFrames()) {
        const std::vector<std::uint8_t> bytes = Encode(frame);
        const std::optional<Frame> back = Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(back) << static_cast<int>(frame.type);
        EXPECT_EQ(Encode(*back), bytes) << static_cast<int>(frame.type);
    }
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
    for (std::uint8_t type : {0, 15, 200}) {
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
