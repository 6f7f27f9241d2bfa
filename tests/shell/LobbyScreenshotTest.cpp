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

}  // namespace
