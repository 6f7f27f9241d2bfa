#include "ChatServices.h"

ChatServices::ChatServices(ChatSettings settings, std::unique_ptr<DesktopNotifier> notifier,
                           const QString& logFolder, QObject* parent)
    : QObject(parent), attention_(settings, std::move(notifier)) {
    if (settings.chatLog) log_ = std::make_unique<ChatLog>(logFolder);
}

ChatServices::~ChatServices() = default;

ChatServices::LineLook ChatServices::TakeLobbyLine(const QByteArray& bytes, const QString& shown,
                                                   QWidget* window) {
    return Take(LobbyChatSpeaker(shown), bytes, shown, QString(), window);
}

ChatServices::LineLook ChatServices::TakeRoomLine(const QByteArray& bytes, const QString& shown,
                                                  const QString& room, QWidget* window) {
    return Take(RoomChatSpeaker(shown), bytes, shown, room, window);
}

ChatServices::LineLook ChatServices::Take(const QString& speaker, const QByteArray& bytes,
                                          const QString& shown, const QString& room, QWidget* window) {
    if (!speaker.isEmpty() && ignore_.Contains(speaker)) return LineLook::Hidden;
    if (log_) log_->Append(server_(), room, bytes);
    const bool fromOther = speaker.compare(userId_(), Qt::CaseInsensitive) != 0;
    // The words after the speaker's name: a speaker whose name holds the player's is no mention.
    const QString said = speaker.isEmpty() ? shown : shown.mid(speaker.size() + 2);
    if (!fromOther || !MentionsName(said, userId_())) return LineLook::Plain;
    attention_.Call(AttentionKind::Mention, window, shown.trimmed());
    return LineLook::Mention;
}

void ChatServices::TakeOwnLine(const QByteArray& bytes, const QString& room) {
    if (log_) log_->Append(server_(), room, bytes);
}

bool ChatServices::Notice(AttentionKind kind, QWidget* window, const QString& text, const QString& who) {
    if (!who.isEmpty() && ignore_.Contains(who)) return false;
    return attention_.Call(kind, window, text);
}

QString ChatServices::Run(const LocalChatCommand& command) {
    const QString& name = command.argument;
    switch (command.kind) {
        case LocalChatCommand::Kind::Ignore:
            if (name.isEmpty()) return QStringLiteral("Usage: /ignore NAME\r\n");
            if (!ignore_.Add(name)) return QStringLiteral("You already ignore %1.\r\n").arg(name);
            emit ignoreListChanged();
            return QStringLiteral("Ignoring %1.\r\n").arg(name);
        case LocalChatCommand::Kind::Unignore:
            if (name.isEmpty()) return QStringLiteral("Usage: /unignore NAME\r\n");
            if (!ignore_.Remove(name)) return QStringLiteral("You do not ignore %1.\r\n").arg(name);
            emit ignoreListChanged();
            return QStringLiteral("No longer ignoring %1.\r\n").arg(name);
        case LocalChatCommand::Kind::ListIgnored:
            if (ignore_.names().isEmpty()) return QStringLiteral("You ignore no one.\r\n");
            return QStringLiteral("Ignored: %1\r\n").arg(ignore_.names().join(QStringLiteral(", ")));
        case LocalChatCommand::Kind::Help:
            return LocalCommandsHelp();
    }
    return QString();
}
