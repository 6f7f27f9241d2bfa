#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

// A caption-less, bitmap-skinned window of fixed size, the ground of the lobby and room
// windows: it paints its background bitmap (sharp on scaled screens), moves when its background
// is dragged (through the window manager where it offers a move, by itself otherwise), keeps
// itself on the screen where it is placed, and plays "WAVE_THUNK" when it is shown (once its
// first picture is out) and hidden. A button hands the focus back to the window when the
// pointer leaves it; the window passes it on to the child that had it last (never a button),
// so typing carries on where it was.
//
// A room window uses it so: derive from SkinnedWindow, passing the background ("239") and the
// size (560 x 420) to the constructor; create and place the controls in the derived
// constructor; call PlaceOnScreen with the wanted top-left corner; run it with exec(); and call
// PlayClosingSound(false) when the player leaves (the lobby plays it to its end as it goes).
class SkinnedWindow : public QDialog {
    Q_OBJECT

public:
    SkinnedWindow(const QString& backgroundBitmap, QSize size, QWidget* parent = nullptr);

    const QString& BackgroundBitmap() const { return backgroundBitmap_; }
    // The left button, pressed on the background, is held and the window follows the pointer.
    bool dragging() const { return dragging_; }

    // Moves the window's top-left corner to `wanted` on the primary screen, moved the least
    // needed to keep the whole window inside the screen's available area.
    void PlaceOnScreen(QPoint wanted);

    // "WAVE_HOLLOW": to its end before returning (the lobby, as the program ends), or without
    // waiting (the room).
    static void PlayClosingSound(bool toItsEnd);

protected:
    // The child that takes the focus back when none had it yet, and starts with it: call from
    // the derived constructor; TypeHere again to start over there (a new visit).
    void SetTypingTarget(QWidget* target) { typingTarget_ = target; }
    void TypeHere();
    // Enter on a button with the focus clicks it; false, doing nothing, when no button has it.
    bool ClickFocusedButton();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QString backgroundBitmap_;
    QPoint dragStart_;
    bool dragging_ = false;
    bool thunkPending_ = false;  // "WAVE_THUNK" of the last show, played after its first paint
    QPointer<QWidget> typingTarget_;
    QPointer<QWidget> lastFocus_;  // where the focus goes back when the window itself gets it
};

// The top-left corner moved the least needed to keep a window of `size` inside `available`
// (a screen's area without panels). A window larger than the area keeps its top-left corner
// in it.
QPoint KeepInside(QPoint topLeft, QSize size, const QRect& available);
