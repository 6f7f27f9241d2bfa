#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ChatHistory.h"
#include "ChatLines.h"

// What one line entered in the lobby's chat input does. A line that begins with ":" or "/" and
// has "debug", "nodebug" or "quit" right after that character is a local command; so is one of
// the chat inputs' own commands (ChatLines.h), looked for after those three; anything else
// non-empty is lobby chat, echoed locally and sent (LobbyClient::SendChat).
struct ChatAction {
    enum class Kind { Nothing, DebugOn, DebugOff, Quit, Local, Chat };

    Kind kind = Kind::Nothing;
    // The command of Kind::Local.
    std::optional<LocalChatCommand> local;
    // The text of Kind::Chat, for LobbyClient::SendChat; empty for every other kind.
    QString text;
    // "<" player name "> " text "\r\n", shown whether or not the command was sent.
    QString echo;
};

ChatAction InterpretChatLine(const QString& text, const QString& userId);
