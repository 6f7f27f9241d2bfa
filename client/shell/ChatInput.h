#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one line entered in the lobby's chat input does. A line that begins with ":" or "/" and
// has "debug", "nodebug" or "quit" right after that character is a local command; anything else
// non-empty is lobby chat, echoed locally and sent as "CHAT " + the text.
struct ChatAction {
    enum class Kind { Nothing, DebugOn, DebugOff, Quit, Chat };

    Kind kind = Kind::Nothing;
    // "CHAT " and the text with "<" and ">" as backquotes, no line terminator; empty when the
    // command would reach the limit and is therefore not sent.
    QByteArray command;
    // "<" player name "> " text "\r\n", shown whether or not the command was sent.
    QString echo;
};

// A chat command of this many bytes or more is not sent.
inline constexpr qsizetype kChatCommandLimit = 1024;

ChatAction InterpretChatLine(const QString& text, const QString& userId);

// The lines entered in the chat input, for Up and Down to recall. Bounded: the oldest go first.
class ChatHistory {
public:
    explicit ChatHistory(qsizetype limit = 100) : limit_(limit) {}

    // Records an entered line (empty ones and repeats of the last one are not kept) and starts
    // browsing again from the newest end.
    void Add(const QString& line);
    // Up: the line before the one shown (the newest at first); at the oldest it stays there.
    // `current` is what the input holds, kept as the draft when browsing starts.
    QString Older(const QString& current);
    // Down: the next newer line; past the newest, the draft that was being typed. When not
    // browsing, `current` stays.
    QString Newer(const QString& current);

    qsizetype size() const { return lines_.size(); }

private:
    QStringList lines_;
    qsizetype limit_;
    qsizetype position_ = 0;  // lines_.size() when not browsing
    QString draft_;
};
