// The layer's own messages as the room reads them (sender 0), under arbitrary contents: made as
// the layer makes them (a fixed structure, its DPNAME's texts after it, the name pointers aimed
// into the receiver's buffer by the message queue), or cut short. Nothing is read past the
// message, and a player's name is its short name up to its end, or "unknown".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "MessageQueue.h"
#include "ReceiveThread.h"

namespace {

// Reads the fuzzer's bytes front to back; past the end everything is zero or empty.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::string Text(std::size_t most) {
        const std::size_t n = std::min<std::size_t>(most, size);
        std::string text(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return text;
    }
};

template <typename Fixed>
std::optional<RoomEvent> ReadAsTheLayerMakesIt(Input& in, DWORD type, bool cut) {
    Fixed fixed{};
    const std::string body = in.Text(sizeof fixed);
    std::memcpy(&fixed, body.data(), body.size());
    fixed.dwType = type;
    fixed.dpnName = DPNAME{};
    dplay::QueuedMessage message = dplay::QueuedMessage::System(fixed);
    const std::uint8_t names = in.Byte();
    std::optional<std::string> shortName, longName;
    if (names & 1) shortName = in.Text(in.Byte());
    if (names & 2) longName = in.Text(in.Byte());
    message.AppendName(offsetof(Fixed, dpnName), shortName, longName);
    if (cut) {
        // A message cut short carries no name pointers: only its size tells.
        message.bytes.resize(in.Byte() % sizeof fixed);
        message.nameOffset = -1;
    }
    dplay::MessageQueue queue;
    queue.Push(message);
    DPID from = 1, to = 2;
    // A buffer of exactly the message's size, so reading past it is caught.
    std::vector<std::uint8_t> buffer(message.bytes.size());
    DWORD size = static_cast<DWORD>(buffer.size());
    if (queue.Receive(&from, &to, DPRECEIVE_ALL, buffer.empty() ? nullptr : buffer.data(), &size) != DP_OK)
        std::abort();
    const std::optional<RoomEvent> event =
        ReadRoomMessage(DPID_SYSMSG, buffer.empty() ? nullptr : buffer.data(), size);
    if (event &&
        (event->kind == RoomEvent::Kind::PlayerCreated || event->kind == RoomEvent::Kind::PlayerDestroyed)) {
        const std::string expected = shortName ? std::string(shortName->c_str()) : std::string("unknown");
        if (cut || event->text != expected) std::abort();
    }
    return event;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint8_t selector = in.Byte();
    const bool cut = (selector & 0x80) != 0;
    std::optional<RoomEvent> event;
    switch (selector & 3) {
        case 0:
            event = ReadAsTheLayerMakesIt<DPMSG_CREATEPLAYERORGROUP>(in, DPSYS_CREATEPLAYERORGROUP, cut);
            if (event && event->kind != RoomEvent::Kind::PlayerCreated) std::abort();
            break;
        case 1:
            event = ReadAsTheLayerMakesIt<DPMSG_DESTROYPLAYERORGROUP>(in, DPSYS_DESTROYPLAYERORGROUP, cut);
            if (!cut && (!event || event->kind != RoomEvent::Kind::PlayerDestroyed)) std::abort();
            break;
        default: {
            // Any other type, with any bytes: the room acts only on the host notice.
            const std::string rest = in.Text(64);
            std::vector<std::uint8_t> message(rest.begin(), rest.end());
            if (message.size() >= 4) {
                DWORD type = 0;
                std::memcpy(&type, message.data(), sizeof type);
                if (type == DPSYS_CREATEPLAYERORGROUP || type == DPSYS_DESTROYPLAYERORGROUP) return 0;
            }
            event = ReadRoomMessage(DPID_SYSMSG, message.data(), static_cast<DWORD>(message.size()));
            if (event && event->kind != RoomEvent::Kind::BecameHost) std::abort();
            break;
        }
    }
    return 0;
}
