// The room window in one process: a room hosted on the real session layer, the real lobby
// window against a scripted lobby peer, and the room window's modal run driven from inside.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "GameSession.h"
#include "ListScrollBar.h"
#include "LobbyFixture.h"
#include "LobbyListView.h"
#include "OutputPane.h"
#include "RoomDialog.h"
#include "SoundButton.h"
#include "SoundPlayer.h"
#include "StatusField.h"
#include "WindowPlacement.h"

namespace {

using Field = LobbyWindow::Field;

TEST(RoomWindowPlace, BothCoordinatesComeFromTheScreenWidth) {
    struct Case {
        QRect screen;
        QPoint corner;
    };
    const Case cases[] = {
        {QRect(0, 0, 1024, 768), QPoint(232, 232)},
        {QRect(0, 0, 640, 480), QPoint(40, 40)},
        {QRect(0, 0, 640, 2000), QPoint(40, 40)},
        {QRect(1920, 0, 1024, 768), QPoint(2152, 232)},
    };
    for (const Case& c : cases) EXPECT_EQ(RoomWindowPosition(c.screen), c.corner) << c.screen.width();
}

class RoomWindowTest : public LobbyFixture {
protected:
    void SetUp() override {
        LobbyFixture::SetUp();
        qputenv("CORVELLE_DPLAY_BIND", "127.0.42.1");
        lobby = OpenLobby("ann");
        ASSERT_TRUE(lobby);
        room = lobby->Room();
    }
    void TearDown() override { qunsetenv("CORVELLE_DPLAY_BIND"); }

    // Hosts a room as the Create dialog does, then runs the room window with the step inside.
    void HostAndRun(const QString& url, std::function<void()> inside) {
        client.roomName = "Fun";
        auto session = std::make_unique<GameSession>(client, *room);
        GameSession& hosting = *session;
        client.gameSession = std::move(session);
        hosting.SetRoomUrl(url);
        hosting.HostSession("Fun");
        ASSERT_TRUE(hosting.HasOpenSession());
        peer.WaitForEverythingSent(client);
        sentBefore = peer.Received();
        script.Then([inside](QWidget*) { inside(); });
        room->Run();
        EXPECT_TRUE(script.Done());
    }

    std::unique_ptr<LobbyDialog> lobby;
    RoomDialog* room = nullptr;
    ModalScript script;
    UrlCatcher urls;
    QByteArray sentBefore;
};

TEST_F(RoomWindowTest, LayoutShowStepChatAndLeaving) {
    QSignalSpy sounds(&SoundPlayer::Instance(), &SoundPlayer::started);
    HostAndRun("http://rooms.test/fun", [&] {
        EXPECT_EQ(room->size(), QSize(560, 420));
        EXPECT_EQ(room->BackgroundBitmap(), QString("239"));
        const std::pair<QWidget*, QRect> layout[] = {
            {room->outputPane(), {140, 60, 414, 305}},   {room->chatInput(), {140, 370, 414, 20}},
            {room->playerList(), {5, 78, 130, 230}},     {room->launchButton(), {5, 315, 128, 35}},
            {room->quitButton(), {5, 351, 128, 35}},     {room->roomNameField(), {5, 395, 270, 20}},
            {room->latencyField(), {280, 395, 273, 20}},
        };
        for (const auto& [widget, rect] : layout) {
            EXPECT_EQ(widget->geometry(), rect) << widget->accessibleName().toStdString();
            EXPECT_FALSE(widget->accessibleName().isEmpty());
        }
        // Keyboard order: type, look at the players, the two buttons, then the pane.
        QWidget* const order[] = {room->chatInput(), room->playerList(), room->launchButton(),
                                  room->quitButton(), room->outputPane()};
        QWidget* at = room->chatInput();
        for (QWidget* next : order) {
            EXPECT_EQ(at, next) << next->accessibleName().toStdString();
            do at = at->nextInFocusChain();
            while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled());
        }
        EXPECT_EQ(room->focusWidget(), room->chatInput());

        // The show step: the players, the room's page once, the lobby's status.
        EXPECT_EQ(corvelle::test::Rows(room->PlayerList()), QStringList{"ann"});
        EXPECT_EQ(urls.opened, QStringList{"http://rooms.test/fun"});
        EXPECT_EQ(lobby->StatusFieldOf(Field::Status)->text(), QString("Logged In"));
        EXPECT_EQ(room->roomNameField()->text(), QString("Fun"));
        EXPECT_TRUE(room->launchButton()->isEnabled());  // the host's

        // A chat line: the pane, an empty input, the latency; nothing to the lobby server.
        QTest::keyClicks(room->chatInput(), "hi");
        QTest::keyClick(room->chatInput(), Qt::Key_Return);
        EXPECT_EQ(room->outputPane()->toPlainText(), QString("ann: hi\n"));
        EXPECT_TRUE(room->chatInput()->text().isEmpty());
        EXPECT_TRUE(QRegularExpression("^\\d+ ms$").match(room->latencyField()->text()).hasMatch())
            << room->latencyField()->text().toStdString();
        QTest::keyClick(room->chatInput(), Qt::Key_Return);  // an empty line is still a line
        EXPECT_EQ(room->outputPane()->toPlainText(), QString("ann: hi\nann: \n"));
        QTest::qWait(50);
        EXPECT_EQ(peer.Received(), sentBefore);

        sounds.clear();
        QTest::keyClick(room, Qt::Key_Escape);
    });
    // Leaving: the sound, then the two lines, in this order; the session is gone.
    EXPECT_TRUE(peer.WaitForReceived(sentBefore + "ROOMQUIT ann\r\nlist rooms\r\n"));
    ASSERT_FALSE(sounds.isEmpty());
    EXPECT_EQ(sounds.last().at(0).toString(), QString("WAVE_HOLLOW"));
    EXPECT_FALSE(client.gameSession);
    EXPECT_FALSE(room->isVisible());

    // The next visit starts from an empty room; without a page nothing is opened; QUITROOM
    // leaves as Escape does.
    HostAndRun(QString(), [&] {
        EXPECT_EQ(room->outputPane()->toPlainText(), QString());
        room->quitButton()->click();
    });
    EXPECT_EQ(urls.opened, QStringList{"http://rooms.test/fun"});
    EXPECT_TRUE(peer.WaitForReceived(sentBefore + "ROOMQUIT ann\r\nlist rooms\r\n"));
}

// The lobby server will not list the room just created: nobody could find it, so the visit ends
// and the lobby pane says why.
TEST_F(RoomWindowTest, ARoomTheServerRefusesIsLeft) {
    HostAndRun(QString(), [&] {
        peer.SendMessage("ROOMCREATE", "\r\nREJECT NAME IN USE\r\n");
        // Only so that a window that stays open fails the checks below instead of hanging.
        QTimer::singleShot(5000, room, [this] { room->done(QDialog::Accepted); });
    });
    EXPECT_TRUE(peer.WaitForReceived(sentBefore + "ROOMQUIT ann\r\nlist rooms\r\n"));
    EXPECT_EQ(room->result(), QDialog::Rejected);
    EXPECT_FALSE(client.gameSession);
    EXPECT_TRUE(lobby->outputPane()->toPlainText().contains(
        "The lobby server refused the room Fun: REJECT NAME IN USE"))
        << lobby->outputPane()->toPlainText().toStdString();
}

TEST_F(RoomWindowTest, LobbyTrafficIsHandledWhileTheRoomIsOpen) {
    HostAndRun(QString(), [&] {
        peer.SendMessage("ROOMLIST", "\r\nFun [1/8]\r\nOther [2/4]\r\n");
        EXPECT_TRUE(corvelle::test::WaitUntil([&] { return client.roomList.rowCount() == 2; }));
        EXPECT_EQ(corvelle::test::Rows(client.roomList), (QStringList{"Fun [1/8]", "Other [2/4]"}));
        QTest::keyClick(room, Qt::Key_Escape);
    });
    // The room's pane is the lobby's bounded pane.
    EXPECT_EQ(room->outputPane()->maximumBlockCount(), 5000);
}

TEST_F(RoomWindowTest, AJoinerLaunchesOnlyOnceTheHostRoleArrives) {
    // Nobody hosts at the address: the join's box, then the room window all the same.
    QString failure;
    script.Then(ReadAndAccept(&failure));
    auto session = std::make_unique<GameSession>(client, *room);
    GameSession& joining = *session;
    client.gameSession = std::move(session);
    joining.JoinSession("127.0.42.9");
    EXPECT_EQ(failure, "DirectPlay: \nJoin GameRoom, Failure to Open\nDPERR_NOSESSIONS\n");
    script.Then([&](QWidget*) {
        EXPECT_FALSE(room->launchButton()->isEnabled());
        EXPECT_EQ(room->launchButton()->CurrentFace(), SoundButton::Face::Disabled);  // drawn as such
        room->EnableLaunch();
        EXPECT_TRUE(room->launchButton()->isEnabled());
        EXPECT_EQ(room->launchButton()->CurrentFace(), SoundButton::Face::Up);
        QTest::keyClick(room, Qt::Key_Escape);
    });
    room->Run();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(client.gameSession);
}

}  // namespace
