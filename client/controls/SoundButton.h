#pragma once

#include <QPixmap>
#include <QPushButton>

// A push button drawn only from bitmaps named after its caption: caption + "U" (up, required),
// "D" (pressed), "F" (has the focus) and "X" (disabled), each optional but the first. The
// pointer strictly inside it gives it the keyboard focus, which lights the focus bitmap and
// plays the soft focus click; the pointer leaving hands the focus back to the parent (the
// button never grabs the mouse). A left press plays the button-down sound, and the user's input
// waits until it has ended; the click is the release.
class SoundButton : public QPushButton {
    Q_OBJECT

public:
    enum class Face { Up, Down, Focus, Disabled };

    explicit SoundButton(QWidget* parent = nullptr);
    // Binds the caption's bitmaps at once (see BindToControl).
    SoundButton(const QString& caption, QWidget* parent);

    // Takes the caption as the button's text, loads its bitmaps and resizes the button to the
    // up bitmap, keeping its position. False when the up bitmap is missing: then no other
    // bitmap is loaded and the button draws nothing.
    bool BindToControl(const QString& caption);

    // The face the next paint shows: down while pressed, focus while focused, disabled while
    // disabled, each only when its bitmap exists; up otherwise.
    Face CurrentFace() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The pointer is at this point of the button (moved there or entered there).
    void PointerAt(QPoint at);
    // The pointer is outside: the keyboard focus goes to the parent.
    void HandFocusBack();

    const QPixmap& Bitmap(Face face) const;

    QPixmap up_, down_, focus_, disabled_;
};
