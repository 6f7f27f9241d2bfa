// STUN messages (the header, the attributes the relay client speaks, MESSAGE-INTEGRITY with the
// long-term key, FINGERPRINT) and ChannelData frames: building them, and taking apart what
// arrives from the network. Decoding checks every length; nothing here touches a socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dplay::turn {

using Bytes = std::vector<std::uint8_t>;
using TransactionId = std::array<std::uint8_t, 12>;
using LongTermKey = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kChannelHeaderSize = 4;
inline constexpr std::uint16_t kFirstChannel = 0x4000;
inline constexpr std::uint16_t kLastChannel = 0x4FFF;
inline constexpr std::uint8_t kProtocolUdp = 17;

enum class Method : std::uint16_t {
    Binding = 0x001,
    Allocate = 0x003,
    Refresh = 0x004,
    Send = 0x006,
    Data = 0x007,
    CreatePermission = 0x008,
    ChannelBind = 0x009,
};

enum class MessageClass : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

namespace attr {
inline constexpr std::uint16_t kMappedAddress = 0x0001;
inline constexpr std::uint16_t kUsername = 0x0006;
inline constexpr std::uint16_t kMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kChannelNumber = 0x000C;
inline constexpr std::uint16_t kLifetime = 0x000D;
inline constexpr std::uint16_t kXorPeerAddress = 0x0012;
inline constexpr std::uint16_t kData = 0x0013;
inline constexpr std::uint16_t kRealm = 0x0014;
inline constexpr std::uint16_t kNonce = 0x0015;
inline constexpr std::uint16_t kXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kRequestedTransport = 0x0019;
inline constexpr std::uint16_t kXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kSoftware = 0x8022;
inline constexpr std::uint16_t kFingerprint = 0x8028;
}  // namespace attr

// An IPv4 or IPv6 address and port; the bytes in network order (IPv4 in the first four).
struct TransportAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;

    static TransportAddress V4(std::uint32_t hostOrderIp, std::uint16_t port);
    std::uint32_t V4HostOrder() const;  // 0 for an IPv6 address
    std::string ToString() const;
    bool operator==(const TransportAddress&) const = default;
};

struct Attribute {
    std::uint16_t type = 0;
    Bytes value;
};

struct ErrorCode {
    int code = 0;  // 300..699
    std::string reason;
};

struct Message {
    Method method = Method::Binding;
    MessageClass kind = MessageClass::Request;
    TransactionId transaction{};
    std::vector<Attribute> attributes;  // in order; those after MESSAGE-INTEGRITY left out

    // Where the integrity and fingerprint attributes start in the bytes it was decoded from,
    // or 0 when the message has none.
    std::size_t integrityAt = 0;
    std::size_t fingerprintAt = 0;
    bool fingerprintValid = false;

    const Attribute* Find(std::uint16_t type) const;
    std::optional<TransportAddress> XorAddress(std::uint16_t type) const;
    std::optional<std::string> Text(std::uint16_t type) const;
    std::optional<std::uint32_t> U32(std::uint16_t type) const;
    std::optional<ErrorCode> Error() const;
    std::optional<std::uint16_t> Channel() const;
};

// Builds one message attribute by attribute; Finish adds MESSAGE-INTEGRITY (with a key) and
// FINGERPRINT and returns the bytes.
class MessageBuilder {
public:
    MessageBuilder(Method method, MessageClass kind, const TransactionId& transaction);

    MessageBuilder& Add(std::uint16_t type, const std::uint8_t* value, std::size_t size);
    MessageBuilder& Add(std::uint16_t type, std::string_view text);
    MessageBuilder& AddU32(std::uint16_t type, std::uint32_t value);
    MessageBuilder& AddXorAddress(std::uint16_t type, const TransportAddress& address);
    MessageBuilder& AddChannel(std::uint16_t channel);
    MessageBuilder& AddRequestedTransport(std::uint8_t protocol);
    MessageBuilder& AddError(int code, std::string_view reason);

    Bytes Finish(const std::optional<LongTermKey>& key, bool fingerprint);

private:
    void SetLength(std::size_t attributesSize);
    TransactionId transaction_;
    Bytes bytes_;
};

// The long-term credential's key: MD5(user ":" realm ":" password). Texts are taken as given
// (no SASLprep: the settings hold what the operator handed out).
LongTermKey MakeLongTermKey(std::string_view user, std::string_view realm, std::string_view password);

// A STUN message, or nothing when the bytes are not exactly one well-formed message.
std::optional<Message> DecodeMessage(const std::uint8_t* data, std::size_t size);
// Whether the MESSAGE-INTEGRITY of the decoded bytes matches the key (false without one).
bool CheckIntegrity(const std::uint8_t* data, std::size_t size, const Message& message,
                    const LongTermKey& key);
// The same check with a short-term key (the password itself).
bool CheckIntegrity(const std::uint8_t* data, std::size_t size, const Message& message, std::string_view key);

// A datagram's first byte tells STUN (0b00) from ChannelData (0b01).
bool LooksLikeStun(const std::uint8_t* data, std::size_t size);
bool LooksLikeChannelData(const std::uint8_t* data, std::size_t size);

struct ChannelData {
    std::uint16_t channel = 0;
    const std::uint8_t* data = nullptr;  // into the datagram
    std::size_t size = 0;
};
Bytes EncodeChannelData(std::uint16_t channel, const std::uint8_t* data, std::size_t size);
// Trailing bytes past the stated length are padding and ignored; too short is refused.
std::optional<ChannelData> DecodeChannelData(const std::uint8_t* data, std::size_t size);

TransactionId NewTransactionId();

}  // namespace dplay::turn
