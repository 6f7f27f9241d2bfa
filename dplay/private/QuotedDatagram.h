// A report that nothing listens at a peer's port any more quotes the datagram it answers. Anyone
// can send such a report; one that quotes no datagram of ours still awaiting its
// acknowledgement on that link is not the far machine's answer and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct _ENetPeer;

namespace dplay {

// Whether the quoted bytes (the start of a datagram's payload) are a transport datagram sent
// on this link whose reliable command is still waiting for its acknowledgement, sent at the
// time the datagram says.
bool QuotesUnacknowledgedSend(const _ENetPeer& peer, const std::uint8_t* quoted, std::size_t size);

}  // namespace dplay
