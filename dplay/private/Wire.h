// The layer's own wire format: every datagram is one frame, a 4-byte header (magic, version,
// type, zero) and a type-specific body of little-endian fields. Decoding checks every length;
// a frame that does not decode exactly is dropped by the caller.
//
// Each frame type is one struct below: its number on the wire (kType), its name in the session
// log (kName) and its fields. Fields lists the fields in wire order, once, and both the encoder
// and the decoder walk that list (Wire.cpp). A field's C++ type says how it travels:
//   fixed-width integers, HRESULT   little-endian, of their size
//   bool                            one byte, 0 or 1 (anything else is refused)
//   GUID                            Data1, Data2, Data3, then the eight bytes of Data4
//   std::optional<std::string>      a u16 length (0xFFFF: absent), then as many bytes, at most
//                                   kMaxNameLength (longer texts are cut; a longer length is refused)
//   SessionInfo, PlayerInfo, MemberInfo   their own Fields, in order
//   std::optional<SessionInfo>      a u8 count (0 or 1), then the session
//   std::vector<PlayerInfo>, std::vector<MemberInfo>   a u16 count (at most kMaxListEntries),
//                                   then the entries; a player list is cut at kMaxHelloPlayers
//   std::vector<std::uint8_t>       the rest of the frame (only ever the last field)
//   OneEntry(x)                     a u16 count that must be 1, then x
// A new frame type is a new struct with a number of its own, added to Frame; the session's
// Handle then wants its sender rule and its handler (docs/dplay.md, "Adding a session frame").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DPlay.h"

namespace dplay::wire {

constexpr std::uint8_t kMagic = 0xC7;
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kDataHeaderSize = kHeaderSize + 8;
constexpr std::size_t kMaxNameLength = 4096;
constexpr std::size_t kMaxListEntries = 1024;
// No frame the layer sends is longer; the transport refuses longer packets from anyone, so a
// stranger cannot make a link hold more. A hello lists at most kMaxHelloPlayers players (an
// object has no more), which keeps it within the bound with the longest names.
constexpr std::size_t kMaxFrameSize = 256 * 1024;
constexpr std::size_t kMaxHelloPlayers = 16;

struct SessionInfo {
    std::uint32_t flags = 0;
    GUID instance = GUID_NULL;
    GUID application = GUID_NULL;
    std::uint32_t maxPlayers = 0;
    std::uint32_t currentPlayers = 0;
    std::uint32_t user[4] = {0, 0, 0, 0};
    std::optional<std::string> name;
    std::optional<std::string> password;
    static void Fields(auto& s, auto&& field) {
        field(s.flags, s.instance, s.application, s.maxPlayers, s.currentPlayers, s.user, s.name, s.password);
    }
    bool operator==(const SessionInfo&) const = default;
};

struct PlayerInfo {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::optional<std::string> shortName;
    std::optional<std::string> longName;
    static void Fields(auto& p, auto&& field) { field(p.id, p.flags, p.shortName, p.longName); }
    bool operator==(const PlayerInfo&) const = default;
};

struct MemberInfo {
    std::uint32_t id = 0;
    std::uint32_t ip = 0;  // host byte order; 0 on the host's own entry: the address it was reached at
    std::uint16_t port = 0;
    static void Fields(auto& m, auto&& field) { field(m.id, m.ip, m.port); }
    bool operator==(const MemberInfo&) const = default;
};

// A field that travels as a list of exactly one entry.
template <typename T>
struct OneEntryOf {
    T& entry;
};
template <typename T>
OneEntryOf<T> OneEntry(T& entry) {
    return {entry};
}

// ---- the frames ------------------------------------------------------------------------------

// To whoever listens at an address: which session is here?
struct EnumRequest {
    static constexpr std::uint8_t kType = 1;
    static constexpr std::string_view kName = "EnumRequest";
    GUID application = GUID_NULL;  // only a session of this application answers; zero: any
    static void Fields(auto& f, auto&& field) { field(f.application); }
    bool operator==(const EnumRequest&) const = default;
};

// The answer to an EnumRequest, from anyone.
struct EnumReply {
    static constexpr std::uint8_t kType = 2;
    static constexpr std::string_view kName = "EnumReply";
    std::optional<SessionInfo>
        session;  // the host's session, without its password; none: no such session here
    static void Fields(auto& f, auto&& field) { field(f.session); }
    bool operator==(const EnumReply&) const = default;
};

// From a joiner to the host, the first frame on its link.
struct JoinRequest {
    static constexpr std::uint8_t kType = 3;
    static constexpr std::string_view kName = "JoinRequest";
    GUID instance = GUID_NULL;            // the session it wants to join
    std::optional<std::string> password;  // the session's password as the joiner knows it
    static void Fields(auto& f, auto&& field) { field(f.instance, f.password); }
    bool operator==(const JoinRequest&) const = default;
};

// The host's yes to a JoinRequest.
struct JoinAccept {
    static constexpr std::uint8_t kType = 4;
    static constexpr std::string_view kName = "JoinAccept";
    std::uint32_t member = 0;         // the joiner's member id from now on
    std::uint64_t token = 0;          // its join token, which its hellos to the members must carry
    std::uint32_t host = 0;           // the host's member id
    bool hostLink = false;            // the joiner reached the host's mesh port: this link is its host link
    std::uint16_t meshPort = 0;       // the host's mesh port
    SessionInfo session;              // the session as the host holds it
    std::vector<MemberInfo> members;  // every member to link to, the host's own entry first
    static void Fields(auto& f, auto&& field) {
        field(f.member, f.token, f.host, f.hostLink, f.meshPort, f.session, f.members);
    }
    bool operator==(const JoinAccept&) const = default;
};

// The host's no to a JoinRequest.
struct JoinRefuse {
    static constexpr std::uint8_t kType = 5;
    static constexpr std::string_view kName = "JoinRefuse";
    HRESULT result = DP_OK;  // why: the code the joiner's Open returns (a success code: DPERR_NOSESSIONS)
    static void Fields(auto& f, auto&& field) { field(f.result); }
    bool operator==(const JoinRefuse&) const = default;
};

// From the host to the members: a newcomer to expect.
struct MemberAdded {
    static constexpr std::uint8_t kType = 6;
    static constexpr std::string_view kName = "MemberAdded";
    std::uint32_t member = 0;  // the newcomer's member id
    std::uint64_t token = 0;   // the join token its hello will carry
    std::uint32_t ip = 0;      // its mesh address as the host sees it, host byte order
    std::uint16_t port = 0;
    static void Fields(auto& f, auto&& field) { field(f.member, f.token, f.ip, f.port); }
    bool operator==(const MemberAdded&) const = default;
};

// The first frame on a link a member dialled to another member (or through the host's relay).
struct Hello {
    static constexpr std::uint8_t kType = 7;
    static constexpr std::string_view kName = "Hello";
    std::uint32_t member = 0;         // the sender's member id
    std::uint64_t token = 0;          // the sender's join token
    GUID instance = GUID_NULL;        // the session's instance
    bool endsRelay = false;           // the sender has been relaying to the receiver and sends
                                      // RelayEnd through the host
    std::vector<PlayerInfo> players;  // the sender's own players
    static void Fields(auto& f, auto&& field) {
        field(f.member, f.token, f.instance, f.endsRelay, f.players);
    }
    bool operator==(const Hello&) const = default;
};

// The answer to a Hello: the link is a member link from now on.
struct HelloAccept {
    static constexpr std::uint8_t kType = 8;
    static constexpr std::string_view kName = "HelloAccept";
    std::uint32_t member = 0;         // the sender's member id
    bool endsRelay = false;           // as in Hello
    std::vector<PlayerInfo> players;  // the sender's own players
    static void Fields(auto& f, auto&& field) { field(f.member, f.endsRelay, f.players); }
    bool operator==(const HelloAccept&) const = default;
};

// From a member to the host: an id for a new player or group, please.
struct IdRequest {
    static constexpr std::uint8_t kType = 9;
    static constexpr std::string_view kName = "IdRequest";
    std::uint32_t request = 0;  // the member's number for the request, echoed in the grant
    static void Fields(auto& f, auto&& field) { field(f.request); }
    bool operator==(const IdRequest&) const = default;
};

// The host's answer to an IdRequest.
struct IdGrant {
    static constexpr std::uint8_t kType = 10;
    static constexpr std::string_view kName = "IdGrant";
    std::uint32_t request = 0;  // the request's number
    std::uint32_t id = 0;       // the id granted
    static void Fields(auto& f, auto&& field) { field(f.request, f.id); }
    bool operator==(const IdGrant&) const = default;
};

// From a member to every other: a player of its own is new.
struct PlayerAdded {
    static constexpr std::uint8_t kType = 11;
    static constexpr std::string_view kName = "PlayerAdded";
    PlayerInfo player;
    // The player's id goes ahead of a list of one player (the list's id is the one read).
    static void Fields(auto& f, auto&& field) { field(f.player.id, OneEntry(f.player)); }
    bool operator==(const PlayerAdded&) const = default;
};

// From a member to every other: a player of its own has gone.
struct PlayerRemoved {
    static constexpr std::uint8_t kType = 12;
    static constexpr std::string_view kName = "PlayerRemoved";
    std::uint32_t player = 0;
    static void Fields(auto& f, auto&& field) { field(f.player); }
    bool operator==(const PlayerRemoved&) const = default;
};

// From a member that has taken the host role over, to every other.
struct HostChanged {
    static constexpr std::uint8_t kType = 13;
    static constexpr std::string_view kName = "HostChanged";
    std::uint32_t host = 0;  // the new host's member id (the sender's own)
    static void Fields(auto& f, auto&& field) { field(f.host); }
    bool operator==(const HostChanged&) const = default;
};

// A message between players; EncodeData builds it on the hot path.
struct Data {
    static constexpr std::uint8_t kType = 14;
    static constexpr std::string_view kName = "Data";
    std::uint32_t from = 0;  // the sending player
    std::uint32_t to = 0;    // the receiving player; DPID_ALLPLAYERS: every player
    std::vector<std::uint8_t> payload;
    static void Fields(auto& f, auto&& field) { field(f.from, f.to, f.payload); }
    bool operator==(const Data&) const = default;
};

// Membership and the relay through the host are numbered apart from the first set.

// From the host: the member has been let go (to that member itself: you have been).
struct MemberRemoved {
    static constexpr std::uint8_t kType = 32;
    static constexpr std::string_view kName = "MemberRemoved";
    std::uint32_t member = 0;
    static void Fields(auto& f, auto&& field) { field(f.member); }
    bool operator==(const MemberRemoved&) const = default;
};

// To the host: pass this frame on.
struct Relay {
    static constexpr std::uint8_t kType = 33;
    static constexpr std::string_view kName = "Relay";
    std::uint32_t to = 0;             // the member it is for
    bool reliable = false;            // how it travels on
    std::vector<std::uint8_t> frame;  // the frame, encoded
    static void Fields(auto& f, auto&& field) { field(f.to, f.reliable, f.frame); }
    bool operator==(const Relay&) const = default;
};

// From the host: a frame another member relayed.
struct Relayed {
    static constexpr std::uint8_t kType = 34;
    static constexpr std::string_view kName = "Relayed";
    std::uint32_t from = 0;           // the member it is from
    bool reliable = false;            // how it travelled
    std::vector<std::uint8_t> frame;  // the frame, encoded
    static void Fields(auto& f, auto&& field) { field(f.from, f.reliable, f.frame); }
    bool operator==(const Relayed&) const = default;
};

// Only ever inside a relayed frame: what follows comes over the direct link.
struct RelayEnd {
    static constexpr std::uint8_t kType = 35;
    static constexpr std::string_view kName = "RelayEnd";
    static void Fields(auto&, auto&& field) { field(); }
    bool operator==(const RelayEnd&) const = default;
};

// From the successor of a lost host: do you still hear that host?
struct HostQuery {
    static constexpr std::uint8_t kType = 36;
    static constexpr std::string_view kName = "HostQuery";
    std::uint32_t host = 0;  // the host the sender lost
    static void Fields(auto& f, auto&& field) { field(f.host); }
    bool operator==(const HostQuery&) const = default;
};

// The answer to a HostQuery (or sent unasked once the host is missed).
struct HostHeard {
    static constexpr std::uint8_t kType = 37;
    static constexpr std::string_view kName = "HostHeard";
    std::uint32_t host = 0;  // the host asked about
    bool heard = false;      // the sender still hears it
    static void Fields(auto& f, auto&& field) { field(f.host, f.heard); }
    bool operator==(const HostHeard&) const = default;
};

// Reaching a member through the relay server is numbered apart again (older peers drop it).

// From a member to the host, and from the host to the others: where the member's allocation on
// the relay server is.
struct RelayAddress {
    static constexpr std::uint8_t kType = 40;
    static constexpr std::string_view kName = "RelayAddress";
    std::uint32_t member = 0;  // the member whose relayed address it is
    std::uint32_t ip = 0;      // its relayed address, host byte order
    std::uint16_t port = 0;
    static void Fields(auto& f, auto&& field) { field(f.member, f.ip, f.port); }
    bool operator==(const RelayAddress&) const = default;
};

using Frame = std::variant<EnumRequest, EnumReply, JoinRequest, JoinAccept, JoinRefuse, MemberAdded, Hello,
                           HelloAccept, IdRequest, IdGrant, PlayerAdded, PlayerRemoved, HostChanged, Data,
                           MemberRemoved, Relay, Relayed, RelayEnd, HostQuery, HostHeard, RelayAddress>;

std::uint8_t TypeOf(const Frame& frame);
std::string_view NameOf(const Frame& frame);

std::vector<std::uint8_t> Encode(const Frame& frame);
// The data frame is the hot path; this builds it without a Frame.
std::vector<std::uint8_t> EncodeData(std::uint32_t from, std::uint32_t to, const void* payload,
                                     std::size_t size);
std::optional<Frame> Decode(const std::uint8_t* data, std::size_t size);

}  // namespace dplay::wire
