#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Desktop notifications, one file per platform: the freedesktop notification service on the
// session bus where there is D-Bus (DBusDesktopNotifier.cpp), the tray icon's balloon on
// Windows (TrayDesktopNotifier.cpp). Without a service or a tray nothing shows and nothing
// waits.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DesktopNotifier() override = default;

    // Shows one notification; `clicked` runs on the user-interface thread when the player
    // clicks it. `silent`: the notification must not make a sound of its own. Plain text.
    virtual void Show(const QString& summary, const QString& body, bool silent,
                      std::function<void()> clicked) = 0;
};

std::unique_ptr<DesktopNotifier> MakeDesktopNotifier();
