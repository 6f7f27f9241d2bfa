#include <gtest/gtest.h>

#include "ChatLines.h"
#include "Printers.h"

namespace {

using Kind = LocalChatCommand::Kind;

TEST(LocalChatCommands, AreWholeWordsAfterTheMarker) {
    struct Case {
        const char* line;
        std::optional<Kind> kind;
        const char* argument;
    };
    const Case cases[] = {
        {"/ignore bob", Kind::Ignore, "bob"},
        {":ignore   bob  ", Kind::Ignore, "bob"},
        {"/ignore", Kind::Ignore, ""},
        {"/unignore Bob", Kind::Unignore, "Bob"},
        {"/ignored", Kind::ListIgnored, ""},
        {"/help", Kind::Help, ""},
        {":help", Kind::Help, ""},
        // Anything else that begins with the marker is still chat.
        {"/ignoredbob", std::nullopt, ""},
        {"/ignored bob", std::nullopt, ""},
        {"/help me please", std::nullopt, ""},
        {"/HELP", std::nullopt, ""},
        {"/ help", std::nullopt, ""},
        {"help", std::nullopt, ""},
        {"/", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const std::optional<LocalChatCommand> command = ParseLocalChatCommand(QString::fromLatin1(c.line));
        ASSERT_EQ(command.has_value(), c.kind.has_value()) << c.line;
        if (!command) continue;
        EXPECT_EQ(command->kind, *c.kind) << c.line;
        EXPECT_EQ(command->argument, QString::fromLatin1(c.argument)) << c.line;
    }
}

TEST(ChatLines, SpeakersOfBothPanes) {
    EXPECT_EQ(LobbyChatSpeaker(u"<bob> hi ann\r\n"), "bob");
    EXPECT_EQ(LobbyChatSpeaker(u"<b> o b> x"), "b");
    EXPECT_EQ(LobbyChatSpeaker(u"bob> hi"), "");
    EXPECT_EQ(LobbyChatSpeaker(u"<> hi"), "");
    EXPECT_EQ(RoomChatSpeaker(u"bob: hi: there"), "bob");
    EXPECT_EQ(RoomChatSpeaker(u": hi"), "");
    EXPECT_EQ(RoomChatSpeaker(u"You are now the session host."), "");
}

TEST(ChatLines, MentionIsTheWholeNameInAnyCase) {
    struct Case {
        const char16_t* line;
        const char16_t* name;
        bool mentioned;
    };
    const Case cases[] = {
        {u"hi ann", u"ann", true},         {u"ANN, come", u"ann", true},
        {u"(Ann)", u"ann", true},          {u"annie is here", u"ann", false},
        {u"joann is here", u"ann", false}, {u"hi ann_2", u"ann", false},
        {u"joann and ann", u"ann", true},  {u"x-ray", u"x-ray", true},
        {u"[dee] wins", u"[dee]", true},   {u"hi", u"", false},
        {u"Älva!", u"älva", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MentionsName(QStringView(c.line), QStringView(c.name)), c.mentioned)
            << QString::fromUtf16(c.line).toStdString();
}

TEST(ChatLines, TabCompletesAPlayerName) {
    const QStringList names{"Bobby", "bob", "carol", "Cara"};
    struct Case {
        const char* text;
        int cursor;
        const char* completed;  // nullptr: nothing to complete
        int newCursor;
    };
    const Case cases[] = {
        {"car", 3, nullptr, 0},  // "carol" and "Cara" share only "car"
        {"caro", 4, "carol: ", 7},
        {"hi CAROL", 8, "hi carol ", 9},
        // "Bobby" and "bob" share "Bob": the first listed decides the letter case.
        {"hi bo and", 5, "hi Bob and", 6},
        {"bobb", 4, "Bobby: ", 7},
        {"hi ", 3, nullptr, 0},
        {"zed", 3, nullptr, 0},
        {"", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto completed = CompleteName(QString::fromLatin1(c.text), c.cursor, names);
        ASSERT_EQ(completed.has_value(), c.completed != nullptr) << c.text;
        if (!completed) continue;
        EXPECT_EQ(completed->text, QString::fromLatin1(c.completed)) << c.text;
        EXPECT_EQ(completed->cursor, c.newCursor) << c.text;
    }
}

}  // namespace
