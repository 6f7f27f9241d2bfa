#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// A caption-less, bitmap-skinned window of fixed size, the ground of the lobby and room
// windows: it paints its background bitmap (sharp on scaled screens), moves when its background
// is dragged (through the window manager where it offers a move, by itself otherwise), keeps
// itself on the screen where it is placed, and plays "WAVE_THUNK" when it is shown (once its
// first picture is out) and hidden.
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
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString backgroundBitmap_;
    QPoint dragStart_;
    bool dragging_ = false;
    bool thunkPending_ = false;  // "WAVE_THUNK" of the last show, played after its first paint
};

// The top-left corner moved the least needed to keep a window of `size` inside `available`
// (a screen's area without panels). A window larger than the area keeps its top-left corner
// in it.
QPoint KeepInside(QPoint topLeft, QSize size, const QRect& available);
