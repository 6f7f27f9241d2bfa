#include "ChatInput.h"

namespace {
// Only the first occurrence of the word counts, and only right after the ":" or "/".
bool CommandAtStart(const QString& text, QLatin1StringView word) { return text.indexOf(word) == 1; }
}  // namespace

ChatAction InterpretChatLine(const QString& text, const QString& userId) {
    ChatAction action;
    if (text.isEmpty()) return action;

    if (text.startsWith(u':') || text.startsWith(u'/')) {
        if (CommandAtStart(text, QLatin1StringView("debug"))) {
            action.kind = ChatAction::Kind::DebugOn;
            return action;
        }
        if (CommandAtStart(text, QLatin1StringView("nodebug"))) {
            action.kind = ChatAction::Kind::DebugOff;
            return action;
        }
        if (CommandAtStart(text, QLatin1StringView("quit"))) {
            action.kind = ChatAction::Kind::Quit;
            return action;
        }
    }

    action.kind = ChatAction::Kind::Chat;
    action.echo = QStringLiteral("<%1> %2\r\n").arg(userId, text);

    // The server frames its messages with angle brackets, so the text must not contain any.
    QByteArray encoded = text.toUtf8();
    encoded.replace('<', '`').replace('>', '`');
    const QByteArray command = QByteArrayLiteral("CHAT ") + encoded;
    if (command.size() < kChatCommandLimit) action.command = command;
    return action;
}

void ChatHistory::Add(const QString& line) {
    if (!line.isEmpty() && (lines_.isEmpty() || lines_.last() != line)) {
        lines_.append(line);
        if (lines_.size() > limit_) lines_.removeFirst();
    }
    position_ = lines_.size();
    draft_.clear();
}

QString ChatHistory::Older(const QString& current) {
    if (lines_.isEmpty()) return current;
    if (position_ == lines_.size()) draft_ = current;
    if (position_ > 0) --position_;
    return lines_.at(position_);
}

QString ChatHistory::Newer(const QString& current) {
    if (position_ >= lines_.size()) return current;
    ++position_;
    return position_ == lines_.size() ? draft_ : lines_.at(position_);
}
