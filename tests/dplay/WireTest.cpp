// The frame format: the bytes of every frame type stay those of the first version, what was
// encoded comes back, and anything cut short, padded or mislabelled is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "Wire.h"

namespace dplay::wire {
namespace {

std::vector<Frame> SampleFrames() {
    SessionInfo session;
    session.flags = DPSESSION_MIGRATEHOST;
    session.name = "room";
    return {
        EnumRequest{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}},
        JoinRequest{GUID_NULL, "sesame"},
        JoinRequest{},
        EnumReply{session},
        EnumReply{},
        JoinAccept{
            7, 0x1122334455667788ull, 1, true, 47624, session, {{1, 0, 47624}, {3, 0x7F000003, 50000}}},
        JoinRefuse{DPERR_NOSESSIONS},
        MemberAdded{9, 5, 0x7F000002, 1},
        Hello{4, 0, GUID_NULL, false, {{5, 0, std::string("bob"), std::nullopt}}},
        HelloAccept{0, false, {{2, 0, std::nullopt, std::string("")}}},
        IdRequest{3},
        IdGrant{0, 12},
        PlayerAdded{{6, 0, std::string("carol"), std::string("carol")}},
        PlayerRemoved{6},
        HostChanged{4},
        MemberRemoved{4},
        Relay{3, true, Encode(PlayerRemoved{6})},
        Relayed{3, false, EncodeData(2, 0, "hi", 2)},
        RelayEnd{},
        HostQuery{1},
        HostHeard{1, true},
        RelayAddress{4, 0xCB007101, 49160},
        Data{2, 0, {0, 0, 0, 0, 'h', 'i', 0, 0, 0, 0}},
    };
}

// Data and relay frames end with their payload, so only their fixed head can be cut short.
std::size_t FixedHead(const Frame& frame) {
    if (std::holds_alternative<Data>(frame)) return kDataHeaderSize;
    if (std::holds_alternative<Relay>(frame) || std::holds_alternative<Relayed>(frame))
        return kHeaderSize + 5;
    return 0;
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
        {"EnumRequest", EnumRequest{application}, "c7010100a4a3a2a1b2b1c2c1d1d2d3d4d5d6d7d8"},
        {"EnumReply", EnumReply{session},
         "c701020001443322110403020106050807090a0b0c0d0e0f10a4a3a2a1b2b1c2c1d1d2d3d4d5d6d7"
         "d80800000003000000010000000202000003030300040404040400726f6f6dffff"},
        {"EnumReply without a session", EnumReply{std::nullopt}, "c701020000"},
        {"JoinRequest", JoinRequest{instance, std::string("pw")},
         "c70103000403020106050807090a0b0c0d0e0f1002007077"},
        {"JoinAccept",
         JoinAccept{
             7, 0x1122334455667788ull, 1, true, 47624, withPassword, {{1, 0, 47624}, {3, 0x7F000003, 50000}}},
         "c7010400070000008877665544332211010000000108ba443322110403020106050807090a0b0c0d"
         "0e0f10a4a3a2a1b2b1c2c1d1d2d3d4d5d6d7d8080000000300000001000000020200000303030004"
         "0404040400726f6f6d00000200010000000000000008ba030000000300007f50c3"},
        {"JoinRefuse", JoinRefuse{DPERR_INVALIDPASSWORD}, "c701050054017788"},
        {"MemberAdded", MemberAdded{9, 0x0102030405060708ull, 0x7F000002, 0xABCD},
         "c70106000900000008070605040302010200007fcdab"},
        {"Hello",
         Hello{4,
               0x8877665544332211ull,
               instance,
               true,
               {{5, 0, std::string("bob"), std::nullopt}, {6, 2, std::string(""), std::string("Bo")}}},
         "c70107000400000011223344556677880403020106050807090a0b0c0d0e0f100102000500000000"
         "0000000300626f62ffff060000000200000000000200426f"},
        {"HelloAccept", HelloAccept{2, false, {{8, 1, std::nullopt, std::string("x")}}},
         "c7010800020000000001000800000001000000ffff010078"},
        {"IdRequest", IdRequest{3}, "c701090003000000"},
        {"IdGrant", IdGrant{3, 0x12345678}, "c7010a000300000078563412"},
        {"PlayerAdded", PlayerAdded{PlayerInfo{6, 0, std::string("carol"), std::string("C")}},
         "c7010b00060000000100060000000000000005006361726f6c010043"},
        {"PlayerRemoved", PlayerRemoved{6}, "c7010c0006000000"},
        {"HostChanged", HostChanged{4}, "c7010d0004000000"},
        {"Data", Data{2, 5, {1, 2, 3}}, "c7010e000200000005000000010203"},
        {"MemberRemoved", MemberRemoved{4}, "c701200004000000"},
        {"Relay", Relay{3, true, Encode(PlayerRemoved{6})}, "c70121000300000001c7010c0006000000"},
        {"Relayed", Relayed{3, false, EncodeData(2, 0, "hi", 2)},
         "c70122000300000000c7010e0002000000000000006869"},
        {"RelayEnd", RelayEnd{}, "c7012300"},
        {"HostQuery", HostQuery{1}, "c701240001000000"},
        {"HostHeard", HostHeard{1, true}, "c70125000100000001"},
        {"RelayAddress", RelayAddress{4, 0xCB007101, 49160}, "c701280004000000017100cb08c0"},
    };
}

TEST(WireTest, EveryFrameTypeKeepsTheFirstVersionsBytes) {
    std::vector<std::uint8_t> typesSeen;
    for (const GoldenFrame& golden : GoldenFrames()) {
        SCOPED_TRACE(golden.name);
        const std::vector<std::uint8_t> bytes = Hex(golden.hex);
        EXPECT_EQ(Encode(golden.frame), bytes);
        const std::optional<Frame> read = Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, golden.frame);
        EXPECT_EQ(Encode(*read), bytes);
        typesSeen.push_back(bytes[2]);
    }
    // The data frame's own encoder, which senders of data use.
    EXPECT_EQ(EncodeData(2, 0xFFFFFFFFu, "hi", 2), Hex("c7010e0002000000ffffffff6869"));
    // A frame type without its bytes here would escape the check.
    std::sort(typesSeen.begin(), typesSeen.end());
    typesSeen.erase(std::unique(typesSeen.begin(), typesSeen.end()), typesSeen.end());
    EXPECT_EQ(typesSeen.size(), std::variant_size_v<Frame>);
}

TEST(WireTest, FramesSurviveTheRoundTrip) {
    for (const Frame& frame : SampleFrames()) {
        const std::vector<std::uint8_t> bytes = Encode(frame);
        const std::optional<Frame> back = Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(back) << NameOf(frame);
        EXPECT_EQ(Encode(*back), bytes) << NameOf(frame);
    }
}

TEST(WireTest, DamagedFramesAreRefused) {
    for (const Frame& frame : SampleFrames()) {
        const std::vector<std::uint8_t> bytes = Encode(frame);
        SCOPED_TRACE(NameOf(frame));
        const bool endsWithPayload = FixedHead(frame) != 0;
        const std::size_t shortest = endsWithPayload ? FixedHead(frame) : bytes.size();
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
    const std::uint8_t overlong[] = {
        kMagic, kVersion, PlayerAdded::kType, 0, 1, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 'a'};
    EXPECT_FALSE(Decode(overlong, sizeof overlong));
}

// A field that cannot be what it says: a flag other than 0 or 1, a count where one entry
// belongs, a name longer than any name (once read as an absent name, the frame taken).
TEST(WireTest, FieldsOutOfTheirRangeAreRefused) {
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"a host-heard flag of 2", "c70125000100000002"},
        {"a relay's reliable flag of 0xFF", "c701210003000000ffc7012300"},
        {"a player notice listing two players",
         "c7010b0006000000020006000000000000000000000000000700000000000000ffffffff"},
        {"a player notice listing none", "c7010b00060000000000"},
        {"two sessions in an enumeration reply", "c701020002"},
        {"a password of 4097 bytes, stated", "c70103000403020106050807090a0b0c0d0e0f100110"},
        {"a password of 0xFFFE bytes, stated", "c70103000403020106050807090a0b0c0d0e0f10feff"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = Hex(c.hex);
        EXPECT_FALSE(Decode(bytes.data(), bytes.size())) << c.what;
    }
}

// Random values in every field of a frame, walking the frame's own field list. Texts and lists
// stay within what a sender writes (longer ones are cut by design).
class RandomFields {
public:
    explicit RandomFields(std::uint64_t seed) : random_(seed) {}

    template <typename T>
    void Fill(T& value) {
        T::Fields(value, [this](auto&&... field) { (this->Field(field), ...); });
    }

private:
    template <typename T>
    requires std::is_integral_v<T>
    void Field(T& v) { v = static_cast<T>(random_()); }
    void Field(bool& v) { v = random_() & 1; }
    template <typename T, std::size_t N>
    void Field(T (&values)[N]) {
        for (T& v : values) Field(v);
    }
    void Field(GUID& g) {
        g.Data1 = static_cast<std::uint32_t>(random_());
        g.Data2 = static_cast<std::uint16_t>(random_());
        g.Data3 = static_cast<std::uint16_t>(random_());
        Field(g.Data4);
    }
    void Field(std::optional<std::string>& text) {
        if (random_() % 4 == 0) return text.reset();
        text.emplace(random_() % 40, '\0');
        for (char& c : *text) c = static_cast<char>(random_());
    }
    void Field(SessionInfo& s) { Fill(s); }
    void Field(PlayerInfo& p) { Fill(p); }
    void Field(MemberInfo& m) { Fill(m); }
    void Field(std::optional<SessionInfo>& s) {
        if (random_() & 1) return s.reset();
        Fill(s.emplace());
    }
    template <typename T>
    void Field(std::vector<T>& list) {
        list.resize(random_() % 5);
        for (T& entry : list) Field(entry);
    }
    void Field(std::vector<std::uint8_t>& bytes) {
        bytes.resize(random_() % 64);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random_());
    }
    template <typename T>
    void Field(OneEntryOf<T> one) {
        Field(one.entry);
    }

    std::mt19937_64 random_;
};

template <typename V>
struct TypesOf;
template <typename... T>
struct TypesOf<std::variant<T...>> {
    using type = ::testing::Types<T...>;
};

template <typename T>
class FrameRoundTrip : public ::testing::Test {};
TYPED_TEST_SUITE(FrameRoundTrip, TypesOf<Frame>::type);

// Every frame type, with random values: what is encoded decodes to the same frame, and the
// bytes cut short (or, without a payload at the end, one byte longer) do not decode.
TYPED_TEST(FrameRoundTrip, RandomFramesComeBackAndDamagedOnesAreRefused) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        TypeParam value{};
        RandomFields(seed).Fill(value);
        const Frame frame = value;
        const std::vector<std::uint8_t> bytes = Encode(frame);
        SCOPED_TRACE(seed);
        ASSERT_EQ(bytes[2], TypeParam::kType);
        const std::optional<Frame> back = Decode(bytes.data(), bytes.size());
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, frame);
        const std::size_t head = FixedHead(frame);
        for (std::size_t n = 0; n < (head != 0 ? head : bytes.size()); ++n)
            ASSERT_FALSE(Decode(bytes.data(), n)) << n;
        std::vector<std::uint8_t> longer = bytes;
        longer.push_back(static_cast<std::uint8_t>(seed));
        const std::optional<Frame> extended = Decode(longer.data(), longer.size());
        if (head == 0)
            EXPECT_FALSE(extended);
        else
            EXPECT_TRUE(extended && *extended != frame);  // the byte joins the payload
    }
}

}  // namespace
}  // namespace dplay::wire
