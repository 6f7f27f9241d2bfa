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
        if ((action.local = ParseLocalChatCommand(text))) {
            action.kind = ChatAction::Kind::Local;
            return action;
        }
    }

    action.kind = ChatAction::Kind::Chat;
    action.echo = QStringLiteral("<%1> %2\r\n").arg(userId, text);
    action.text = text;
    return action;
}
