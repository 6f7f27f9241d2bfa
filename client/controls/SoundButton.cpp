#include "SoundButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "CorvelleResources.h"
#include "SoundPlayer.h"
#include "UserInputHold.h"

SoundButton::SoundButton(QWidget* parent) : QPushButton(parent) {
    // The dialogs' Enter key belongs to their own default action, never to a skinned button.
    setAutoDefault(false);
    setDefault(false);
    setMouseTracking(true);
}

SoundButton::SoundButton(const QString& caption, QWidget* parent) : SoundButton(parent) {
    BindToControl(caption);
}

bool SoundButton::BindToControl(const QString& caption) {
    setText(caption);
    const qreal ratio = devicePixelRatioF();
    up_ = ResourceBitmap(caption + "U", ratio);
    down_ = focus_ = disabled_ = QPixmap();
    if (up_.isNull()) {
        update();
        return false;
    }
    down_ = ResourceBitmap(caption + "D", ratio);
    focus_ = ResourceBitmap(caption + "F", ratio);
    disabled_ = ResourceBitmap(caption + "X", ratio);
    resize(up_.deviceIndependentSize().toSize());
    update();
    return true;
}

const QPixmap& SoundButton::Bitmap(Face face) const {
    switch (face) {
        case Face::Down:
            return down_;
        case Face::Focus:
            return focus_;
        case Face::Disabled:
            return disabled_;
        case Face::Up:
            break;
    }
    return up_;
}

SoundButton::Face SoundButton::CurrentFace() const {
    if (isDown() && !down_.isNull()) return Face::Down;
    if (hasFocus() && !focus_.isNull()) return Face::Focus;
    if (!isEnabled() && !disabled_.isNull()) return Face::Disabled;
    return Face::Up;
}

QSize SoundButton::sizeHint() const {
    return up_.isNull() ? QPushButton::sizeHint() : up_.deviceIndependentSize().toSize();
}

void SoundButton::paintEvent(QPaintEvent*) {
    const QPixmap& bitmap = Bitmap(CurrentFace());
    if (bitmap.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, bitmap);
}

void SoundButton::PointerAt(QPoint at) {
    // Strictly inside: the first column and the first row count as outside.
    const bool inside = at.x() > 0 && at.x() < width() && at.y() > 0 && at.y() < height();
    if (!inside) return HandFocusBack();
    // In a window that is not active the focus is only noted; it still counts as taken.
    const bool focused = hasFocus() || window()->focusWidget() == this;
    if (!focused) {
        setFocus(Qt::MouseFocusReason);
        SoundPlayer::Instance().PlayIfIdle("WAVE_FOCUSBUTTON");
    }
}

void SoundButton::enterEvent(QEnterEvent* event) {
    // A pointer that jumps onto the button brings no move of its own.
    PointerAt(event->position().toPoint());
    QPushButton::enterEvent(event);
}

void SoundButton::mouseMoveEvent(QMouseEvent* event) {
    PointerAt(event->position().toPoint());
    QPushButton::mouseMoveEvent(event);
    // The move was the button's, pressed or not: the window behind does not see it.
    event->accept();
}

void SoundButton::leaveEvent(QEvent* event) {
    // The window system says when the pointer has gone (also when a dialog opens over the
    // button), so no mouse grab is needed to notice it: a grab would outlive a modal dialog
    // opened by the click and keep every pointer event of the display away from it.
    HandFocusBack();
    QPushButton::leaveEvent(event);
}

void SoundButton::HandFocusBack() {
    if (QWidget* parent = parentWidget()) parent->setFocus(Qt::MouseFocusReason);
}

void SoundButton::mousePressEvent(QMouseEvent* event) {
    QPushButton::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    repaint();  // the down bitmap shows while the sound plays
    SoundPlayer& player = SoundPlayer::Instance();
    // The press sound plays out before the user's next action takes effect (the release, which
    // clicks, among it), without an event loop inside this handler: the connection, timers and
    // painting go on meanwhile.
    if (player.PlayAsync("WAVE_BUTTONDOWN")) UserInputHold::Instance().HoldFor(player.RemainingMs() + 1);
}
