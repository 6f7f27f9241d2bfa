#include "MessageQueue.h"

#include <algorithm>
#include <cstring>

namespace dplay {
namespace {

// Appends a zero-terminated copy of the text and returns its offset, or -1 for no text.
std::ptrdiff_t AppendText(std::vector<std::uint8_t>& bytes, const std::optional<std::string>& text) {
    if (!text) return -1;
    const auto offset = static_cast<std::ptrdiff_t>(bytes.size());
    bytes.insert(bytes.end(), text->begin(), text->end());
    bytes.push_back(0);
    return offset;
}

bool Matches(const QueuedMessage& m, DWORD flags, DPID from, DPID to) {
    if ((flags & DPRECEIVE_ALL) != 0 || (flags & (DPRECEIVE_TOPLAYER | DPRECEIVE_FROMPLAYER)) == 0)
        return true;
    if ((flags & DPRECEIVE_TOPLAYER) != 0 && m.to != to) return false;
    if ((flags & DPRECEIVE_FROMPLAYER) != 0 && m.from != from) return false;
    return true;
}

}  // namespace

void QueuedMessage::AppendName(std::ptrdiff_t dpnameOffset, const std::optional<std::string>& shortName,
                               const std::optional<std::string>& longName) {
    nameOffset = dpnameOffset;
    shortOffset = AppendText(bytes, shortName);
    longOffset = AppendText(bytes, longName);
}

HRESULT MessageQueue::Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) {
    if (size == nullptr || from == nullptr || to == nullptr) return DPERR_INVALIDPARAMS;
    auto it = std::find_if(messages_.begin(), messages_.end(),
                           [&](const QueuedMessage& m) { return Matches(m, flags, *from, *to); });
    if (it == messages_.end()) return DPERR_NOMESSAGES;
    const auto needed = static_cast<DWORD>(it->bytes.size());
    // An empty message needs no buffer: asking for one of size 0 would never end a drain.
    if (needed > 0 && (data == nullptr || *size < needed)) {
        *size = needed;
        return DPERR_BUFFERTOOSMALL;
    }
    auto* base = static_cast<char*>(data);
    if (needed > 0) std::memcpy(base, it->bytes.data(), needed);
    if (it->nameOffset >= 0) {
        char* shortName = it->shortOffset >= 0 ? base + it->shortOffset : nullptr;
        char* longName = it->longOffset >= 0 ? base + it->longOffset : nullptr;
        std::memcpy(base + it->nameOffset + offsetof(DPNAME, lpszShortNameA), &shortName, sizeof shortName);
        std::memcpy(base + it->nameOffset + offsetof(DPNAME, lpszLongNameA), &longName, sizeof longName);
    }
    *from = it->from;
    *to = it->to;
    *size = needed;
    if ((flags & DPRECEIVE_PEEK) == 0) messages_.erase(it);
    return DP_OK;
}

void MessageQueue::DropAddressedTo(DPID player) {
    std::erase_if(messages_, [player](const QueuedMessage& m) { return m.to == player; });
}

}  // namespace dplay
