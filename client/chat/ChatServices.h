#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "Attention.h"
#include "ChatLines.h"
#include "ChatLog.h"
#include "IgnoreList.h"

class QWidget;

// What the lobby and room windows do with chat beyond showing it: who is ignored, the chat
// logs, calling the player back, and the local commands. The lobby window owns the one
// instance and lends it to the room window.
class ChatServices : public QObject {
    Q_OBJECT

public:
    // How a chat line shows in a pane.
    enum class LineLook { Hidden, Plain, Mention };

    // Reads the settings and the ignore list; logs into `logFolder` unless logging is off.
    ChatServices(ChatSettings settings, std::unique_ptr<DesktopNotifier> notifier,
                 const QString& logFolder = ChatLog::DefaultFolder(), QObject* parent = nullptr);
    ~ChatServices() override;

    // Where the player's current name (mentions, the own lines) and server (the log's file)
    // are read, at each line: both change while the program runs.
    void SetIdentity(std::function<QString()> userId, std::function<QString()> server) {
        userId_ = std::move(userId);
        server_ = std::move(server);
    }
    void SetSoundsMuted(bool muted) { attention_.SetSoundsMuted(muted); }

    // A line of lobby chat (`shown` is how the pane shows `bytes`), or of a room's chat
    // (`room` its name): logged unless its speaker is ignored, and a mention of the player by
    // someone else calls the player back to `window`.
    LineLook TakeLobbyLine(const QByteArray& bytes, const QString& shown, QWidget* window);
    LineLook TakeRoomLine(const QByteArray& bytes, const QString& shown, const QString& room,
                          QWidget* window);
    // The player's own line, as echoed in a pane: logged.
    void TakeOwnLine(const QByteArray& bytes, const QString& room);

    // A moment of the room or the connection; nothing for an ignored player.
    bool Notice(AttentionKind kind, QWidget* window, const QString& text, const QString& who = QString());

    // Runs a local command; returns what the pane shows for it.
    QString Run(const LocalChatCommand& command);

    const IgnoreList& ignoreList() const { return ignore_; }
    ChatLog* log() const { return log_.get(); }
    Attention& attention() { return attention_; }

signals:
    void ignoreListChanged();

private:
    LineLook Take(const QString& speaker, const QByteArray& bytes, const QString& shown, const QString& room,
                  QWidget* window);

    Attention attention_;
    IgnoreList ignore_;
    std::unique_ptr<ChatLog> log_;  // none when logging is off
    std::function<QString()> userId_ = [] { return QString(); };
    std::function<QString()> server_ = [] { return QString(); };
};
