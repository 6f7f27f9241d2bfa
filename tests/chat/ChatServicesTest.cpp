#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "ChatServices.h"
#include "Printers.h"

namespace {

using Look = ChatServices::LineLook;

class ChatServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlayerSettingsStore().remove(QStringLiteral("ignore"));
        chat_ = Make();
    }

    std::unique_ptr<ChatServices> Make() {
        auto chat = std::make_unique<ChatServices>(ChatSettings{}, MakeDesktopNotifier(), logs_.path());
        chat->SetIdentity([] { return QStringLiteral("Ann"); }, [] { return QStringLiteral("srv"); });
        return chat;
    }

    QTemporaryDir logs_;
    std::unique_ptr<ChatServices> chat_;
};

TEST_F(ChatServicesTest, LinesOfBothPanesAreHiddenPlainOrMentions) {
    ASSERT_EQ(chat_->Run({LocalChatCommand::Kind::Ignore, "Rude"}), "Ignoring Rude.\r\n");
    struct Case {
        bool room;
        const char* shown;
        Look look;
    };
    const Case cases[] = {
        {false, "<bob> hi there\r\n", Look::Plain},
        {false, "<bob> hi ann\r\n", Look::Mention},
        {false, "<rude> ann, listen\r\n", Look::Hidden},
        {false, "<ann> I am ann\r\n", Look::Plain},  // the player's own line
        {false, "<ann-fan> hi\r\n", Look::Plain},    // the name inside the speaker's
        {true, "bob: ANN?", Look::Mention},
        {true, "RUDE: hi", Look::Hidden},
        {true, "You are now the session host.", Look::Plain},
    };
    for (const Case& c : cases) {
        const QByteArray bytes(c.shown);
        const Look look = c.room ? chat_->TakeRoomLine(bytes, QString::fromLatin1(c.shown), "Fun", nullptr)
                                 : chat_->TakeLobbyLine(bytes, QString::fromLatin1(c.shown), nullptr);
        EXPECT_EQ(look, c.look) << c.shown;
    }
    // Hidden lines are not logged either.
    chat_->log()->WaitUntilWritten();
    QFile log(logs_.path() + "/" + ChatLog::FileName("srv", QDate::currentDate()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_EQ(logged.count('\n'), 6) << logged.toStdString();
    EXPECT_FALSE(logged.contains("rude")) << logged.toStdString();
    EXPECT_FALSE(logged.contains("RUDE")) << logged.toStdString();
}

TEST_F(ChatServicesTest, TheIgnoreListIsKeptAndOnlyChangedByItsCommands) {
    using K = LocalChatCommand::Kind;
    const struct {
        LocalChatCommand command;
        const char* shown;
    } steps[] = {
        {{K::ListIgnored, ""}, "You ignore no one.\r\n"},
        {{K::Ignore, ""}, "Usage: /ignore NAME\r\n"},
        {{K::Ignore, "bob"}, "Ignoring bob.\r\n"},
        {{K::Ignore, "BOB"}, "You already ignore BOB.\r\n"},
        {{K::Ignore, "cy"}, "Ignoring cy.\r\n"},
        {{K::Unignore, "dee"}, "You do not ignore dee.\r\n"},
        {{K::Unignore, "Cy"}, "No longer ignoring Cy.\r\n"},
        {{K::ListIgnored, ""}, "Ignored: bob\r\n"},
    };
    for (const auto& step : steps) EXPECT_EQ(chat_->Run(step.command), QString::fromLatin1(step.shown));

    // Another run of the program reads the same list.
    const auto next = Make();
    EXPECT_EQ(next->ignoreList().names(), QStringList{"bob"});
    EXPECT_FALSE(next->Notice(AttentionKind::RoomJoin, nullptr, "bob joined", "Bob"));
}

TEST(ChatSettings, EveryKindIsOnByDefaultAndOneSwitchTurnsAllOff) {
    QSettings store = PlayerSettingsStore();
    store.remove("attention");
    const AttentionKind kinds[] = {AttentionKind::RoomJoin, AttentionKind::Launch, AttentionKind::BecameHost,
                                   AttentionKind::Mention, AttentionKind::ConnectionLost};
    for (AttentionKind kind : kinds) EXPECT_TRUE(ReadChatSettings().Wants(kind));
    store.setValue("attention/launch", false);
    store.sync();
    EXPECT_FALSE(ReadChatSettings().Wants(AttentionKind::Launch));
    EXPECT_TRUE(ReadChatSettings().Wants(AttentionKind::RoomJoin));
    store.setValue("attention/enabled", false);
    store.sync();
    for (AttentionKind kind : kinds) EXPECT_FALSE(ReadChatSettings().Wants(kind));
    store.remove("attention");
    EXPECT_TRUE(ReadChatSettings().chatLog);
}

TEST(Attention, CallsOnlyForTheKindsWantedAndOnlyWhileNoWindowOfOursIsActive) {
    QWidget window;
    ChatSettings launchOff;
    launchOff.launch = false;
    ChatSettings allOff;
    allOff.attentionEnabled = false;
    const struct {
        ChatSettings settings;
        AttentionKind kind;
        bool called;
    } cases[] = {
        {ChatSettings{}, AttentionKind::RoomJoin, true},
        {ChatSettings{}, AttentionKind::ConnectionLost, true},
        {launchOff, AttentionKind::Launch, false},
        {launchOff, AttentionKind::Mention, true},
        {allOff, AttentionKind::RoomJoin, false},
        {allOff, AttentionKind::Mention, false},
    };
    ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    for (const auto& c : cases) {
        Attention attention(c.settings, MakeDesktopNotifier());
        EXPECT_EQ(attention.Call(c.kind, &window, "text"), c.called) << static_cast<int>(c.kind);
    }

    // At one of our windows the player needs no call.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Attention attention(ChatSettings{}, MakeDesktopNotifier());
    EXPECT_FALSE(attention.Call(AttentionKind::RoomJoin, &window, "text"));
}

}  // namespace
