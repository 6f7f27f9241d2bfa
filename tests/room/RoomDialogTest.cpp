// The room window in one process: a room hosted on the real session layer, the real lobby
// window against a scripted lobby peer, and the room window's modal run driven from inside.
#include <gtest/gtest.h>

#include <QNetworkAddressEntry>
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
#include "RoomPlayerList.h"
#include "RouterBetween.h"
#include "SkinnedEdit.h"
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

// A router that translates addresses stands between the host and the lobby server only where
// the lobby connection's ends say so.
TEST(RouterBetween, JudgedFromTheLobbyConnectionsEnds) {
    const QList<QNetworkAddressEntry> networks = [] {
        QNetworkAddressEntry lan;
        lan.setIp(QHostAddress("192.168.1.20"));
        lan.setPrefixLength(24);
        return QList<QNetworkAddressEntry>{lan};
    }();
    struct Case {
        const char* own;
        const char* server;
        bool router;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.1", false},       // every player on this machine
        {"192.168.1.20", "127.0.0.1", false},    // the server on this machine
        {"192.168.1.20", "192.168.1.5", false},  // the server on this network
        {"192.168.1.20", "203.0.113.7", true},   // a home behind its router, the server outside
        {"10.0.0.4", "198.51.100.1", true},
        {"100.64.3.3", "198.51.100.1", true},    // the provider's shared address space
        {"192.168.1.20", "10.9.0.1", true},      // private both, but not on a network of this machine
        {"198.51.100.9", "203.0.113.7", false},  // a public address of its own: nothing in between
        {"", "203.0.113.7", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RouterStandsBetween(QHostAddress(c.own), QHostAddress(c.server), networks), c.router)
            << c.own << " -> " << c.server;
}

// The marks of the player list's rows, in short at the row's right and in words.
TEST(RoomPlayerList, RowsCarryTheHostsMarkAndTheWayToEachPlayer) {
    RoomPlayerList rows;
    for (const char* name : {"ann", "bob", "cy", "dee", "eve"}) rows.AddRow(name);
    using dplay::PlayerPath;
    rows.SetLinks({{1, "ann", true, PlayerPath::Direct, 24},
                   {2, "bob", false, PlayerPath::Own, std::nullopt},
                   {3, "cy", false, PlayerPath::Relay, std::nullopt},
                   {4, "dee", false, PlayerPath::None, 7}});
    struct Case {
        int row;
        bool host;
        const char* note;
        const char* words;
    };
    const Case cases[] = {
        {0, true, "24 ms", "host; direct, 24 ms round trip"},
        {1, false, "", ""},
        {2, false, "relay", "through the relay"},
        {3, false, "not at all", "not at all"},
        {4, false, "", ""},  // nothing known of eve yet
    };
    for (const Case& c : cases) {
        const QModelIndex index = rows.index(c.row);
        EXPECT_EQ(index.data(RoomPlayerList::kHostRole).toBool(), c.host) << c.row;
        EXPECT_EQ(index.data(RoomPlayerList::kNoteRole).toString(), QString(c.note)) << c.row;
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), QString(c.words)) << c.row;
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromUtf8(rows.RowText(c.row)));
    }
    // A row keeps its marks when the list changes around it; a row found by its name is deleted.
    rows.DeleteRow(rows.FindExact("bob"));
    EXPECT_EQ(rows.MarkText(rows.FindExact("dee")), QString("not at all"));
}

// The marks fit the list's fixed rows: the same row height as the lobby lists', the host's
// diamond in the row's left slot, the note at its right, a long name cut before the note.
TEST(RoomPlayerList, MarksArePaintedInsideTheListsRows) {
    RoomPlayerList rows;
    for (const char* name : {"ann", "averyveryverylongname", "dee"}) rows.AddRow(name);
    using dplay::PlayerPath;
    rows.SetLinks({{1, "ann", true, PlayerPath::Own, std::nullopt},
                   {2, "averyveryverylongname", false, PlayerPath::Direct, 123},
                   {3, "dee", false, PlayerPath::None, std::nullopt}});
    LobbyListView plain, marked;
    LobbyListModel same;
    for (const char* name : {"ann", "averyveryverylongname", "dee"}) same.AddRow(name);
    plain.setModel(&same);
    marked.setModel(&rows);
    marked.setItemDelegate(new RoomPlayerDelegate(&marked));
    for (LobbyListView* view : {&plain, &marked}) {
        view->resize(130, 230);
        view->show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&marked));
    EXPECT_EQ(marked.RowHeight(), plain.RowHeight());
    const QImage image = marked.viewport()->grab().toImage();
    const int h = marked.RowHeight();
    const auto anyPixel = [&](int row, int fromX, int toX, auto test) {
        for (int y = row * h; y < (row + 1) * h; ++y)
            for (int x = fromX; x < toX; ++x)
                if (test(image.pixelColor(x * image.width() / 130, y * image.height() / 230))) return true;
        return false;
    };
    const auto yellow = [](const QColor& c) { return c.red() > 200 && c.green() > 190 && c.blue() < 120; };
    const auto red = [](const QColor& c) { return c.red() > 150 && c.red() > c.green() + 60; };
    const auto text = [](const QColor& c) { return c.green() > 120 && c.green() > c.red() + 40; };
    EXPECT_TRUE(anyPixel(0, 0, 9, yellow)) << "the host's diamond";
    EXPECT_FALSE(anyPixel(2, 0, 9, yellow)) << "no diamond on a member's row";
    EXPECT_TRUE(anyPixel(2, 65, 130, red)) << "\"not at all\" at the right";
    EXPECT_FALSE(anyPixel(0, 65, 130, red));
    // The long name stops short of its note ("123 ms", at most half the row).
    EXPECT_TRUE(anyPixel(1, 9, 60, text));
    const QFont small = [&] {
        QFont f = marked.font();
        f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
        return f;
    }();
    const int noteLeft = 130 - 2 - QFontMetrics(small).horizontalAdvance("123 ms");
    EXPECT_FALSE(anyPixel(1, noteLeft - 3, noteLeft - 1, text)) << "name and note touch";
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
        auto session = std::make_unique<GameSession>(client, *room);
        GameSession& hosting = *session;
        client.BeginRoomVisit("Fun", std::move(session));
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
        // The player's own latency from the start, and the host's mark on the own row.
        EXPECT_TRUE(QRegularExpression("^\\d+ ms$").match(room->latencyField()->text()).hasMatch())
            << "latency at the show step: " << room->latencyField()->text().toStdString();
        EXPECT_EQ(room->PlayerRows().MarkText(0), QString("host"));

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
    EXPECT_FALSE(client.gameSession());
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
    EXPECT_FALSE(client.gameSession());
    EXPECT_TRUE(lobby->outputPane()->toPlainText().contains(
        "The lobby server refused the room Fun: REJECT NAME IN USE"))
        << lobby->outputPane()->toPlainText().toStdString();
}

TEST_F(RoomWindowTest, LobbyTrafficIsHandledWhileTheRoomIsOpen) {
    HostAndRun(QString(), [&] {
        peer.SendMessage("ROOMLIST", "\r\nFun [1/8]\r\nOther [2/4]\r\n");
        EXPECT_TRUE(corvelle::test::WaitUntil([&] { return client.roomList().rowCount() == 2; }));
        EXPECT_EQ(corvelle::test::Rows(client.roomList()), (QStringList{"Fun [1/8]", "Other [2/4]"}));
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
    client.BeginRoomVisit(client.roomName(), std::move(session));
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
    EXPECT_FALSE(client.gameSession());
}

TEST_F(RoomWindowTest, RoomChatKeepsHistoryCompletesNamesAndRunsTheLocalCommands) {
    HostAndRun(QString(), [&] {
        room->PlayerList().AddRow("Bobby");
        SkinnedEdit* input = room->chatInput();
        input->setFocus();
        QTest::keyClicks(input, "first");
        QTest::keyClick(input, Qt::Key_Return);
        QTest::keyClicks(input, "draft");
        QTest::keyClick(input, Qt::Key_Up);
        EXPECT_EQ(input->text(), "first");
        QTest::keyClick(input, Qt::Key_Down);
        EXPECT_EQ(input->text(), "draft");
        input->clear();

        QTest::keyClicks(input, "bo");
        QTest::keyClick(input, Qt::Key_Tab);
        EXPECT_EQ(input->text(), "Bobby: ");
        input->clear();

        QTest::keyClicks(input, "/ignore bobby");
        QTest::keyClick(input, Qt::Key_Return);
        room->ShowRoomChat("Bobby: you will not see this");
        room->ShowRoomChat("carl: ann, are you there?");
        EXPECT_EQ(room->outputPane()->toPlainText(),
                  "ann: first\nIgnoring bobby.\ncarl: ann, are you there?\n");
        EXPECT_TRUE(room->playerList()->RowDimmed("Bobby"));
        QTest::keyClick(room, Qt::Key_Escape);
    });
}

}  // namespace
