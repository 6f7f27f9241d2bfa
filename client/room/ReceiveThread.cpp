#include "ReceiveThread.h"

#include "DirectPlayObject.h"

#include <cstring>
#include <new>

namespace {

constexpr char kUnknownName[] = "unknown";

std::uint32_t ReadU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::string ShortName(const DPNAME& name) {
    return name.lpszShortNameA != nullptr ? std::string(name.lpszShortNameA) : std::string(kUnknownName);
}

// The layer's own messages carry its structures, with names pointing into the same buffer.
std::optional<RoomEvent> ReadSystemMessage(const void* data, DWORD size) {
    DWORD type = 0;
    std::memcpy(&type, data, sizeof type);
    switch (type) {
        case DPSYS_CREATEPLAYERORGROUP: {
            if (size < sizeof(DPMSG_CREATEPLAYERORGROUP)) return std::nullopt;
            const auto* message = static_cast<const DPMSG_CREATEPLAYERORGROUP*>(data);
            if (message->dwPlayerType != DPPLAYERTYPE_PLAYER) return std::nullopt;
            return RoomEvent{RoomEvent::Kind::PlayerCreated, ShortName(message->dpnName)};
        }
        case DPSYS_DESTROYPLAYERORGROUP: {
            if (size < sizeof(DPMSG_DESTROYPLAYERORGROUP)) return std::nullopt;
            const auto* message = static_cast<const DPMSG_DESTROYPLAYERORGROUP*>(data);
            return RoomEvent{RoomEvent::Kind::PlayerDestroyed, ShortName(message->dpnName)};
        }
        case DPSYS_HOST:
            return RoomEvent{RoomEvent::Kind::BecameHost, {}};
        default:
            return std::nullopt;
    }
}

// Another player's message: its bytes came over the network, so nothing in them is trusted.
std::optional<RoomEvent> ReadPlayerMessage(const std::uint8_t* bytes, DWORD size) {
    switch (ReadU32(bytes)) {
        case kChatMessage: {
            const auto* text = reinterpret_cast<const char*>(bytes + 4);
            const std::size_t length = ::strnlen(text, size - 4);
            return RoomEvent{RoomEvent::Kind::Chat, std::string(text, length)};
        }
        case kLaunchMessage:
            return RoomEvent{RoomEvent::Kind::Launch, {}};
        default:
            return RoomEvent{RoomEvent::Kind::Dropped, "of type " + std::to_string(ReadU32(bytes))};
    }
}

bool IsSessionLost(DPID from, const std::uint8_t* data, DWORD size) {
    DWORD type = 0;
    if (from != DPID_SYSMSG || data == nullptr || size < sizeof type) return false;
    std::memcpy(&type, data, sizeof type);
    return type == DPSYS_SESSIONLOST;
}

}  // namespace

std::vector<std::uint8_t> ChatMessage(std::string_view text) {
    std::vector<std::uint8_t> message;
    message.reserve(text.size() + 8);
    PutU32(message, kChatMessage);
    message.insert(message.end(), text.begin(), text.end());
    PutU32(message, 0);
    return message;
}

std::vector<std::uint8_t> LaunchMessage() {
    std::vector<std::uint8_t> message;
    PutU32(message, kLaunchMessage);
    return message;
}

std::optional<RoomEvent> ReadRoomMessage(DPID from, const void* data, DWORD size) {
    if (from == DPID_SYSMSG)
        return data != nullptr && size >= 4 ? ReadSystemMessage(data, size) : std::nullopt;
    if (data == nullptr || size < 4)
        return RoomEvent{RoomEvent::Kind::Dropped, "of " + std::to_string(size) + " bytes"};
    return ReadPlayerMessage(static_cast<const std::uint8_t*>(data), size);
}

ReceiveThread::ReceiveThread(IDirectPlay3A* directPlay, AutoResetEvent receiveEvent, Post post)
    : directPlay_(directPlay), receiveEvent_(std::move(receiveEvent)), post_(std::move(post)) {
    thread_ = std::thread([this] { Run(); });
}

ReceiveThread::~ReceiveThread() { Stop(); }

void ReceiveThread::Stop() {
    stopping_.store(true);
    receiveEvent_.Set();
    if (thread_.joinable()) thread_.join();
}

void ReceiveThread::Run() {
    while (true) {
        receiveEvent_.Wait();
        if (stopping_.load()) return;
        DrainQueue();
    }
}

void ReceiveThread::DrainQueue() {
    std::vector<std::uint8_t> buffer;  // starts with none; grows to the largest message seen
    while (!stopping_.load()) {
        DPID from = 0;
        DPID to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        HRESULT result =
            directPlay_->Receive(&from, &to, DPRECEIVE_ALL, buffer.empty() ? nullptr : buffer.data(), &size);
        if (result == DPERR_BUFFERTOOSMALL && size > buffer.size()) {
            try {
                buffer.assign(size, 0);
                continue;
            } catch (const std::bad_alloc&) {
                result = DPERR_OUTOFMEMORY;
            }
        }
        if (result < 0) return;
        std::optional<RoomEvent> event = ReadRoomMessage(from, buffer.data(), size);
        // The room acts on a lost session only where the layer knows it had no way left to the new
        // host; the message itself says no more than that the session is gone.
        if (!event && IsSessionLost(from, buffer.data(), size) &&
            dplay::SessionLossCause(directPlay_) == dplay::SessionLoss::NoPathToHost)
            event = RoomEvent{RoomEvent::Kind::NoWayToNewHost, {}};
        if (!event) continue;
        if (event->kind == RoomEvent::Kind::Launch && !dplay::IsHostPlayer(directPlay_, from))
            event->kind = RoomEvent::Kind::LaunchNotFromHost;
        post_(std::move(*event));
    }
}
