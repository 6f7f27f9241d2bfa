// The messages waiting for one session object's local players, oldest first, and the rules of
// taking them out (filters, peek, buffer sizes). System messages with a DPNAME get its name
// pointers aimed into the caller's buffer as they are copied out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "DPlay.h"

namespace dplay {

struct QueuedMessage {
    DPID from = 0;
    DPID to = 0;
    std::vector<std::uint8_t> bytes;
    // Offsets into bytes of the DPNAME and of its two texts; -1 where there is none.
    std::ptrdiff_t nameOffset = -1;
    std::ptrdiff_t shortOffset = -1;
    std::ptrdiff_t longOffset = -1;

    // A system message: a fixed structure, optionally followed by the texts of its DPNAME.
    template <typename Fixed>
    static QueuedMessage System(const Fixed& fixed) {
        QueuedMessage m;
        m.bytes.resize(sizeof fixed);
        std::memcpy(m.bytes.data(), &fixed, sizeof fixed);
        return m;
    }
    void AppendName(std::ptrdiff_t dpnameOffset, const std::optional<std::string>& shortName,
                    const std::optional<std::string>& longName);
};

class MessageQueue {
public:
    void Push(QueuedMessage message) { messages_.push_back(std::move(message)); }
    // DPERR_NOMESSAGES, DPERR_BUFFERTOOSMALL with *size set, or DP_OK with the message copied.
    HRESULT Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size);
    void DropAddressedTo(DPID player);
    void Clear() { messages_.clear(); }
    std::size_t size() const { return messages_.size(); }

private:
    std::deque<QueuedMessage> messages_;
};

}  // namespace dplay
