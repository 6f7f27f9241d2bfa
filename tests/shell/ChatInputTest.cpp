#include <gtest/gtest.h>

#include "ChatInput.h"
#include "LobbyVocabulary.h"
#include "Printers.h"

namespace {

using Kind = ChatAction::Kind;

// The line LobbyClient::SendChat sends for the action's text; empty: nothing is sent.
QByteArray Sent(const ChatAction& action) {
    return action.text.isEmpty() ? QByteArray() : protocol::ChatLine(action.text.toUtf8());
}

struct LocalCase {
    const char* line;
    Kind kind;
};

TEST(ChatInput, LocalCommandsAreFoundRightAfterTheMarker) {
    const LocalCase cases[] = {
        {"/debug", Kind::DebugOn},
        {":debug", Kind::DebugOn},
        {"/debugging", Kind::DebugOn},
        {"/nodebug", Kind::DebugOff},
        {":nodebug", Kind::DebugOff},
        {"/quit", Kind::Quit},
        {":quitting now", Kind::Quit},
        {"/quitdebug", Kind::Quit},
        {"/debugquit", Kind::DebugOn},
        {"/ debug", Kind::Chat},
        {"/xdebug", Kind::Chat},
        {"debug", Kind::Chat},
        {"/DEBUG", Kind::Chat},
        {"/helpful", Kind::Chat},
        {"/help me", Kind::Chat},
        {"/help", Kind::Local},
        {":ignore bob", Kind::Local},
        {"/ignored", Kind::Local},
        {"/ignorebob", Kind::Chat},
        // The three of the lobby are looked for first, by their beginning.
        {"/quitignore", Kind::Quit},
        {"/", Kind::Chat},
        // "debug" occurs first inside "nodebug" at position 3, so only the nodebug test can match.
        {"/nodebug debug", Kind::DebugOff},
        // The first "quit" is what counts: here it is at position 5, not 1.
        {"/say quit", Kind::Chat},
    };
    for (const LocalCase& c : cases) {
        const ChatAction action = InterpretChatLine(QString::fromLatin1(c.line), "Ann");
        EXPECT_EQ(action.kind, c.kind) << c.line;
        if (c.kind != Kind::Chat) {
            EXPECT_TRUE(Sent(action).isEmpty()) << c.line;
            EXPECT_TRUE(action.echo.isEmpty()) << c.line;
        }
    }
}

TEST(ChatInput, EmptyLineDoesNothing) {
    const ChatAction action = InterpretChatLine(QString(), "Ann");
    EXPECT_EQ(action.kind, Kind::Nothing);
    EXPECT_TRUE(Sent(action).isEmpty());
    EXPECT_TRUE(action.echo.isEmpty());
}

TEST(ChatInput, ChatIsSentWithMarkersAsBackquotesAndEchoedAsTyped) {
    const ChatAction slash = InterpretChatLine("/help me", "Ann");
    EXPECT_EQ(Sent(slash), QByteArray("CHAT /help me"));
    EXPECT_EQ(slash.echo, QString("<Ann> /help me\r\n"));

    const ChatAction brackets = InterpretChatLine("a <b> c", "Ann");
    EXPECT_EQ(Sent(brackets), QByteArray("CHAT a `b` c"));
    EXPECT_EQ(brackets.echo, QString("<Ann> a <b> c\r\n"));

    const ChatAction nameless = InterpretChatLine("hi", QString());
    EXPECT_EQ(nameless.echo, QString("<> hi\r\n"));

    // A player name with format characters is shown as it is.
    EXPECT_EQ(InterpretChatLine("x", "%2%1").echo, QString("<%2%1> x\r\n"));

    // Non-ASCII text goes out as UTF-8.
    EXPECT_EQ(Sent(InterpretChatLine(QString::fromUtf8("h\xC3\xA9"), "A")), QByteArray("CHAT h\xC3\xA9"));
}

TEST(ChatInput, CommandOfTheLimitOrMoreIsNotSentButStillEchoed) {
    const QString sent(1018, u'x');     // "CHAT " + 1018 = 1023 bytes
    const QString tooLong(1019, u'x');  // 1024 bytes
    EXPECT_EQ(Sent(InterpretChatLine(sent, "A")).size(), 1023);

    const ChatAction dropped = InterpretChatLine(tooLong, "A");
    EXPECT_EQ(dropped.kind, Kind::Chat);
    EXPECT_TRUE(Sent(dropped).isEmpty());
    EXPECT_EQ(dropped.echo, "<A> " + tooLong + "\r\n");

    // The limit is in bytes on the wire: 509 two-byte characters make 1018 + 5.
    EXPECT_FALSE(Sent(InterpretChatLine(QString(509, QChar(0xE9)), "A")).isEmpty());
    EXPECT_TRUE(Sent(InterpretChatLine(QString(510, QChar(0xE9)), "A")).isEmpty());
}

TEST(ChatHistory, UpAndDownWalkTheEnteredLines) {
    ChatHistory history(3);
    EXPECT_EQ(history.Older("draft"), QString("draft"));  // nothing to recall
    for (const char* line : {"one", "two", "two", "", "three", "four"}) history.Add(line);
    EXPECT_EQ(history.size(), 3);  // repeats and empty lines are not kept; "one" fell out

    EXPECT_EQ(history.Newer("typing"), QString("typing"));  // not browsing: the input stays
    EXPECT_EQ(history.Older("typing"), QString("four"));
    EXPECT_EQ(history.Older("four"), QString("three"));
    EXPECT_EQ(history.Older("three"), QString("two"));
    EXPECT_EQ(history.Older("two"), QString("two"));  // stays at the oldest
    EXPECT_EQ(history.Newer("two"), QString("three"));
    EXPECT_EQ(history.Newer("three"), QString("four"));
    EXPECT_EQ(history.Newer("four"), QString("typing"));  // back to the draft
    EXPECT_EQ(history.Newer("typing"), QString("typing"));
}

}  // namespace
