// The layer's own wire format: every datagram is one frame, a 4-byte header (magic, version,
// type, zero) and a type-specific body of little-endian fields. Decoding checks every length;
// a frame that does not decode exactly is dropped by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DPlay.h"

namespace dplay::wire {

constexpr std::uint8_t kMagic = 0xC7;
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kDataHeaderSize = kHeaderSize + 8;
constexpr std::size_t kMaxNameLength = 4096;
// No frame the layer sends is longer; the transport refuses longer packets from anyone, so a
// stranger cannot make a link hold more. A hello lists at most kMaxHelloPlayers players (an
// object has no more), which keeps it within the bound with the longest names.
constexpr std::size_t kMaxFrameSize = 256 * 1024;
constexpr std::size_t kMaxHelloPlayers = 16;

enum class Type : std::uint8_t {
    EnumRequest = 1,  // guid: application filter (zero: any)
    EnumReply,        // sessions (zero or one)
    JoinRequest,      // guid: session instance, text: password
    JoinAccept,       // id: new member, token, hostId, flag: this link is the host's mesh link, port:
                      // host's mesh port, session, members
    JoinRefuse,       // id: result code
    MemberAdded,      // id, token, ip, port
    Hello,            // id, token, guid: instance, flag: ends a relay, players
    HelloAccept,      // id, flag: ends a relay, players
    IdRequest,        // id: request number
    IdGrant,          // id: request number, value: the id granted
    PlayerAdded,      // players (one)
    PlayerRemoved,    // id
    HostChanged,      // id: the new host's member id
    Data,             // from, to, payload
    // Membership and the relay through the host (numbered apart from the first set).
    MemberRemoved = 32,  // id: the member the host has let go
    Relay,               // to the host: id: the member it is for, flag: reliable, payload: a frame
    Relayed,             // from the host: id: the member it is from, flag: reliable, payload: a frame
    RelayEnd,            // inside a relayed frame: what follows comes over the direct link
    HostQuery,           // id: the host the sender lost; do you still hear it?
    HostHeard,           // id: that host, flag: still heard
    // Reaching a member through the relay server (numbered apart again; older peers drop it).
    RelayAddress = 40,  // id: the member, ip, port: its relayed address on the relay server
};

struct SessionInfo {
    std::uint32_t flags = 0;
    GUID instance = GUID_NULL;
    GUID application = GUID_NULL;
    std::uint32_t maxPlayers = 0;
    std::uint32_t currentPlayers = 0;
    std::uint32_t user[4] = {0, 0, 0, 0};
    std::optional<std::string> name;
    std::optional<std::string> password;
};

struct PlayerInfo {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::optional<std::string> shortName;
    std::optional<std::string> longName;
};

struct MemberInfo {
    std::uint32_t id = 0;
    std::uint32_t ip = 0;  // host byte order; 0 on the host's own entry: the address it was reached at
    std::uint16_t port = 0;
};

struct Frame {
    Type type = Type::EnumRequest;
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::uint64_t token = 0;
    GUID guid = GUID_NULL;
    bool flag = false;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::optional<std::string> text;
    std::vector<SessionInfo> sessions;  // EnumReply: zero or one; JoinAccept: exactly one
    std::vector<MemberInfo> members;
    std::vector<PlayerInfo> players;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::vector<std::uint8_t> payload;
};

// One builder per frame type, so that a sender names every field the type carries.
Frame EnumRequest(const GUID& application);
Frame EnumReply(const std::optional<SessionInfo>& session);
Frame JoinRequest(const GUID& instance, const std::optional<std::string>& password);
// hostLink: the joiner reached the host's mesh port, so this link is already its host link.
Frame JoinAccept(std::uint32_t member, std::uint64_t token, std::uint32_t host, bool hostLink,
                 std::uint16_t meshPort, const SessionInfo& session, std::vector<MemberInfo> members);
Frame JoinRefuse(HRESULT result);
Frame MemberAdded(std::uint32_t member, std::uint64_t token, std::uint32_t ip, std::uint16_t port);
// endsRelay: the sender has been relaying to the receiver and sends RelayEnd through the host.
Frame Hello(std::uint32_t member, std::uint64_t token, const GUID& instance, bool endsRelay,
            std::vector<PlayerInfo> players);
Frame HelloAccept(std::uint32_t member, bool endsRelay, std::vector<PlayerInfo> players);
Frame IdRequest(std::uint32_t request);
Frame IdGrant(std::uint32_t request, std::uint32_t id);
Frame PlayerAdded(const PlayerInfo& player);
Frame PlayerRemoved(std::uint32_t player);
Frame HostChanged(std::uint32_t host);
Frame MemberRemoved(std::uint32_t member);
Frame Relay(std::uint32_t to, bool reliable, std::vector<std::uint8_t> frame);
Frame Relayed(std::uint32_t from, bool reliable, std::vector<std::uint8_t> frame);
Frame RelayEnd();
Frame HostQuery(std::uint32_t host);
Frame HostHeard(std::uint32_t host, bool heard);
Frame RelayAddress(std::uint32_t member, std::uint32_t ip, std::uint16_t port);

std::vector<std::uint8_t> Encode(const Frame& frame);
// The data frame is the hot path; this builds it without a Frame.
std::vector<std::uint8_t> EncodeData(std::uint32_t from, std::uint32_t to, const void* payload,
                                     std::size_t size);
std::optional<Frame> Decode(const std::uint8_t* data, std::size_t size);

}  // namespace dplay::wire
