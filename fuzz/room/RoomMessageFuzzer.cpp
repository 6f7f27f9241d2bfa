// Room messages from other players under arbitrary bytes: each is read as chat, launch or a
// drop, and a chat text never runs past the message or holds a zero byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ReceiveThread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the message's length, so reading past it is caught.
    const std::vector<std::uint8_t> message(data, data + size);
    const std::optional<RoomEvent> event =
        ReadRoomMessage(7, message.data(), static_cast<DWORD>(message.size()));
    if (!event) std::abort();  // another player's message is always read, if only as a drop
    if (event->kind != RoomEvent::Kind::Chat && event->kind != RoomEvent::Kind::Launch &&
        event->kind != RoomEvent::Kind::Dropped)
        std::abort();
    if (event->kind == RoomEvent::Kind::Chat &&
        (event->text.size() + 4 > size || event->text.find('\0') != std::string::npos))
        std::abort();
    return 0;
}
