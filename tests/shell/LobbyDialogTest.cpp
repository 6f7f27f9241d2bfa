#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ChatServices.h"
#include "CorvelleResources.h"
#include "ListScrollBar.h"
#include "LobbyFixture.h"
#include "LobbyListView.h"
#include "OutputPane.h"
#include "SkinPalette.h"
#include "SkinnedEdit.h"
#include "SoundButton.h"
#include "SoundPlayer.h"
#include "StatusField.h"
#include "WindowPlacement.h"

namespace {

using Field = LobbyWindow::Field;

QString Output(LobbyDialog& lobby) { return lobby.outputPane()->toPlainText(); }

using LobbyDialogTest = LobbyFixture;

TEST_F(LobbyDialogTest, ChatLinesAreSentEchoedOrRunLocally) {
    auto lobby = OpenLobby();
    Say(*lobby, "hello <all>");
    ASSERT_TRUE(peer.WaitForReceived("CHAT hello `all`"));
    EXPECT_TRUE(Output(*lobby).endsWith("<Ann> hello <all>\n"));
    EXPECT_TRUE(lobby->chatInput()->text().isEmpty());

    Say(*lobby, "/helpme");  // no local command: chat, slash and all
    ASSERT_TRUE(peer.WaitForReceived("CHAT hello `all`CHAT /helpme"));
    // The chat inputs' own commands show in the pane and send nothing.
    Say(*lobby, "/help");
    EXPECT_TRUE(Output(*lobby).endsWith("Tab completes a player's name.\n"));
    EXPECT_TRUE(lobby->chatInput()->text().isEmpty());

    Say(*lobby, "/debug");
    EXPECT_TRUE(client.debugMode());
    EXPECT_TRUE(lobby->chatInput()->text().isEmpty());
    Say(*lobby, "x");
    ASSERT_TRUE(peer.WaitForReceived("CHAT hello `all`CHAT /helpmeCHAT x"));
    // The echo of a command without line end leaves the line open for the chat echo.
    EXPECT_TRUE(Output(*lobby).endsWith("DEBUG: SEND: CHAT x<Ann> x\n"));
    Say(*lobby, ":nodebug");
    EXPECT_FALSE(client.debugMode());

    // Enter on an empty input does nothing at all.
    const QString before = Output(*lobby);
    QTest::keyClick(lobby->chatInput(), Qt::Key_Return);
    EXPECT_EQ(Output(*lobby), before);

    // 1018 characters make a command of 1023 bytes, which goes; 1019 make 1024, which does not.
    const QByteArray sentSoFar = peer.Received();
    lobby->chatInput()->setText(QString(1019, u'b'));
    QTest::keyClick(lobby->chatInput(), Qt::Key_Return);
    EXPECT_TRUE(Output(*lobby).endsWith("<Ann> " + QString(1019, u'b') + "\n"));
    lobby->chatInput()->setText(QString(1018, u'a'));
    QTest::keyClick(lobby->chatInput(), Qt::Key_Return);
    ASSERT_TRUE(peer.WaitForReceived(sentSoFar + "CHAT " + QByteArray(1018, 'a')));
}

TEST_F(LobbyDialogTest, EnterWithTheFocusInTheOutputPaneSendsTheChatLine) {
    auto lobby = OpenLobby();
    lobby->chatInput()->setText("from the pane");
    lobby->outputPane()->setFocus();
    QTest::keyClick(lobby->outputPane(), Qt::Key_Return);
    ASSERT_TRUE(peer.WaitForReceived("CHAT from the pane"));
    EXPECT_TRUE(lobby->chatInput()->text().isEmpty());
    QTest::keyClick(lobby->outputPane(), Qt::Key_A);  // typing there still changes nothing
    EXPECT_TRUE(Output(*lobby).endsWith("<Ann> from the pane\n"));
}

// The colour and the link, if any, of the pane's text at the first character of `text`.
struct Look {
    QColor colour;
    QString link;
};
std::optional<Look> LookOf(OutputPane& pane, const QString& text) {
    const QTextCursor found = pane.document()->find(text);
    if (found.isNull()) return std::nullopt;
    QTextCursor at(pane.document());
    at.setPosition(found.selectionStart() + 1);
    const QTextCharFormat format = at.charFormat();
    return Look{format.foreground().style() == Qt::NoBrush ? QColor() : format.foreground().color(),
                format.anchorHref()};
}

TEST_F(LobbyDialogTest, LobbyChatShowsMentionsHidesTheIgnoredAndCompletesNames) {
    auto lobby = OpenLobby();
    peer.SendMessage("PLAYERLIST", "\r\nAnn\r\nbob\r\nRude\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.playerList().rowCount() == 3; }));
    Say(*lobby, "/ignore rude");
    EXPECT_TRUE(lobby->playerList()->RowDimmed("Rude"));
    EXPECT_FALSE(lobby->playerList()->RowDimmed("bob"));

    QSignalSpy sounds(&SoundPlayer::Instance(), &SoundPlayer::started);
    peer.SendMessage("LOBBYCHAT", "\r\n`bob> plain line\r\n");
    peer.SendMessage("LOBBYCHAT", "\r\n`Rude> ann, look\r\n");
    peer.SendMessage("LOBBYCHAT", "\r\n`bob> ANN see http://x.test/a now\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Output(*lobby).contains("now"); }));
    EXPECT_FALSE(Output(*lobby).contains("look"));
    EXPECT_EQ(sounds.size(), 2);  // an ignored line makes no sound either

    const struct {
        const char* text;
        QColor colour;
        const char* link;
    } cases[] = {
        {"plain line", QColor(), ""},
        {"ANN see", SkinMentionColour(), ""},
        {"http://x.test/a", SkinMentionColour(), "http://x.test/a"},
        {"Ignoring rude.", QColor(), ""},
    };
    for (const auto& c : cases) {
        const std::optional<Look> look = LookOf(*lobby->outputPane(), c.text);
        ASSERT_TRUE(look) << c.text;
        EXPECT_EQ(look->colour, c.colour) << c.text;
        EXPECT_EQ(look->link, QString(c.link)) << c.text;
    }

    // Tab completes from the player list; where nothing fits the text stays.
    lobby->chatInput()->setFocus();
    QTest::keyClicks(lobby->chatInput(), "hi BO");
    QTest::keyClick(lobby->chatInput(), Qt::Key_Tab);
    EXPECT_EQ(lobby->chatInput()->text(), "hi bob ");
    QTest::keyClicks(lobby->chatInput(), "zz");
    QTest::keyClick(lobby->chatInput(), Qt::Key_Tab);
    EXPECT_EQ(lobby->chatInput()->text(), "hi bob zz");

    // The lines shown are logged as they came, the ignored one not.
    ChatLog* log = lobby->Chat().log();
    ASSERT_NE(log, nullptr);
    log->WaitUntilWritten();
    QFile file(log->folder() + "/" + ChatLog::FileName(peer.Address(), QDate::currentDate()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" <bob> plain line")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" <bob> ANN see http://x.test/a now")) << lines[1].toStdString();
}

TEST_F(LobbyDialogTest, EchoWithAnEmptyNameAndUpDownRecall) {
    auto lobby = OpenLobby();
    client.SetUserId(QString());  // as after the server rejected the name
    Say(*lobby, "hi");
    EXPECT_TRUE(Output(*lobby).endsWith("<> hi\n"));
    Say(*lobby, "there");

    SkinnedEdit* input = lobby->chatInput();
    QTest::keyClicks(input, "dra");
    QTest::keyClick(input, Qt::Key_Up);
    EXPECT_EQ(input->text(), QString("there"));
    QTest::keyClick(input, Qt::Key_Up);
    EXPECT_EQ(input->text(), QString("hi"));
    QTest::keyClick(input, Qt::Key_Down);
    QTest::keyClick(input, Qt::Key_Down);
    EXPECT_EQ(input->text(), QString("dra"));
}

TEST_F(LobbyDialogTest, QuitEscapeAndClose) {
    {
        auto lobby = OpenLobby();
        QTest::keyClick(lobby.get(), Qt::Key_Escape);
        QTest::keyClick(lobby->chatInput(), Qt::Key_Escape);
        EXPECT_TRUE(lobby->isVisible());
        EXPECT_FALSE(lobby->Closing());
        Say(*lobby, ":quit");
        EXPECT_TRUE(lobby->Closing());
        EXPECT_FALSE(lobby->isVisible());
        EXPECT_EQ(client.socket(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !peer.IsOpen(); }));
        EXPECT_EQ(peer.Received(), QByteArray());  // the quit command is not sent
    }
    {
        auto lobby = OpenLobby();
        lobby->close();  // the window system's close: the QUIT action
        EXPECT_TRUE(lobby->Closing());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !peer.IsOpen(); }));
    }
    {
        auto lobby = OpenLobby();
        lobby->quitButton()->click();
        EXPECT_TRUE(lobby->Closing());
        EXPECT_EQ(lobby->result(), QDialog::Rejected);
    }
}

// A server that stops reading while it floods us with players (each added player sends a
// command): the window stays free, the connection goes once the server takes nothing within
// the send time-out, and QUIT ends the run at once.
TEST_F(LobbyDialogTest, AServerThatStopsReadingLeavesTheWindowFree) {
    client.SetSendTimeout(1000);
    auto lobby = OpenLobby();
    peer.SendMessage("HELLO", "\r\nOK\r\n");
    ASSERT_TRUE(peer.WaitForReceived("list rooms\r\nlist players\r\n"));
    peer.StopReading();
    QByteArray flood;
    for (int n = 0; n < 1000000; ++n) flood += corvelle::test::Frame("PLAYERLISTADD", "\r\nBob\r\n");
    peer.Send(flood);

    // A frozen window would never come back to this test: a watchdog says so instead of a hang.
    std::atomic<bool> finished = false;
    std::thread watchdog([&finished] {
        for (int tenth = 0; tenth < 300 && !finished; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (finished) return;
        std::fprintf(stderr, "the lobby window froze behind a server that stopped reading\n");
        std::_Exit(1);
    });
    QElapsedTimer quitPressed;
    QTimer::singleShot(0, lobby.get(), [&] {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Output(*lobby).contains("The lobby server does not take what we send"); }, 15000));

        quitPressed.start();
        lobby->quitButton()->click();
    });
    lobby->exec();
    const qint64 quitTook = quitPressed.elapsed();
    finished = true;
    watchdog.join();
    EXPECT_TRUE(lobby->Closing());
    EXPECT_LT(quitTook, 1000);
}

TEST_F(LobbyDialogTest, DoubleClickOrEnterOnARoomRowJoinsIt) {
    auto lobby = OpenLobby();
    peer.SendMessage("ROOMLIST", "\r\nAlpha [2/8]\r\nNoCounts\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.roomList().rowCount() == 2; }));
    const QByteArray afterList = "motd\r\nLOBBYURL\r\n";
    ASSERT_TRUE(peer.WaitForReceived(afterList));

    LobbyListView* rooms = lobby->roomList();
    const QModelIndex alpha = rooms->model()->index(0, 0);
    const QPoint onAlpha = rooms->visualRect(alpha).center();
    QTest::mouseClick(rooms->viewport(), Qt::LeftButton, {}, onAlpha);
    QTest::mouseDClick(rooms->viewport(), Qt::LeftButton, {}, onAlpha);
    ASSERT_TRUE(peer.WaitForReceived(afterList + "JOINROOM Alpha\r\n"));
    EXPECT_EQ(client.roomName(), QString("Alpha"));

    // Keyboard: the focused row and Enter, like a double click. A row without " [" has no name.
    rooms->setFocus();
    rooms->setCurrentIndex(rooms->model()->index(1, 0));
    QTest::keyClick(rooms, Qt::Key_Return);
    ASSERT_TRUE(peer.WaitForReceived(afterList + "JOINROOM Alpha\r\nJOINROOM \r\n"));
    EXPECT_TRUE(lobby->chatInput()->text().isEmpty());
}

TEST_F(LobbyDialogTest, TheFocusStaysOnTheSameRoomWhileTheListChanges) {
    auto lobby = OpenLobby();
    peer.SendMessage("ROOMLIST", "\r\nAlpha [1/8]\r\nBeta [1/4]\r\nGamma [2/2]\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.roomList().rowCount() == 3; }));
    LobbyListView* rooms = lobby->roomList();
    rooms->setFocus();
    rooms->setCurrentIndex(rooms->model()->index(1, 0));
    ASSERT_EQ(rooms->FocusedText(), QString("Beta [1/4]"));

    // Its counts change (the server sends the row anew), and then a whole list arrives
    // whose rows land between the others.
    peer.SendMessage("ROOMINFO", "\r\nNAME=Beta\r\nPLAYERS=3\r\nMAX=4\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.roomList().FindExact("Beta [3/4]") >= 0; }));
    EXPECT_EQ(rooms->FocusedText(), QString("Beta [3/4]"));
    QByteArray many = "\r\n";
    for (int i = 0; i < 60; ++i) many += (i % 2 ? "A" : "C") + QByteArray::number(i) + " [0/4]\r\n";
    peer.SendMessage("ROOMLIST", many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.roomList().rowCount() == 63; }));
    EXPECT_EQ(rooms->FocusedText(), QString("Beta [3/4]"));
    peer.SendMessage("ROOMINFO", "\r\nNAME=Alpha\r\nPLAYERS=2\r\nMAX=8\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.roomList().FindExact("Alpha [2/8]") >= 0; }));
    EXPECT_EQ(rooms->FocusedText(), QString("Beta [3/4]"));

    QTest::keyClick(rooms, Qt::Key_Return);
    EXPECT_TRUE(peer.WaitForReceived("motd\r\nLOBBYURL\r\nJOINROOM Beta\r\n"));
}

TEST_F(LobbyDialogTest, LayoutPositionAndKeepalive) {
    auto lobby = OpenLobby();
    EXPECT_EQ(lobby->size(), QSize(560, 420));
    EXPECT_TRUE(lobby->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(lobby->windowTitle(), QString("Corvelle Beta"));
    // The offscreen platform's screen is 800 x 800: (800 / 2 - 240, 800 / 2 - 320).
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 800));
    EXPECT_EQ(lobby->pos(), QPoint(160, 80));

    const struct {
        QWidget* widget;
        QRect geometry;
    } table[] = {
        {lobby->outputPane(), {140, 60, 280, 305}},
        {lobby->chatInput(), {140, 370, 415, 20}},
        {lobby->roomList(), {425, 75, 108, 288}},
        {lobby->roomScrollBar(), {533, 75, 19, 288}},
        {lobby->playerList(), {5, 75, 108, 197}},
        {lobby->playerScrollBar(), {113, 75, 19, 197}},
        {lobby->optionsButton(), {5, 280, 128, 35}},
        {lobby->createButton(), {5, 315, 128, 35}},
        {lobby->quitButton(), {5, 350, 128, 35}},
        {lobby->StatusFieldOf(Field::Delay), {5, 395, 130, 20}},
        {lobby->StatusFieldOf(Field::Server), {140, 395, 135, 20}},
        {lobby->StatusFieldOf(Field::Player), {282, 395, 130, 20}},
        {lobby->StatusFieldOf(Field::Status), {420, 396, 130, 20}},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.widget->geometry(), row.geometry) << row.widget->accessibleName().toStdString();

    EXPECT_EQ(lobby->roomList()->ScrollBar(), lobby->roomScrollBar());
    EXPECT_EQ(lobby->playerList()->ScrollBar(), lobby->playerScrollBar());
    EXPECT_EQ(lobby->StatusFieldOf(Field::Player)->text(), QString("Ann"));
    EXPECT_EQ(lobby->StatusFieldOf(Field::Server)->text(), peer.Address());
    EXPECT_EQ(lobby->StatusFieldOf(Field::Status)->text(), QString("Connecting..."));
    EXPECT_TRUE(lobby->outputPane()->IgnoreTyping());

    EXPECT_TRUE(lobby->KeepaliveTimer().isActive());
    EXPECT_EQ(lobby->KeepaliveTimer().interval(), 30000);
    QMetaObject::invokeMethod(const_cast<QTimer*>(&lobby->KeepaliveTimer()), "timeout");
    EXPECT_TRUE(peer.WaitForReceived("KEEPALIVE\r\n"));

    // Every part a keyboard or a screen reader reaches has a name; Tab walks them in order.
    for (QWidget* part : lobby->findChildren<QWidget*>()) {
        if (part->parentWidget() == lobby.get()) {
            EXPECT_FALSE(part->accessibleName().isEmpty()) << part->metaObject()->className();
        }
    }
    QList<QWidget*> order;
    lobby->chatInput()->setFocus();
    for (QWidget* w = lobby->chatInput(); order.size() < 7; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus && w->isEnabled() && w->parentWidget() == lobby.get()) order << w;
    }
    EXPECT_EQ(order, (QList<QWidget*>{lobby->chatInput(), lobby->roomList(), lobby->playerList(),
                                      lobby->optionsButton(), lobby->createButton(), lobby->quitButton(),
                                      lobby->outputPane()}));
}

TEST_F(LobbyDialogTest, DraggingTheBackgroundMovesTheWindow) {
    auto lobby = OpenLobby();
    const QPoint start = lobby->pos();
    QTest::mousePress(lobby.get(), Qt::LeftButton, {}, QPoint(300, 20));
    ASSERT_TRUE(lobby->dragging());  // the offscreen platform has no system move
    QMouseEvent move(QEvent::MouseMove, QPointF(312, 35), lobby->mapToGlobal(QPointF(312, 35)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(lobby.get(), &move);
    EXPECT_EQ(lobby->pos(), start + QPoint(12, 15));
    QTest::mouseRelease(lobby.get(), Qt::LeftButton, {}, QPoint(312, 35));
    EXPECT_FALSE(lobby->dragging());
    QMouseEvent after(QEvent::MouseMove, QPointF(350, 60), lobby->mapToGlobal(QPointF(350, 60)), Qt::NoButton,
                      Qt::NoButton, {});
    QApplication::sendEvent(lobby.get(), &after);
    EXPECT_EQ(lobby->pos(), start + QPoint(12, 15));
}

TEST_F(LobbyDialogTest, ShowsBitmap237AndTheListsInTheirColours) {
    auto lobby = OpenLobby();
    peer.SendMessage("PLAYERLIST", "\r\nAnn\r\nBob\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.playerList().rowCount() == 2; }));
    QCoreApplication::processEvents();  // the list lays its rows out from the event loop
    const QImage shot = lobby->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage background = ResourceBitmap("237").toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(background.size(), QSize(560, 420));
    // Background pixels outside every control: the top band and the gap under the player list.
    for (QPoint at : {QPoint(10, 10), QPoint(300, 30), QPoint(550, 50), QPoint(60, 275), QPoint(137, 200)})
        EXPECT_EQ(shot.pixel(at), background.pixel(at)) << at.x() << "," << at.y();
    // Below the last row the lists show their own ground colour, the output pane black.
    EXPECT_EQ(QColor(shot.pixel(60, 260)), QColor(0x26, 0x26, 0x25));
    EXPECT_EQ(QColor(shot.pixel(480, 350)), QColor(0x26, 0x26, 0x25));
    EXPECT_EQ(QColor(shot.pixel(280, 350)), QColor(0, 0, 0));
    // Some of the rows' text is drawn in the list's text colour.
    bool green = false;
    const QRect row = lobby->playerList()
                          ->visualRect(client.playerList().index(0))
                          .translated(lobby->playerList()->viewport()->mapTo(lobby.get(), QPoint()));
    for (int y = row.top(); y <= row.bottom() && !green; ++y)
        for (int x = row.left(); x <= row.right() && !green; ++x)
            green = QColor(shot.pixel(x, y)) == QColor(0x63, 0xad, 0x22);
    EXPECT_TRUE(green);
}

TEST_F(LobbyDialogTest, ServerTrafficReachesTheWindow) {
    UrlCatcher browser;
    auto lobby = OpenLobby();
    peer.SendMessage("SERVER IDENT", "\r\nlobbyd test\r\n");
    peer.SendMessage("HELLO", "\r\nlogin\r\n");
    ASSERT_TRUE(peer.WaitForReceived("login:Ann:\r\n"));
    peer.SendMessage("HELLO", "\r\nOK\r\n");
    ASSERT_TRUE(peer.WaitForReceived("login:Ann:\r\nlist rooms\r\nlist players\r\n"));
    EXPECT_EQ(lobby->StatusFieldOf(Field::Status)->text(), QString("Logged In!"));
    peer.SendMessage("ROOMLIST", "\r\nAlpha [1/8]\r\n");
    peer.SendMessage("PLAYERLIST", "\r\nAnn\r\nBob\r\n");
    peer.SendMessage("PLAYERLISTCHANGE", "\r\nBob=INGAME\r\n");
    peer.SendMessage("MOTD", "\r\nWelcome, see http://example.org/news\r\n");
    peer.SendMessage("LOBBYURL", "\r\nhttp://example.org/lobby\r\n");
    peer.SendMessage("LOBBYCHAT", "\r\n`Bob` hi\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Output(*lobby).contains("<Bob< hi"); }));

    const QString text = Output(*lobby);
    EXPECT_TRUE(text.contains("--== Server Identification ==--\n\nlobbyd test\n"));
    EXPECT_TRUE(text.contains("--== Message Of The Day ==--\n\nWelcome, see http://example.org/news\n"));
    EXPECT_EQ(browser.opened, QStringList{"http://example.org/lobby"});
    EXPECT_EQ(lobby->roomList()->model()->rowCount(), 1);
    EXPECT_EQ(lobby->roomList()->model()->index(0, 0).data().toString(), QString("Alpha [1/8]"));
    EXPECT_EQ(lobby->playerList()->model()->index(1, 0).data(Qt::UserRole).toInt(), 2);

    // The address in the message of the day opens when clicked.
    OutputPane* pane = lobby->outputPane();
    QTextCursor cursor = pane->document()->find("example.org/news");
    ASSERT_FALSE(cursor.isNull());
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint onLink = pane->cursorRect(cursor).center();
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, onLink);
    EXPECT_EQ(browser.opened, (QStringList{"http://example.org/lobby", "http://example.org/news"}));
}

TEST_F(LobbyDialogTest, CreateOpensTheCreateDialogAndJoinRoomTheRoomWindow) {
    qputenv("CORVELLE_DPLAY_BIND", "127.0.43.1");
    auto lobby = OpenLobby();
    ModalScript script;
    script.Then(Press("Cancel"));
    lobby->createButton()->click();
    EXPECT_EQ(script.seen, QStringList{"Create New GameRoom"});
    EXPECT_FALSE(client.gameSession());

    // Nobody hosts at the address: the join's failure, then the room window all the same;
    // Escape leaves it.
    QString failure;
    script.Then(ReadAndAccept(&failure)).Then([](QWidget* room) { QTest::keyClick(room, Qt::Key_Escape); });
    peer.SendMessage("JOINROOM", "\r\nDPLAYHOST=127.0.43.9\r\nURL=\r\n");
    ASSERT_TRUE(peer.WaitForReceived("ROOMQUIT Ann\r\nlist rooms\r\n"));
    EXPECT_EQ(script.seen, (QStringList{"Create New GameRoom", "Corvelle", "Corvelle GameRoom"}));
    EXPECT_EQ(failure, "DirectPlay: \nJoin GameRoom, Failure to Open\nDPERR_NOSESSIONS\n");
    EXPECT_FALSE(client.gameSession());
    qunsetenv("CORVELLE_DPLAY_BIND");
}

TEST_F(LobbyDialogTest, SoundsOnShowAndWhenItGoes) {
    QSignalSpy started(&SoundPlayer::Instance(), &SoundPlayer::started);
    auto lobby = OpenLobby();
    // After the first picture is out (the fields' clicks may come before).
    auto played = [&](const QString& name) {
        for (const QList<QVariant>& call : started)
            if (call.at(0).toString() == name) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return played("WAVE_THUNK"); }));
    lobby.reset();
    EXPECT_EQ(started.last().at(0).toString(), QString("WAVE_HOLLOW"));
}

TEST_F(LobbyDialogTest, AChatLinePlaysItsSoundEvenWhileAnotherPlays) {
    auto lobby = OpenLobby();
    QSignalSpy started(&SoundPlayer::Instance(), &SoundPlayer::started);
    SoundPlayer::Instance().PlayAsync("WAVE_HOLLOW");
    peer.SendMessage("LOBBYCHAT", "\r\n`Bob` hi\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Output(*lobby).contains("<Bob< hi"); }));
    ASSERT_GE(started.size(), 2);
    EXPECT_EQ(started.last().at(0).toString(), QString("WAVE_FOCUSBUTTON"));
}

TEST_F(LobbyDialogTest, KeyboardPressesButtonsAndFocusComesBackToTheInput) {
    auto lobby = OpenLobby();
    lobby->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lobby.get()));
    ModalScript script;
    script.Then(Press("Cancel"));
    lobby->optionsButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(lobby->optionsButton(), Qt::Key_Return);
    EXPECT_EQ(script.seen, QStringList{"Configure"});
    EXPECT_TRUE(lobby->isVisible());

    // A button gives the focus to the window when the pointer leaves it; typing goes on where
    // it was.
    lobby->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lobby.get()));
    lobby->chatInput()->setFocus();
    lobby->quitButton()->setFocus();
    lobby->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), lobby->chatInput());
    lobby->roomList()->setFocus();
    lobby->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), lobby->roomList());
}

TEST_F(LobbyDialogTest, ThePressSoundDoesNotHoldUpTheConnection) {
    auto lobby = OpenLobby();
    ModalScript script;
    bool chatBeforeTheDialog = false;
    script.Then([&](QWidget* configure) {
        chatBeforeTheDialog = Output(*lobby).contains("<Bob< meanwhile");
        Press("Cancel")(configure);
    });
    const QPoint on = lobby->optionsButton()->rect().center();
    QTest::mousePress(lobby->optionsButton(), Qt::LeftButton, {}, on);
    peer.SendMessage("LOBBYCHAT", "\r\n`Bob` meanwhile\r\n");
    QTest::mouseRelease(lobby->optionsButton(), Qt::LeftButton, {}, on);
    // The click comes once the press sound has played; the chat that arrived meanwhile is
    // already shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 5000));
    EXPECT_TRUE(chatBeforeTheDialog);
    EXPECT_EQ(script.seen, QStringList{"Configure"});
}

}  // namespace
