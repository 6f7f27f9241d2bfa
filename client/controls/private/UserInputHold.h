#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>

class QEvent;

// Holds the user's input (mouse, keyboard, wheel, touch) back for a while and then delivers it
// in the order it came, as a window whose thread is busy would see it. Nothing else waits:
// timers, the network and posted work go on, so no handler runs inside the one that started
// the hold. Input for a window that a modal dialog has blocked since is dropped at delivery.
class UserInputHold : public QObject {
    Q_OBJECT

public:
    static UserInputHold& Instance();

    // Holds input until `milliseconds` from now (a later end if one is already set).
    void HoldFor(int milliseconds);
    bool Holding() const { return holding_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit UserInputHold(QObject* parent);
    void Release();

    struct Held {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };
    std::deque<Held> held_;
    QTimer timer_;
    bool holding_ = false;
};
