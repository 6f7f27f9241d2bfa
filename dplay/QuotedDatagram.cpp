#include "QuotedDatagram.h"

#include <enet/enet.h>

#include <cstddef>

namespace dplay {
namespace {

std::uint16_t BigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Where a command's own data length is, for the commands that carry data after their header.
std::size_t DataLengthOffset(std::uint8_t number) {
    switch (number) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            return offsetof(ENetProtocolSendReliable, dataLength);
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            return offsetof(ENetProtocolSendUnreliable, dataLength);
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            return offsetof(ENetProtocolSendUnsequenced, dataLength);
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            return offsetof(ENetProtocolSendFragment, dataLength);
        default:
            return 0;
    }
}

bool AwaitsAcknowledgement(const ENetPeer& peer, std::uint8_t command, std::uint8_t channel,
                           std::uint16_t sequence, std::uint16_t sentTime) {
    auto& sent = const_cast<ENetList&>(peer.sentReliableCommands);
    for (ENetListIterator it = enet_list_begin(&sent); it != enet_list_end(&sent); it = enet_list_next(it)) {
        const auto* c = reinterpret_cast<const ENetOutgoingCommand*>(it);
        if (c->command.header.command == command && c->command.header.channelID == channel &&
            c->reliableSequenceNumber == sequence && static_cast<std::uint16_t>(c->sentTime) == sentTime)
            return true;
    }
    return false;
}

}  // namespace

bool QuotesUnacknowledgedSend(const ENetPeer& peer, const std::uint8_t* quoted, std::size_t size) {
    if (size < sizeof(ENetProtocolHeader)) return false;
    const std::uint16_t peerField = BigEndian16(quoted);
    // Datagrams with reliable commands carry their send time.
    if ((peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) == 0 ||
        (peerField & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0)
        return false;
    const std::uint16_t expected =
        static_cast<std::uint16_t>(peer.outgoingPeerID | static_cast<std::uint16_t>(peer.outgoingSessionID)
                                                             << ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    if ((peerField & ~ENET_PROTOCOL_HEADER_FLAG_MASK) != expected) return false;
    const std::uint16_t sentTime = BigEndian16(quoted + 2);
    std::size_t at = sizeof(ENetProtocolHeader);
    while (size - at >= sizeof(ENetProtocolCommandHeader)) {
        const std::uint8_t command = quoted[at];
        const std::uint8_t number = command & ENET_PROTOCOL_COMMAND_MASK;
        const std::size_t length = enet_protocol_command_size(command);
        if (number == ENET_PROTOCOL_COMMAND_NONE || length == 0) return false;
        if ((command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) != 0 &&
            AwaitsAcknowledgement(peer, command, quoted[at + 1], BigEndian16(quoted + at + 2), sentTime))
            return true;
        if (size - at < length) return false;
        std::size_t data = 0;
        if (const std::size_t offset = DataLengthOffset(number); offset != 0)
            data = BigEndian16(quoted + at + offset);
        if (size - at - length < data) return false;
        at += length + data;
    }
    return false;
}

}  // namespace dplay
