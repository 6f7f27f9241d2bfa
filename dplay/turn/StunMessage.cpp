#include "StunMessage.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace dplay::turn {
namespace {

constexpr std::size_t kIntegritySize = 20;
constexpr std::uint32_t kFingerprintXor = 0x5354554E;
constexpr std::size_t kMaxMessageSize = 64 * 1024;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v >> 16));
    Put16(b, static_cast<std::uint16_t>(v));
}
std::size_t Padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::uint16_t EncodeType(Method method, MessageClass kind) {
    const auto m = static_cast<std::uint16_t>(method);
    const auto c = static_cast<std::uint16_t>(kind);
    return static_cast<std::uint16_t>((m & 0x000F) | (m & 0x0070) << 1 | (m & 0x0F80) << 2 | (c & 1) << 4 |
                                      (c & 2) << 7);
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// HMAC-SHA1 over the message up to the integrity attribute, with the header's length field
// counting through that attribute, as the sender computed it.
std::array<std::uint8_t, kIntegritySize> Hmac(const std::uint8_t* data, std::size_t integrityAt,
                                              const std::uint8_t* key, std::size_t keySize) {
    Bytes covered(data, data + integrityAt);
    const std::size_t length = integrityAt + 4 + kIntegritySize - kHeaderSize;
    covered[2] = static_cast<std::uint8_t>(length >> 8);
    covered[3] = static_cast<std::uint8_t>(length);
    const QByteArray digest = QMessageAuthenticationCode::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(covered.data()),
                                static_cast<qsizetype>(covered.size())),
        QByteArray::fromRawData(reinterpret_cast<const char*>(key), static_cast<qsizetype>(keySize)),
        QCryptographicHash::Sha1);
    std::array<std::uint8_t, kIntegritySize> mac{};
    std::memcpy(mac.data(), digest.constData(), mac.size());
    return mac;
}

bool CheckIntegrityWith(const std::uint8_t* data, std::size_t size, const Message& message,
                        const std::uint8_t* key, std::size_t keySize) {
    if (message.integrityAt == 0 || message.integrityAt + 4 + kIntegritySize > size) return false;
    const auto mac = Hmac(data, message.integrityAt, key, keySize);
    // In constant time, so that a forger learns nothing from how soon a guess is refused.
    std::uint8_t differs = 0;
    for (std::size_t i = 0; i < kIntegritySize; ++i) differs |= mac[i] ^ data[message.integrityAt + 4 + i];
    return differs == 0;
}

}  // namespace

TransportAddress TransportAddress::V4(std::uint32_t hostOrderIp, std::uint16_t port) {
    TransportAddress a;
    for (int i = 0; i < 4; ++i) a.ip[i] = static_cast<std::uint8_t>(hostOrderIp >> (24 - 8 * i));
    a.port = port;
    return a;
}

std::uint32_t TransportAddress::V4HostOrder() const { return v6 ? 0 : Get32(ip.data()); }

std::string TransportAddress::ToString() const {
    char text[64];
    if (!v6) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3], port);
    } else {
        int at = std::snprintf(text, sizeof text, "[");
        for (int i = 0; i < 16; i += 2)
            at += std::snprintf(text + at, sizeof text - at, i ? ":%x" : "%x", Get16(ip.data() + i));
        std::snprintf(text + at, sizeof text - at, "]:%u", port);
    }
    return text;
}

const Attribute* Message::Find(std::uint16_t type) const {
    for (const Attribute& a : attributes)
        if (a.type == type) return &a;
    return nullptr;
}

std::optional<TransportAddress> Message::XorAddress(std::uint16_t type) const {
    const Attribute* a = Find(type);
    if (!a || a->value.size() < 4) return std::nullopt;
    const std::uint8_t family = a->value[1];
    TransportAddress address;
    address.port = static_cast<std::uint16_t>(Get16(a->value.data() + 2) ^ (kMagicCookie >> 16));
    std::uint8_t mask[16];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
    std::memcpy(mask + 4, transaction.data(), transaction.size());
    if (family == 0x01 && a->value.size() == 8) {
        for (int i = 0; i < 4; ++i) address.ip[i] = a->value[4 + i] ^ mask[i];
    } else if (family == 0x02 && a->value.size() == 20) {
        address.v6 = true;
        for (int i = 0; i < 16; ++i) address.ip[i] = a->value[4 + i] ^ mask[i];
    } else {
        return std::nullopt;
    }
    return address;
}

std::optional<std::string> Message::Text(std::uint16_t type) const {
    const Attribute* a = Find(type);
    if (!a) return std::nullopt;
    return std::string(a->value.begin(), a->value.end());
}

std::optional<std::uint32_t> Message::U32(std::uint16_t type) const {
    const Attribute* a = Find(type);
    if (!a || a->value.size() != 4) return std::nullopt;
    return Get32(a->value.data());
}

std::optional<ErrorCode> Message::Error() const {
    const Attribute* a = Find(attr::kErrorCode);
    if (!a || a->value.size() < 4) return std::nullopt;
    const int code = (a->value[2] & 0x07) * 100 + a->value[3];
    if (code < 300 || code > 699 || a->value[3] > 99) return std::nullopt;
    return ErrorCode{code, std::string(a->value.begin() + 4, a->value.end())};
}

std::optional<std::uint16_t> Message::Channel() const {
    const Attribute* a = Find(attr::kChannelNumber);
    if (!a || a->value.size() != 4) return std::nullopt;
    return Get16(a->value.data());
}

MessageBuilder::MessageBuilder(Method method, MessageClass kind, const TransactionId& transaction)
    : transaction_(transaction) {
    Put16(bytes_, EncodeType(method, kind));
    Put16(bytes_, 0);
    Put32(bytes_, kMagicCookie);
    bytes_.insert(bytes_.end(), transaction.begin(), transaction.end());
}

MessageBuilder& MessageBuilder::Add(std::uint16_t type, const std::uint8_t* value, std::size_t size) {
    Put16(bytes_, type);
    Put16(bytes_, static_cast<std::uint16_t>(size));
    if (size > 0) bytes_.insert(bytes_.end(), value, value + size);
    bytes_.resize(bytes_.size() + Padded(size) - size, 0);
    return *this;
}

MessageBuilder& MessageBuilder::Add(std::uint16_t type, std::string_view text) {
    return Add(type, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

MessageBuilder& MessageBuilder::AddU32(std::uint16_t type, std::uint32_t value) {
    Bytes v;
    Put32(v, value);
    return Add(type, v.data(), v.size());
}

MessageBuilder& MessageBuilder::AddXorAddress(std::uint16_t type, const TransportAddress& address) {
    Bytes v{0, static_cast<std::uint8_t>(address.v6 ? 0x02 : 0x01)};
    Put16(v, static_cast<std::uint16_t>(address.port ^ (kMagicCookie >> 16)));
    std::uint8_t mask[16];
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
    std::memcpy(mask + 4, transaction_.data(), transaction_.size());
    for (int i = 0; i < (address.v6 ? 16 : 4); ++i) v.push_back(address.ip[i] ^ mask[i]);
    return Add(type, v.data(), v.size());
}

MessageBuilder& MessageBuilder::AddChannel(std::uint16_t channel) {
    Bytes v;
    Put16(v, channel);
    Put16(v, 0);
    return Add(attr::kChannelNumber, v.data(), v.size());
}

MessageBuilder& MessageBuilder::AddRequestedTransport(std::uint8_t protocol) {
    const std::uint8_t v[4] = {protocol, 0, 0, 0};
    return Add(attr::kRequestedTransport, v, sizeof v);
}

MessageBuilder& MessageBuilder::AddError(int code, std::string_view reason) {
    Bytes v{0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
    v.insert(v.end(), reason.begin(), reason.end());
    return Add(attr::kErrorCode, v.data(), v.size());
}

void MessageBuilder::SetLength(std::size_t attributesSize) {
    bytes_[2] = static_cast<std::uint8_t>(attributesSize >> 8);
    bytes_[3] = static_cast<std::uint8_t>(attributesSize);
}

Bytes MessageBuilder::Finish(const std::optional<LongTermKey>& key, bool fingerprint) {
    if (key) {
        const std::size_t at = bytes_.size();
        const auto mac = Hmac(bytes_.data(), at, key->data(), key->size());
        Add(attr::kMessageIntegrity, mac.data(), mac.size());
    }
    if (fingerprint) {
        SetLength(bytes_.size() + 8 - kHeaderSize);
        const std::uint32_t crc = Crc32(bytes_.data(), bytes_.size()) ^ kFingerprintXor;
        AddU32(attr::kFingerprint, crc);
    }
    SetLength(bytes_.size() - kHeaderSize);
    return bytes_;
}

LongTermKey MakeLongTermKey(std::string_view user, std::string_view realm, std::string_view password) {
    std::string text;
    text.reserve(user.size() + realm.size() + password.size() + 2);
    text.append(user).append(":").append(realm).append(":").append(password);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Md5);
    LongTermKey key{};
    std::memcpy(key.data(), digest.constData(), key.size());
    return key;
}

bool LooksLikeStun(const std::uint8_t* data, std::size_t size) {
    return size >= kHeaderSize && (data[0] & 0xC0) == 0 && Get32(data + 4) == kMagicCookie;
}

bool LooksLikeChannelData(const std::uint8_t* data, std::size_t size) {
    return size >= kChannelHeaderSize && (data[0] & 0xC0) == 0x40;
}

std::optional<Message> DecodeMessage(const std::uint8_t* data, std::size_t size) {
    if (!LooksLikeStun(data, size) || size > kMaxMessageSize) return std::nullopt;
    const std::uint16_t type = Get16(data);
    const std::size_t length = Get16(data + 2);
    if (length % 4 != 0 || kHeaderSize + length != size) return std::nullopt;
    Message message;
    message.method = static_cast<Method>((type & 0x000F) | (type & 0x00E0) >> 1 | (type & 0x3E00) >> 2);
    message.kind = static_cast<MessageClass>((type >> 4 & 1) | (type >> 7 & 2));
    std::memcpy(message.transaction.data(), data + 8, message.transaction.size());
    std::size_t at = kHeaderSize;
    while (at < size) {
        if (size - at < 4) return std::nullopt;
        const std::uint16_t attributeType = Get16(data + at);
        const std::size_t attributeSize = Get16(data + at + 2);
        if (Padded(attributeSize) > size - at - 4) return std::nullopt;
        const std::uint8_t* value = data + at + 4;
        if (message.fingerprintAt != 0) return std::nullopt;  // nothing may follow FINGERPRINT
        if (attributeType == attr::kFingerprint) {
            if (attributeSize != 4) return std::nullopt;
            message.fingerprintAt = at;
            message.fingerprintValid = (Crc32(data, at) ^ kFingerprintXor) == Get32(value);
        } else if (attributeType == attr::kMessageIntegrity) {
            if (attributeSize != kIntegritySize || message.integrityAt != 0) return std::nullopt;
            message.integrityAt = at;
        } else if (message.integrityAt == 0) {
            // What follows the integrity attribute is not covered by it: left out.
            message.attributes.push_back(Attribute{attributeType, Bytes(value, value + attributeSize)});
        }
        at += 4 + Padded(attributeSize);
    }
    return message;
}

bool CheckIntegrity(const std::uint8_t* data, std::size_t size, const Message& message,
                    const LongTermKey& key) {
    return CheckIntegrityWith(data, size, message, key.data(), key.size());
}

bool CheckIntegrity(const std::uint8_t* data, std::size_t size, const Message& message,
                    std::string_view key) {
    return CheckIntegrityWith(data, size, message, reinterpret_cast<const std::uint8_t*>(key.data()),
                              key.size());
}

Bytes EncodeChannelData(std::uint16_t channel, const std::uint8_t* data, std::size_t size) {
    Bytes b;
    b.reserve(kChannelHeaderSize + size);
    Put16(b, channel);
    Put16(b, static_cast<std::uint16_t>(size));
    if (size > 0) b.insert(b.end(), data, data + size);
    return b;
}

std::optional<ChannelData> DecodeChannelData(const std::uint8_t* data, std::size_t size) {
    if (!LooksLikeChannelData(data, size)) return std::nullopt;
    const std::uint16_t channel = Get16(data);
    const std::size_t length = Get16(data + 2);
    if (channel < kFirstChannel || channel > kLastChannel || length > size - kChannelHeaderSize)
        return std::nullopt;
    return ChannelData{channel, data + kChannelHeaderSize, length};
}

TransactionId NewTransactionId() {
    // The system's random source (getrandom, or the C runtime's rand_s on Windows): an id an
    // off-path forger cannot guess.
    thread_local std::random_device source;
    TransactionId id{};
    for (std::size_t i = 0; i < id.size(); i += 4) {
        const std::uint32_t bits = source();
        std::memcpy(id.data() + i, &bits, std::min<std::size_t>(4, id.size() - i));
    }
    return id;
}

}  // namespace dplay::turn
