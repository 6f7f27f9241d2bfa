// SkinnedEdit, SkinnedTextPane and StatusField: fixed colours, clicks on typing, ignore typing.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "SkinnedEdit.h"
#include "SoundPlayer.h"
#include "StatusField.h"

namespace {

// Whether some pixel of the image has exactly this colour.
bool HasPixel(const QImage& image, QColor colour) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (QColor(rgb.pixel(x, y)) == colour) return true;
    return false;
}

QFont BigFont() {
    QFont font("DejaVu Sans");
    font.setPixelSize(22);
    font.setBold(true);
    return font;
}

TEST(SkinnedEdit, ShowsLightBlueOnBlackEnabledOrDisabled) {
    SkinnedEdit edit;
    StatusField field;
    for (SkinnedEdit* control : {&edit, static_cast<SkinnedEdit*>(&field)}) {
        control->setFont(BigFont());
        control->resize(200, 30);
        control->setText("MMMM");
        const QImage shown = control->grab().toImage();
        EXPECT_EQ(QColor(shown.pixel(1, 1)), QColor(0, 0, 0));
        EXPECT_EQ(QColor(shown.pixel(198, 28)), QColor(0, 0, 0));
        EXPECT_TRUE(HasPixel(shown, QColor(90, 195, 255)));
    }
    EXPECT_FALSE(field.isEnabled());
    EXPECT_EQ(field.alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST(SkinnedEdit, EveryTypedCharacterClicksUnlessASoundStillPlays) {
    SkinnedEdit edit;
    QSignalSpy started(&SoundPlayer::Instance(), &SoundPlayer::started);
    SoundPlayer::Instance().StopAll();
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), "WAVE_FOCUSBUTTON");

    // Another sound still plays: the click is skipped, the character is typed.
    SoundPlayer::Instance().PlayAsync("WAVE_BUTTONDOWN");
    QTest::keyClick(&edit, Qt::Key_B);
    EXPECT_EQ(started.size(), 2);  // only the button-down sound
    EXPECT_EQ(edit.text(), "ab");

    // Every change of the text clicks, the program's own too (once the last sound has ended).
    SoundPlayer::Instance().StopAll();
    edit.setText("set by the program");
    ASSERT_EQ(started.size(), 3);
    EXPECT_EQ(started.at(2).at(0).toString(), "WAVE_FOCUSBUTTON");
    edit.setText("again at once");  // the click of the last change still plays
    EXPECT_EQ(started.size(), 3);
    SoundPlayer::Instance().StopAll();
    edit.setText("again at once");  // no change
    EXPECT_EQ(started.size(), 3);

    SkinnedTextPane pane;
    pane.AppendText("a line\r\n");
    EXPECT_EQ(started.size(), 4);
}

TEST(SkinnedEdit, IgnoreTypingDropsCharactersButKeepsSelectingAndMoving) {
    SkinnedEdit edit;
    edit.setText("server text");
    edit.SetIgnoreTyping(true);
    QTest::keyClicks(&edit, "xyz");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.text(), "server text");
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit.selectedText(), "server text");

    edit.SetIgnoreTyping(false);
    edit.end(false);
    QTest::keyClicks(&edit, "!");
    EXPECT_EQ(edit.text(), "server text!");

    SkinnedTextPane pane;
    pane.SetIgnoreTyping(true);
    pane.AppendText("line\r\n");
    QTest::keyClicks(pane.viewport(), "typed");
    QTest::keyClicks(&pane, "typed");
    QTest::keyClick(&pane, Qt::Key_Return);
    EXPECT_EQ(pane.toPlainText(), "line\n");
}

TEST(SkinnedTextPane, AppendsAtTheEndAndKeepsTheLastLineInView) {
    SkinnedTextPane pane;
    pane.setReadOnly(true);
    pane.resize(280, 120);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.AppendText("first\r\n");
    // The caret elsewhere does not move where text lands.
    QTextCursor start(pane.document());
    pane.setTextCursor(start);
    for (int i = 0; i < 200; ++i) pane.AppendText(QString("line %1\r\n").arg(i));
    pane.AppendText("no line break yet");
    pane.AppendText(", then one\r\n");
    const QStringList lines = pane.toPlainText().split('\n');
    EXPECT_EQ(lines.first(), "first");
    EXPECT_EQ(lines.at(lines.size() - 2), "no line break yet, then one");
    EXPECT_GT(pane.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());

    const QImage shown = pane.viewport()->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(shown.width() - 2, 1)), QColor(0, 0, 0));
}

TEST(StatusField, SetStatusTextReplacesTheTextWithOneClick) {
    StatusField field;
    SoundPlayer::Instance().StopAll();
    QSignalSpy started(&SoundPlayer::Instance(), &SoundPlayer::started);
    field.SetStatusText("Connecting...");
    field.SetStatusText("Logged In!");  // while the first click still plays
    EXPECT_EQ(field.text(), "Logged In!");
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(field.focusPolicy(), Qt::NoFocus);
}

}  // namespace
