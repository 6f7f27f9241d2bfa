// SoundButton: which bitmap it shows, and the focus it takes from the pointer, strictly inside.
#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "CorvelleResources.h"
#include "SoundButton.h"
#include "SoundPlayer.h"

namespace {

// The button's painted pixels where its bitmap is opaque equal the bitmap's (the sharp drawing
// on a scaled screen).
::testing::AssertionResult ShowsBitmap(SoundButton& button, const QString& name) {
    const QImage shown = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage bitmap =
        ResourceBitmap(name, button.devicePixelRatioF()).toImage().convertToFormat(QImage::Format_ARGB32);
    if (shown.size() != bitmap.size())
        return ::testing::AssertionFailure() << "size differs from " << name.toStdString();
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (qAlpha(bitmap.pixel(x, y)) == 255 && shown.pixel(x, y) != bitmap.pixel(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is not " << name.toStdString();
    return ::testing::AssertionSuccess();
}

class ButtonFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host_.resize(300, 200);
        host_.setFocusPolicy(Qt::StrongFocus);
        other_ = new QWidget(&host_);
        other_->setFocusPolicy(Qt::StrongFocus);
        other_->setGeometry(200, 150, 20, 20);
        button_ = new SoundButton("QUIT", &host_);
        button_->move(40, 50);
        host_.show();
        host_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host_));
        SoundPlayer::Instance().StopAll();
    }

    void MoveTo(QPoint inButton) { QTest::mouseMove(button_, inButton); }
    int FocusClicks() const {
        int n = 0;
        for (const QList<QVariant>& call : *spy_)
            if (call.at(0).toString() == "WAVE_FOCUSBUTTON") ++n;
        return n;
    }

    QWidget host_;
    QWidget* other_ = nullptr;
    SoundButton* button_ = nullptr;
    std::unique_ptr<QSignalSpy> spy_ =
        std::make_unique<QSignalSpy>(&SoundPlayer::Instance(), &SoundPlayer::started);
};

TEST_F(ButtonFixture, BindingSizesTheButtonToItsUpBitmapAndKeepsItsPlace) {
    EXPECT_EQ(button_->size(), QSize(128, 35));
    EXPECT_EQ(button_->pos(), QPoint(40, 50));
    EXPECT_EQ(button_->text(), "QUIT");

    SoundButton missing("NOSUCH", &host_);
    EXPECT_FALSE(missing.BindToControl("NOSUCH"));
    EXPECT_EQ(missing.CurrentFace(), SoundButton::Face::Up);
    // It draws nothing: its picture is one flat colour, where any face would show a plate and
    // letters.
    missing.resize(128, 35);
    const QImage shown = missing.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) colours.insert(shown.pixel(x, y));
    EXPECT_EQ(colours.size(), 1);
}

TEST_F(ButtonFixture, ShowsDownWhilePressedThenFocusThenUpAndUpWhenDisabled) {
    EXPECT_EQ(button_->CurrentFace(), SoundButton::Face::Up);
    EXPECT_TRUE(ShowsBitmap(*button_, "QUITU"));

    button_->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(button_->CurrentFace(), SoundButton::Face::Focus);
    EXPECT_TRUE(ShowsBitmap(*button_, "QUITF"));

    button_->setDown(true);
    EXPECT_EQ(button_->CurrentFace(), SoundButton::Face::Down);
    EXPECT_TRUE(ShowsBitmap(*button_, "QUITD"));
    button_->setDown(false);

    // No "QUITX" exists: a disabled button shows its up bitmap.
    button_->setEnabled(false);
    EXPECT_EQ(button_->CurrentFace(), SoundButton::Face::Up);
    EXPECT_TRUE(ShowsBitmap(*button_, "QUITU"));
}

TEST_F(ButtonFixture, ThePointerStrictlyInsideTakesTheFocusWithOneClick) {
    struct Step {
        const char* what;
        QPoint at;  // in the button's pixels
        bool focused;
        int clicks;
    };
    const Step steps[] = {
        {"the leftmost column is outside", {0, 17}, false, 0},
        {"the top row is outside", {64, 0}, false, 0},
        {"one pixel in from the corner is inside", {1, 1}, true, 1},
        {"moving within plays nothing more", {64, 17}, true, 1},
        {"the last pixel is inside", {127, 34}, true, 1},
        {"just past the right edge is outside", {128, 17}, false, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        MoveTo(step.at);
        EXPECT_EQ(button_->hasFocus(), step.focused);
        EXPECT_EQ(FocusClicks(), step.clicks);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << "the pointer is never grabbed";
        if (!step.focused) {
            EXPECT_TRUE(host_.hasFocus());
        }
    }
    EXPECT_EQ(button_->CurrentFace(), SoundButton::Face::Up);

    // Out and in again plays it again, once the first click has finished.
    SoundPlayer::Instance().StopAll();
    MoveTo({64, 17});
    EXPECT_EQ(FocusClicks(), 2);
    EXPECT_EQ(button_->CurrentFace(), SoundButton::Face::Focus);
    MoveTo({-20, 17});
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(ButtonFixture, AButtonFocusedByTheKeyboardPlaysNoClickWhenPointedAt) {
    button_->setFocus(Qt::TabFocusReason);
    MoveTo({64, 17});
    EXPECT_EQ(FocusClicks(), 0);
    EXPECT_TRUE(button_->hasFocus());
    MoveTo({64, -5});
    EXPECT_FALSE(button_->hasFocus());
}

// A button that notes whether its press handler is running.
class ProbedButton : public SoundButton {
public:
    using SoundButton::SoundButton;
    bool inPress = false;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        inPress = true;
        SoundButton::mousePressEvent(event);
        inPress = false;
    }
};

TEST_F(ButtonFixture, APressPlaysItsSoundOutThenTheReleaseClicksAndNothingRunsInsideThePress) {
    auto* button = new ProbedButton("OPTIONS", &host_);
    button->move(40, 100);
    button->show();
    auto* edit = new QLineEdit(&host_);
    edit->setGeometry(200, 10, 80, 20);
    edit->show();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // Work that is due while the button is pressed (a receive pass, a timer) runs from the
    // event loop, not inside the press.
    int ranInsideThePress = 0, ran = 0;
    for (int delay : {0, 100, 300})
        QTimer::singleShot(delay, [&] {
            ++ran;
            if (button->inPress) ++ranInsideThePress;
        });

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(64, 17));
    ASSERT_FALSE(spy_->isEmpty());
    EXPECT_EQ(spy_->last().at(0).toString(), "WAVE_BUTTONDOWN");
    EXPECT_EQ(button->CurrentFace(), SoundButton::Face::Down);
    ASSERT_TRUE(SoundPlayer::Instance().IsPlaying()) << "the press returns before its sound has ended";

    // Until the sound has ended, the user's input waits: the release does not click yet, and
    // a key typed meanwhile lands afterwards.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(64, 17));
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(clicked.size(), 0);
    EXPECT_EQ(edit->text(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked.size() == 1; }, 3000));
    EXPECT_FALSE(SoundPlayer::Instance().IsPlaying());
    EXPECT_EQ(edit->text(), "x");
    EXPECT_EQ(button->CurrentFace(), SoundButton::Face::Focus);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == 3; }, 3000));
    EXPECT_EQ(ranInsideThePress, 0);
}

TEST(SoundButtonInADialog, EnterInAnEditDoesNotPressTheButton) {
    QDialog dialog;
    auto* button = new SoundButton("OPTIONS", &dialog);
    auto* edit = new QLineEdit(&dialog);
    edit->move(0, 50);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(clicked.size(), 0);
}

}  // namespace
