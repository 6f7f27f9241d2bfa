#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "ChatSettings.h"
#include "DesktopNotifier.h"

class QWidget;

// Calls the player back while none of the program's windows is active: the window system's
// attention mark on the window concerned (QApplication::alert: the urgency hint on X11, the
// taskbar flash on Windows) and a desktop notification whose click brings that window to the
// front. Each kind can be switched off in the settings; so can all of them at once.
class Attention : public QObject {
    Q_OBJECT

public:
    Attention(ChatSettings settings, std::unique_ptr<DesktopNotifier> notifier, QObject* parent = nullptr);
    ~Attention() override;

    // With sounds muted, notifications ask for silence too.
    void SetSoundsMuted(bool muted) { soundsMuted_ = muted; }

    // True when the player was called (the kind is wanted and no window of ours is active).
    bool Call(AttentionKind kind, QWidget* window, const QString& text);

    const ChatSettings& settings() const { return settings_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ChatSettings settings_;
    std::unique_ptr<DesktopNotifier> notifier_;
    bool soundsMuted_ = false;
};
