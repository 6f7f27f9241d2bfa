#include "Attention.h"

#include <QApplication>
#include <QWidget>

Attention::Attention(ChatSettings settings, std::unique_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(std::move(notifier)) {}

Attention::~Attention() = default;

bool Attention::Call(AttentionKind kind, QWidget* window, const QString& text) {
    if (!settings_.Wants(kind) || !window) return false;
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) return false;
    QApplication::alert(window);
    if (notifier_) {
        QPointer<QWidget> target(window);
        notifier_->Show(QStringLiteral("Corvelle"), text, soundsMuted_, [target] {
            if (!target) return;
            target->show();
            target->raise();
            target->activateWindow();
        });
    }
    return true;
}
