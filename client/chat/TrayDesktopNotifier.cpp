// Desktop notifications as the balloon of a tray icon, shown while a notification is up.
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "DesktopNotifier.h"

namespace {

constexpr int kBalloonMs = 8000;

class TrayDesktopNotifier : public DesktopNotifier {
public:
    TrayDesktopNotifier() {
        tray_.setIcon(QGuiApplication::windowIcon());
        tray_.setToolTip(QStringLiteral("Corvelle"));
        connect(&tray_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (clicked_) clicked_();
            tray_.hide();
        });
        connect(&tray_, &QSystemTrayIcon::activated, this, [this] {
            if (clicked_) clicked_();
        });
    }

    void Show(const QString& summary, const QString& body, bool silent,
              std::function<void()> clicked) override {
        // The balloon cannot be told to stay silent: with sounds muted only the taskbar flashes.
        if (silent || !QSystemTrayIcon::isSystemTrayAvailable()) return;
        clicked_ = std::move(clicked);
        tray_.show();
        tray_.showMessage(summary, body, QSystemTrayIcon::Information, kBalloonMs);
    }

private:
    QSystemTrayIcon tray_;
    std::function<void()> clicked_;  // of the balloon shown last: a tray shows one at a time
};

}  // namespace

std::unique_ptr<DesktopNotifier> MakeDesktopNotifier() { return std::make_unique<TrayDesktopNotifier>(); }
