#include "SkinnedWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "CorvelleResources.h"
#include "SoundButton.h"
#include "SoundPlayer.h"

QPoint KeepInside(QPoint topLeft, QSize size, const QRect& available) {
    const int x = std::max(available.left(), std::min(topLeft.x(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(topLeft.y(), available.bottom() + 1 - size.height()));
    return {x, y};
}

SkinnedWindow::SkinnedWindow(const QString& backgroundBitmap, QSize size, QWidget* parent)
    : QDialog(parent), backgroundBitmap_(backgroundBitmap) {
    setFixedSize(size);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != this && isAncestorOf(now) && !qobject_cast<SoundButton*>(now)) lastFocus_ = now;
    });
}

void SkinnedWindow::TypeHere() {
    lastFocus_ = typingTarget_;
    if (typingTarget_) typingTarget_->setFocus();
}

bool SkinnedWindow::ClickFocusedButton() {
    auto* button = qobject_cast<SoundButton*>(focusWidget());
    if (!button) return false;
    button->click();
    return true;
}

void SkinnedWindow::focusInEvent(QFocusEvent* event) {
    QDialog::focusInEvent(event);
    QWidget* target = lastFocus_ ? lastFocus_.data() : typingTarget_.data();
    if (target && QApplication::focusWidget() == this) target->setFocus(Qt::OtherFocusReason);
}

void SkinnedWindow::PlaceOnScreen(QPoint wanted) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(KeepInside(wanted, size(), screen->availableGeometry()));
}

void SkinnedWindow::PlayClosingSound(bool toItsEnd) {
    if (toItsEnd)
        SoundPlayer::Instance().PlaySync(QStringLiteral("WAVE_HOLLOW"));
    else
        SoundPlayer::Instance().PlayAsync(QStringLiteral("WAVE_HOLLOW"));
}

void SkinnedWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, ResourceBitmap(backgroundBitmap_, devicePixelRatioF()));
    if (thunkPending_) {
        // After the first picture is out: starting the sound system takes longer than drawing.
        thunkPending_ = false;
        QTimer::singleShot(0, this, [] { SoundPlayer::Instance().PlayAsync(QStringLiteral("WAVE_THUNK")); });
    }
}

void SkinnedWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The window manager moves it where it can (and keeps it on a screen); else we do.
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        dragStart_ = event->position().toPoint();
        dragging_ = true;
    }
    QDialog::mousePressEvent(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) move(pos() + (event->position().toPoint() - dragStart_));
    QDialog::mouseMoveEvent(event);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

void SkinnedWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    thunkPending_ = true;
}

void SkinnedWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    SoundPlayer::Instance().PlayAsync(QStringLiteral("WAVE_THUNK"));
}
