#include "UserInputHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return true;
        default:
            return false;
    }
}

QWindow* WindowOf(QObject* target) {
    if (target->isWindowType()) return static_cast<QWindow*>(target);
    if (target->isWidgetType()) return static_cast<QWidget*>(target)->window()->windowHandle();
    return nullptr;
}

// What the window system itself would not deliver: input for a window behind a modal one.
bool BlockedByModal(QObject* target) {
    const QWindow* modal = QGuiApplication::modalWindow();
    if (!modal) return false;
    for (const QWindow* window = WindowOf(target); window; window = window->transientParent())
        if (window == modal) return false;
    return true;
}

}  // namespace

UserInputHold& UserInputHold::Instance() {
    static QPointer<UserInputHold> instance;
    if (!instance) instance = new UserInputHold(QCoreApplication::instance());
    return *instance;
}

UserInputHold::UserInputHold(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // never before the end it was given
    connect(&timer_, &QTimer::timeout, this, &UserInputHold::Release);
}

void UserInputHold::HoldFor(int milliseconds) {
    if (milliseconds <= 0) return;
    if (!holding_) {
        holding_ = true;
        QCoreApplication::instance()->installEventFilter(this);
    } else if (timer_.remainingTime() >= milliseconds) {
        return;
    }
    timer_.start(milliseconds);
}

bool UserInputHold::eventFilter(QObject* watched, QEvent* event) {
    if (!holding_ || !IsUserInput(event->type()) || !(watched->isWindowType() || watched->isWidgetType()))
        return false;
    held_.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void UserInputHold::Release() {
    holding_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    // An event delivered here may start a new hold (a press on another button): what follows it
    // is then held again by the filter, still in order.
    std::deque<Held> held = std::move(held_);
    held_.clear();
    for (Held& item : held) {
        if (holding_) {
            held_.push_back(std::move(item));
            continue;
        }
        if (item.target && !BlockedByModal(item.target))
            QCoreApplication::sendEvent(item.target, item.event.get());
    }
}
