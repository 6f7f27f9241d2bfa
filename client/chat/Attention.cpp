#include "Attention.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "WindowAttention.h"

Attention::Attention(ChatSettings settings, std::unique_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(std::move(notifier)) {}

Attention::~Attention() = default;

bool Attention::Call(AttentionKind kind, QWidget* window, const QString& text) {
    if (!settings_.Wants(kind) || !window) return false;
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) return false;
    QApplication::alert(window);
    QWidget* top = window->window();
    SetUrgencyHint(top, true);
    // The mark goes once the player has come back to the window (a second install is one).
    top->installEventFilter(this);
    if (notifier_) {
        QPointer<QWidget> target(window);
        notifier_->Show(QStringLiteral("Corvelle"), text, soundsMuted_, [target] {
            if (target) BringWindowForward(target);
        });
    }
    return true;
}

bool Attention::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        auto* window = static_cast<QWidget*>(watched);
        SetUrgencyHint(window, false);
        window->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}
