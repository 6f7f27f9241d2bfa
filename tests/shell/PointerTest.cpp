// The real X display with the real pointer (xdotool): dialogs that open from a click, or while
// the pointer rests on a button, take mouse clicks like any other window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <cstdlib>

#include "LobbyFixture.h"
#include "SoundButton.h"

namespace {

// Before the test main picks the offscreen platform: with a display, use the real one.
const bool kUseDisplay = [] {
    if (std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return true;
}();

// xdotool with these arguments; waits for it, without running our event loop, so that what it
// does reaches us as it would from a player's hand.
bool Xdo(const QStringList& arguments) { return QProcess::execute("xdotool", arguments) == 0; }

// Moves the pointer onto the middle of the widget, the last few pixels as a hand would.
bool PointAt(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    for (const QPoint& step : {at - QPoint(6, 3), at - QPoint(3, 1), at})
        if (!Xdo({"mousemove", QString::number(step.x()), QString::number(step.y())})) return false;
    return true;
}

QAbstractButton* ButtonOf(QWidget* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->text().remove(u'&') == text) return button;
    return nullptr;
}

// A dialog step: clicks the button with the mouse and reports whether the dialog closed.
ModalScript::Step ClickWithThePointer(const QString& buttonText, bool* closed) {
    return [buttonText, closed](QWidget* dialog) {
        *closed = false;
        QAbstractButton* button = ButtonOf(dialog, buttonText);
        if (!button || !QTest::qWaitForWindowExposed(dialog->windowHandle())) {
            static_cast<QDialog*>(dialog)->reject();
            return;
        }
        QTest::qWait(100);  // the X server maps the dialog before it takes pointer input
        QPointer<QWidget> guarded(dialog);
        if (PointAt(button) && Xdo({"click", "1"}))
            *closed = QTest::qWaitFor([&] { return !guarded || !guarded->isVisible(); }, 3000);
        // Otherwise the click went elsewhere: close it ourselves, so the test goes on.
        if (guarded && guarded->isVisible()) static_cast<QDialog*>(guarded.data())->reject();
    };
}

class PointerTest : public LobbyFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
        if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "needs xdotool";
        LobbyFixture::SetUp();
    }
};

TEST_F(PointerTest, CancelInTheOptionsDialogTakesAMouseClick) {
    auto lobby = OpenLobby();
    lobby->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lobby.get()));
    ASSERT_TRUE(PointAt(lobby->optionsButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lobby->focusWidget() == lobby->optionsButton(); }, 3000));

    bool closed = false;
    ModalScript script;
    script.Then(ClickWithThePointer("Cancel", &closed));
    ASSERT_TRUE(Xdo({"click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done() && QApplication::activeModalWidget() == nullptr; },
                                10000));
    EXPECT_EQ(script.seen, QStringList{"Configure"});
    EXPECT_TRUE(closed) << "the click on Cancel did not reach the Configure dialog";
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(PointerTest, AnErrorThatOpensUnderARestingPointerTakesAMouseClick) {
    auto lobby = OpenLobby();
    lobby->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lobby.get()));
    ASSERT_TRUE(PointAt(lobby->quitButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lobby->focusWidget() == lobby->quitButton(); }, 3000));

    bool closed = false;
    ModalScript script;
    script.Then(ClickWithThePointer("OK", &closed)).Then(Press("Cancel"));
    // The name is refused and the server closes: the Error dialog comes up under the pointer.
    peer.SendMessage("HELLO", "\r\nREJECT DUPLICATE ID\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.userId().isEmpty(); }));
    peer.Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done(); }, 10000));
    EXPECT_EQ(script.seen, QStringList({"Error", "Configure"}));
    EXPECT_TRUE(closed) << "the click on OK did not reach the Error dialog";
}

}  // namespace
