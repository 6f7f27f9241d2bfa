// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QHash>
#include <QVariantMap>

#include "DesktopNotifier.h"

namespace {

constexpr QLatin1StringView kService("org.freedesktop.Notifications");
constexpr QLatin1StringView kPath("/org/freedesktop/Notifications");
constexpr QLatin1StringView kInterface("org.freedesktop.Notifications");
constexpr QLatin1StringView kDefaultAction("default");
// The service keeps what it has not closed; so do we, up to this many.
constexpr qsizetype kPendingLimit = 64;

class DBusDesktopNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    void Show(const QString& summary, const QString& body, bool silent,
              std::function<void()> clicked) override {
        if (!Connect()) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("corvelle"));
        if (silent) hints.insert(QStringLiteral("suppress-sound"), true);
        // Services may read the body as markup: chat text stays text.
        call << QStringLiteral("Corvelle") << uint(0) << QStringLiteral("corvelle") << summary
             << body.toHtmlEscaped() << QStringList{kDefaultAction, QStringLiteral("Show")} << hints
             << int(-1);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, clicked = std::move(clicked)](QDBusPendingCallWatcher* done) {
                    const QDBusPendingReply<uint> reply = *done;
                    done->deleteLater();
                    if (reply.isError()) return;
                    if (pending_.size() >= kPendingLimit) pending_.erase(pending_.begin());
                    pending_.insert(reply.value(), clicked);
                });
    }

private slots:
    void OnActionInvoked(uint id, const QString& action) {
        const auto found = pending_.constFind(id);
        if (found == pending_.cend() || action != kDefaultAction) return;
        const std::function<void()> clicked = found.value();
        if (clicked) clicked();
    }
    void OnClosed(uint id, uint) { pending_.remove(id); }

private:
    // The bus is reached at the first notification, and only a bus that is there: without one,
    // the bus library would start a bus daemon of its own for the display.
    bool Connect() {
        if (connected_) return true;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
            !QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")))
            return false;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(OnActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(OnClosed(uint, uint)));
        connected_ = true;
        return true;
    }

    bool connected_ = false;
    QHash<uint, std::function<void()>> pending_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> MakeDesktopNotifier() { return std::make_unique<DBusDesktopNotifier>(); }

#include "DBusDesktopNotifier.moc"
