#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ChatHistory.h"
#include "ChatLines.h"

// What one line entered in the lobby's chat input does. A line that begins with ":" or "/" and
// has "debug", "nodebug" or "quit" right after that character is a local command; so is one of
// the chat inputs' own commands (ChatLines.h), looked for after those three; anything else
// non-empty is lobby chat, echoed locally and sent as "CHAT " + the text.
struct ChatAction {
    enum class Kind { Nothing, DebugOn, DebugOff, Quit, Local, Chat };

    Kind kind = Kind::Nothing;
    // The command of Kind::Local.
    std::optional<LocalChatCommand> local;
    // "CHAT " and the text with "<" and ">" as backquotes, no line terminator; empty when the
    // command would reach the limit and is therefore not sent.
    QByteArray command;
    // "<" player name "> " text "\r\n", shown whether or not the command was sent.
    QString echo;
};

// A chat command of this many bytes or more is not sent.
inline constexpr qsizetype kChatCommandLimit = 1024;

ChatAction InterpretChatLine(const QString& text, const QString& userId);
