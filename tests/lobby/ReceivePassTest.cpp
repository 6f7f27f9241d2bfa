// The receive pass on its own: chunks go in through ReceiveChunk, one pass per chunk as the
// socket would run them, and the messages cut out are recorded.
#include <gtest/gtest.h>

#include "LobbyPeer.h"

namespace {

using Message = std::pair<QByteArray, QByteArray>;

struct Recorder {
    explicit Recorder(LobbyClient& client) {
        QObject::connect(&client, &LobbyClient::commandDispatched,
                         [this](const QByteArray& keyword, const QByteArray& payload) {
                             messages.push_back({keyword, payload});
                         });
    }
    std::vector<Message> messages;
};

void Feed(LobbyClient& client, const QList<QByteArray>& chunks) {
    for (const QByteArray& chunk : chunks) {
        client.ReceiveChunk(chunk);
        client.RunReceivePass();
    }
}

TEST(ReceivePass, CutsMessagesOutOfChunks) {
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        std::vector<Message> messages;
        QByteArray pending;
    };
    const Case cases[] = {
        {"one message", {"<MOTD>\r\nhello\r\n</MOTD>\r\n"}, {{"MOTD", "\r\nhello\r\n"}}, "</MOTD>\r\n"},
        {"two in one chunk",
         {"<HELLO>\r\nlogin\r\n</HELLO>\r\n<MOTD>\r\nx\r\n</MOTD>\r\n"},
         {{"HELLO", "\r\nlogin\r\n"}, {"MOTD", "\r\nx\r\n"}},
         "</MOTD>\r\n"},
        {"split after an earlier close",
         {"<MOTD>\r\n</MOTD>\r\n<ROOMLIST>\r\nAlpha [1", "/8]\r\n</ROOMLIST>\r\n"},
         {{"MOTD", "\r\n"}, {"ROOMLIST", "\r\nAlpha [1/8]\r\n"}},
         "</ROOMLIST>\r\n"},
        {"first message split before any close is kept whole",
         {"<ROOMLIST>\r\nAl", "pha [1/8]\r\n</ROOMLIST>\r\n"},
         {{"ROOMLIST", "\r\nAlpha [1/8]\r\n"}},
         "</ROOMLIST>\r\n"},
        {"one message across three chunks",
         {"<LOBBY", "CHAT>\r\nhi", "\r\n</LOBBYCHAT>\r\n"},
         {{"LOBBYCHAT", "\r\nhi\r\n"}},
         "</LOBBYCHAT>\r\n"},
        {"a closing marker split between chunks",
         {"<MOTD>\r\nx\r\n<", "/MOTD>\r\n"},
         {{"MOTD", "\r\nx\r\n"}},
         "</MOTD>\r\n"},
        {"a < in a payload starts a new message",
         {"<LOBBYCHAT>\r\na<b>c\r\n</LOBBYCHAT>\r\n"},
         {{"b", "c\r\n"}},
         "</LOBBYCHAT>\r\n"},
        {"a < with no > before the close dispatches nothing",
         {"<LOBBYCHAT>\r\na<b\r\n</LOBBYCHAT>\r\n"},
         {},
         "</LOBBYCHAT>\r\n"},
        {"no > at all", {"<MOTD</MOTD>"}, {}, "</MOTD>"},
        {"empty keyword", {"<>x</>"}, {{"", "x"}}, "</>"},
        {"a second close re-dispatches from the same start",
         {"<MOTD>a</MOTD>b</X>"},
         {{"MOTD", "a"}, {"MOTD", "a</MOTD>b"}},
         "</X>"},
        {"a start before the last close does not outlive its pass",
         {"<MOTD>a</MOTD>b", "</X>"},
         {{"MOTD", "a"}},
         "</X>"},
        {"bytes after a zero byte in one read are dropped",
         {QByteArray("<MOTD>\r\nabc\0junk", 16), "\r\n</MOTD>\r\n"},
         {{"MOTD", "\r\nabc\r\n"}},
         "</MOTD>\r\n"},
        {"text between messages is ignored",
         {"noise<MOTD>m</MOTD>between>>\r\n<HELLO>h</HELLO>"},
         {{"MOTD", "m"}, {"HELLO", "h"}},
         "</HELLO>"},
        {"an unfinished message waits", {"</X><MOTD>\r\npart"}, {}, "</X><MOTD>\r\npart"},
    };
    for (const Case& c : cases) {
        LobbyClient client;
        Recorder recorder(client);
        Feed(client, c.chunks);
        EXPECT_EQ(recorder.messages, c.messages) << c.name;
        EXPECT_EQ(client.pendingText(), c.pending) << c.name;
        EXPECT_TRUE(client.receiveQueue().isEmpty()) << c.name;
    }
}

TEST(ReceivePass, PendingTextCarriesOverAndPartialMessageIsSuperseded) {
    LobbyClient client;
    Recorder recorder(client);
    Feed(client, {"<MOTD>\r\nold\r\n</MOTD>\r\n<ROOMLIST>\r\nhalf"});
    // A new connection begins with a fresh message; the half one is never dispatched.
    Feed(client, {"<HELLO>\r\nlogin\r\n</HELLO>\r\n"});
    EXPECT_EQ(recorder.messages, (std::vector<Message>{{"MOTD", "\r\nold\r\n"}, {"HELLO", "\r\nlogin\r\n"}}));
}

TEST(ReceivePass, DropsPendingTextAboveTheLimitWithOneLine) {
    LobbyClient client;
    corvelle::test::RecordingWindow window(client);
    client.SetPendingTextLimit(64);
    Recorder recorder(client);
    Feed(client, {"<MOTD>a</MOTD><ROOMLIST>" + QByteArray(40, 'x'), QByteArray(40, 'x')});
    EXPECT_TRUE(client.pendingText().isEmpty());
    ASSERT_EQ(window.output.size(), 2);  // the first message's text, then the one line
    EXPECT_EQ(window.output[1], "Dropped 97 bytes of a server message that did not end.\r\n");
    // The rest of the long message goes unnoticed; the next message comes through.
    Feed(client, {QByteArray(30, 'x') + "</ROOMLIST>\r\n<MOTD>b</MOTD>"});
    EXPECT_EQ(recorder.messages, (std::vector<Message>{{"MOTD", "a"}, {"MOTD", "b"}}));
    EXPECT_EQ(window.output.size(), 3);
}

// The bound itself: an unfinished message of exactly the limit is kept and comes through when
// its end arrives; one byte more is dropped with the one line.
TEST(ReceivePass, PendingTextLimitIsInclusive) {
    constexpr qsizetype kLimit = 64;
    const QByteArray opening = "<MOTD>";
    for (const qsizetype size : {kLimit, kLimit + 1}) {
        LobbyClient client;
        corvelle::test::RecordingWindow window(client);
        client.SetPendingTextLimit(kLimit);
        Recorder recorder(client);
        const QByteArray text(size - opening.size(), 'x');
        Feed(client, {opening + text});
        Feed(client, {"</MOTD>\r\n"});
        if (size == kLimit) {
            EXPECT_TRUE(window.output.filter("Dropped").isEmpty()) << window.Output().toStdString();
            EXPECT_EQ(recorder.messages, (std::vector<Message>{{"MOTD", text}}));
        } else {
            EXPECT_EQ(window.output,
                      QStringList{"Dropped 65 bytes of a server message that did not end.\r\n"});
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
}

}  // namespace
