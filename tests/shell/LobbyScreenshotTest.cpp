#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdlib>

#include "CorvelleResources.h"
#include "ListScrollBar.h"
#include "LobbyFixture.h"
#include "LobbyListView.h"
#include "OutputPane.h"
#include "RoomDialog.h"
#include "SoundButton.h"
#include "WindowPlacement.h"

namespace {

// Before the test main picks the offscreen platform: with a display, use the real one.
const bool kUseDisplay = [] {
    if (std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return true;
}();

using LobbyScreenshotTest = LobbyFixture;

// What the X server shows where the lobby window stands: the window system's own picture.
TEST_F(LobbyScreenshotTest, TheScreenShowsTheSkinnedLobby) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    auto lobby = OpenLobby();
    peer.SendMessage("ROOMLIST", "\r\nAlpha [2/8]\r\nBeta [1/4]\r\n");
    peer.SendMessage("PLAYERLIST", "\r\nAnn\r\nBob\r\nCleo\r\n");
    peer.SendMessage("PLAYERLISTCHANGE", "\r\nBob=INROOM\r\n");
    peer.SendMessage("PLAYERLISTCHANGE", "\r\nCleo=INGAME\r\n");
    peer.SendMessage("MOTD", "\r\nWelcome to the lobby. News: http://example.org/news\r\n");
    peer.SendMessage("LOBBYCHAT", "\r\n`Bob` anyone for a game?\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lobby->outputPane()->toPlainText().contains("anyone"); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.playerList().RowImage(2) == 2; }));

    QScreen* screen = lobby->screen();
    // Where it stands on the test command's 1920 x 1200 screen: (960 - 240, 960 - 320).
    if (screen->geometry() == QRect(0, 0, 1920, 1200)) {
        EXPECT_EQ(lobby->pos(), QPoint(720, 640));
    }
    QTest::qWait(300);  // let the X server finish drawing
    const QImage shot = screen->grabWindow(0, lobby->x(), lobby->y(), 560, 420)
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    shot.save(QStringLiteral(QT_TESTCASE_BUILDDIR "/lobby-screenshot.png"));
    ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(560, 420));

    const QImage background = ResourceBitmap("237").toImage().convertToFormat(QImage::Format_RGB32);
    for (QPoint at : {QPoint(10, 10), QPoint(300, 30), QPoint(550, 50), QPoint(60, 275), QPoint(137, 200)})
        EXPECT_EQ(QColor(shot.pixel(at)), QColor(background.pixel(at))) << at.x() << "," << at.y();
    EXPECT_EQ(QColor(shot.pixel(60, 260)), QColor(0x26, 0x26, 0x25));
    EXPECT_EQ(QColor(shot.pixel(480, 350)), QColor(0x26, 0x26, 0x25));
    EXPECT_EQ(QColor(shot.pixel(280, 350)), QColor(Qt::black));
}

// The room window is built when a room is first entered: then it shows its own art.
TEST_F(LobbyScreenshotTest, TheRoomWindowShowsItsArtWhenFirstEntered) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    qputenv("CORVELLE_DPLAY_BIND", "127.0.44.1");
    auto lobby = OpenLobby();
    ASSERT_EQ(lobby->findChild<RoomDialog*>(), nullptr) << "no room window before a room";

    const QImage background = ResourceBitmap("239").toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint bare[] = {{10, 10}, {300, 30}, {550, 50}, {137, 200}, {60, 311}};
    QImage shot;
    QString launchFace;
    QString failure;
    ModalScript script;
    // Nobody hosts at the address: the join's failure, then the room window all the same.
    script.Then(ReadAndAccept(&failure)).Then([&](QWidget* room) {
        (void)QTest::qWaitFor(
            [&] {
                shot = room->screen()
                           ->grabWindow(0, room->x(), room->y(), 560, 420)
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
                return shot.pixel(bare[0]) == background.pixel(bare[0]);
            },
            10000);
        launchFace = static_cast<RoomDialog*>(room)->launchButton()->isEnabled() ? "LAUNCHU" : "LAUNCHX";
        QTest::keyClick(room, Qt::Key_Escape);
    });
    peer.SendMessage("JOINROOM", "\r\nDPLAYHOST=127.0.44.9\r\nURL=\r\n");
    ASSERT_TRUE(peer.WaitForReceived("ROOMQUIT Ann\r\nlist rooms\r\n"));
    ASSERT_TRUE(script.Done());
    qunsetenv("CORVELLE_DPLAY_BIND");

    for (QPoint at : bare)
        EXPECT_EQ(QColor(shot.pixel(at)).name(), QColor(background.pixel(at)).name())
            << at.x() << "," << at.y();
    const std::pair<QString, QPoint> faces[] = {{launchFace, {5, 315}}, {"QUITROOMU", {5, 351}}};
    for (const auto& [name, at] : faces) {
        const QImage face = ResourceBitmap(name).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(face.isNull()) << name.toStdString();
        int differing = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                if (qAlpha(face.pixel(x, y)) == 255 &&
                    (shot.pixel(at + QPoint(x, y)) & 0xffffff) != (face.pixel(x, y) & 0xffffff))
                    ++differing;
        EXPECT_EQ(differing, 0) << name.toStdString();
    }
}

}  // namespace
