// The queue behind Receive: which message a filter takes, what a short buffer gets, and where
// a system message's name pointers point once copied out.
#include <gtest/gtest.h>

#include <cstring>

#include "MessageQueue.h"

namespace dplay {
namespace {

QueuedMessage Data(DPID from, DPID to, std::vector<std::uint8_t> bytes) {
    QueuedMessage m;
    m.from = from;
    m.to = to;
    m.bytes = std::move(bytes);
    return m;
}

TEST(MessageQueueTest, FiltersTakeTheOldestMatchingMessage) {
    struct Case {
        const char* what;
        DWORD flags;
        DPID from, to;
        std::uint8_t expected;  // first byte of the message taken; 0: none
    };
    const Case cases[] = {
        {"all takes the oldest", DPRECEIVE_ALL, 0, 0, 1},
        {"no filter flag takes the oldest", 0, 0, 0, 1},
        {"to player 21", DPRECEIVE_TOPLAYER, 0, 21, 2},
        {"from player 12", DPRECEIVE_FROMPLAYER, 12, 0, 3},
        {"from 12 to 21", DPRECEIVE_TOPLAYER | DPRECEIVE_FROMPLAYER, 12, 21, 4},
        {"to nobody here", DPRECEIVE_TOPLAYER, 0, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageQueue queue;
        queue.Push(Data(11, 20, {1}));
        queue.Push(Data(11, 21, {2}));
        queue.Push(Data(12, 20, {3}));
        queue.Push(Data(12, 21, {4}));
        DPID from = c.from, to = c.to;
        std::uint8_t byte = 0;
        DWORD size = 1;
        const HRESULT hr = queue.Receive(&from, &to, c.flags, &byte, &size);
        if (c.expected == 0) {
            EXPECT_EQ(hr, DPERR_NOMESSAGES);
            EXPECT_EQ(queue.size(), 4u);
            continue;
        }
        ASSERT_EQ(hr, DP_OK);
        EXPECT_EQ(byte, c.expected);
        EXPECT_EQ(queue.size(), 3u);
    }
}

TEST(MessageQueueTest, ShortBufferAndPeekKeepTheMessage) {
    MessageQueue queue;
    queue.Push(Data(5, 6, {9, 8, 7}));
    DPID from = 0, to = 0;
    DWORD size = 2;
    std::uint8_t buffer[3] = {};
    EXPECT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, buffer, &size), DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, 3u);
    size = 0;
    EXPECT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, nullptr, &size), DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL | DPRECEIVE_PEEK, buffer, &size), DP_OK);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, buffer, &size), DP_OK);
    EXPECT_EQ(from, 5u);
    EXPECT_EQ(to, 6u);
    EXPECT_EQ(buffer[2], 7);
    EXPECT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, buffer, &size), DPERR_NOMESSAGES);
    EXPECT_EQ(queue.Receive(nullptr, &to, DPRECEIVE_ALL, buffer, &size), DPERR_INVALIDPARAMS);
}

TEST(MessageQueueTest, EmptyMessageNeedsNoBuffer) {
    MessageQueue queue;
    queue.Push(Data(5, 6, {}));
    DPID from = 0, to = 0;
    DWORD size = 0;
    EXPECT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, nullptr, &size), DP_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(MessageQueueTest, NamePointersPointIntoTheCallersBuffer) {
    MessageQueue queue;
    DPMSG_CREATEPLAYERORGROUP notice{};
    notice.dwType = DPSYS_CREATEPLAYERORGROUP;
    QueuedMessage m = QueuedMessage::System(notice);
    m.AppendName(offsetof(DPMSG_CREATEPLAYERORGROUP, dpnName), std::string("bob"), std::nullopt);
    m.to = 3;
    queue.Push(m);
    std::vector<std::uint8_t> buffer(sizeof notice + 4, 0xEE);
    DPID from = 1, to = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size), DP_OK);
    EXPECT_EQ(from, DPID_SYSMSG);
    DPMSG_CREATEPLAYERORGROUP copy;
    std::memcpy(&copy, buffer.data(), sizeof copy);
    EXPECT_EQ(copy.dpnName.lpszShortNameA, reinterpret_cast<char*>(buffer.data()) + sizeof notice);
    EXPECT_STREQ(copy.dpnName.lpszShortNameA, "bob");
    EXPECT_EQ(copy.dpnName.lpszLongNameA, nullptr);
}

TEST(MessageQueueTest, DropAddressedToLeavesTheOthers) {
    MessageQueue queue;
    queue.Push(Data(1, 2, {1}));
    queue.Push(Data(1, 3, {2}));
    queue.Push(Data(1, 2, {3}));
    queue.DropAddressedTo(2);
    DPID from = 0, to = 0;
    std::uint8_t byte = 0;
    DWORD size = 1;
    ASSERT_EQ(queue.Receive(&from, &to, DPRECEIVE_ALL, &byte, &size), DP_OK);
    EXPECT_EQ(byte, 2);
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace dplay
