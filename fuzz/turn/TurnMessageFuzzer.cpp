// What a relay server (or anyone who sends to our socket from its address) can hand the relay
// client: STUN messages and ChannelData frames. The first byte picks what is done with the rest:
//   0: decoded alone; every accessor read, the integrity checked, and a decoded message built
//      again from its attributes must decode to the same attributes with valid integrity and
//      fingerprint.
//   1: a script of answers to a client: each datagram (a length byte, then the bytes) is given
//      the transaction of the client's latest request and, when the byte before it is odd, signed
//      with the client's key, so that answers reach the challenge, success, refresh, permission
//      and channel paths, and data reaches delivery.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "StunMessage.h"
#include "TurnClient.h"

namespace {

using namespace dplay::turn;

constexpr const char* kUser = "player";
constexpr const char* kPassword = "pass";
constexpr const char* kRealm = "lab";

void Require(bool ok) {
    if (!ok) std::abort();
}

void DecodeAlone(const std::uint8_t* data, std::size_t size) {
    if (const auto frame = DecodeChannelData(data, size)) Require(frame->data + frame->size <= data + size);
    const std::optional<Message> message = DecodeMessage(data, size);
    if (!message) return;
    for (std::uint16_t type : {attr::kXorMappedAddress, attr::kXorPeerAddress, attr::kXorRelayedAddress})
        if (const auto address = message->XorAddress(type)) (void)address->ToString();
    (void)message->Text(attr::kRealm);
    (void)message->U32(attr::kLifetime);
    (void)message->Channel();
    if (const auto error = message->Error()) Require(error->code >= 300 && error->code <= 699);
    const LongTermKey key = MakeLongTermKey(kUser, kRealm, kPassword);
    (void)CheckIntegrity(data, size, *message, key);

    MessageBuilder builder(message->method, message->kind, message->transaction);
    for (const Attribute& a : message->attributes) builder.Add(a.type, a.value.data(), a.value.size());
    const Bytes again = builder.Finish(key, true);
    const std::optional<Message> decoded = DecodeMessage(again.data(), again.size());
    if (again.size() > 65535 + kHeaderSize) return;  // past what one length field can say
    Require(decoded.has_value());
    Require(decoded->method == message->method && decoded->kind == message->kind);
    Require(decoded->attributes.size() == message->attributes.size());
    for (std::size_t i = 0; i < decoded->attributes.size(); ++i) {
        Require(decoded->attributes[i].type == message->attributes[i].type);
        Require(decoded->attributes[i].value == message->attributes[i].value);
    }
    Require(decoded->fingerprintValid);
    Require(CheckIntegrity(again.data(), again.size(), *decoded, key));
}

void Script(const std::uint8_t* data, std::size_t size) {
    Bytes lastSent;
    std::size_t delivered = 0;
    TurnSettings settings;
    settings.server = TransportAddress::V4(0x7F000001, 3478);
    settings.user = kUser;
    settings.password = kPassword;
    TurnClient client(settings, TurnClient::Events{[&](const Bytes& b) { lastSent = b; },
                                                   [&](const TransportAddress&, const std::uint8_t*,
                                                       std::size_t n) { delivered += n; },
                                                   nullptr});
    std::uint64_t now = 0;
    client.Start(now);
    const TransportAddress peer = TransportAddress::V4(0x0A000003, 4000);
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t flags = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        Bytes datagram(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        switch (flags >> 4) {
            case 1:
                client.Permit(peer, now);
                continue;
            case 2:
                (void)client.Bind(peer, now);
                continue;
            case 3:
                (void)client.SendToPeer(peer, datagram.data(), datagram.size());
                continue;
            case 4:
                now += 1000 * (datagram.empty() ? 1 : datagram[0]);
                client.Poll(now);
                continue;
            case 5:
                client.Release();
                continue;
            default:
                break;
        }
        if (datagram.size() >= kHeaderSize && lastSent.size() >= kHeaderSize)
            std::memcpy(datagram.data() + 8, lastSent.data() + 8, 12);
        if ((flags & 1) != 0) {
            // Signed as the server would: the key of the realm it named in its challenge.
            if (const auto m = DecodeMessage(datagram.data(), datagram.size())) {
                MessageBuilder b(m->method, m->kind, m->transaction);
                for (const Attribute& a : m->attributes) b.Add(a.type, a.value.data(), a.value.size());
                datagram = b.Finish(MakeLongTermKey(kUser, kRealm, kPassword), (flags & 2) != 0);
            }
        }
        client.Receive(datagram.data(), datagram.size(), now);
        client.Poll(now);
    }
    Require(delivered <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) DecodeAlone(data + 1, size - 1);
    if (data[0] == 1) Script(data + 1, size - 1);
    return 0;
}
