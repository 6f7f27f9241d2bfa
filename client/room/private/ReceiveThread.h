#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DPlay.h"

// The room session's receive thread and the room messages it reads. No Qt here: it runs under
// ThreadSanitizer with the session layer's core.

// What one received message asks of the room, in the order the messages arrived.
struct RoomEvent {
    enum class Kind {
        PlayerCreated,      // a player entered: add a row with `text` (its short name)
        PlayerDestroyed,    // a player or group left: delete the row reading `text`
        BecameHost,         // this player is the session's host now
        Chat,               // a chat line: append `text` and "\r\n"
        Launch,             // the host launched the game
        Dropped,            // another player's message the room ignores; `text` says why
        LaunchNotFromHost,  // a launch message from a player who is not the room's host
        NoWayToNewHost,     // the session is lost: after a host change nothing reached the new host
    };
    Kind kind;
    std::string text;  // names are "unknown" when the message carries none
};

// Room messages between the lobby clients of one room: a 32-bit little-endian type, then for a
// chat line its bytes and four zero bytes.
constexpr std::uint32_t kChatMessage = 0;
constexpr std::uint32_t kLaunchMessage = 1;
std::vector<std::uint8_t> ChatMessage(std::string_view text);
std::vector<std::uint8_t> LaunchMessage();

// What a received message asks of the room. Another player's message that is shorter than 4
// bytes or of a type the room does not know is Dropped (debug mode says so); the layer's own
// messages (`from` 0) that the room does not act on, such as a group's arrival, give nothing.
std::optional<RoomEvent> ReadRoomMessage(DPID from, const void* data, DWORD size);

// Sleeps on the local player's event and drains the session's queue at every wake-up, handing
// each event to `post`. A launch counts only from a player of the session's present host, as
// the layer knows it when the message is taken (it knows every message's sender); any other is
// LaunchNotFromHost. `post` must not block and must keep the order; it runs on this thread.
// The session object must outlive the thread: Stop (or destruction) ends it first.
class ReceiveThread {
public:
    using Post = std::function<void(RoomEvent)>;

    ReceiveThread(IDirectPlay3A* directPlay, AutoResetEvent receiveEvent, Post post);
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // Tells the thread to stop, wakes it and waits for it. No call of the session object and no
    // post happens after it returns. Safe to call twice.
    void Stop();

private:
    void Run();
    void DrainQueue();

    IDirectPlay3A* directPlay_;
    AutoResetEvent receiveEvent_;
    Post post_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
