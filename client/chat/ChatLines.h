#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// The local commands both chat inputs take beside the lobby's debug, nodebug and quit. They are
// whole words right after a leading ":" or "/" ("/ignored" is not "/ignore"), so any other line
// that begins so still goes out as chat. None is ever sent.
struct LocalChatCommand {
    enum class Kind { Ignore, Unignore, ListIgnored, Help };
    Kind kind;
    QString argument;  // the player name of Ignore and Unignore, trimmed; may be empty
};

std::optional<LocalChatCommand> ParseLocalChatCommand(const QString& text);

// What /help shows, line by line, each ending in "\r\n".
QString LocalCommandsHelp();

// Who said a chat line: the lobby's "<name> text" (after the backquotes are turned back into
// "<") and the room's "name: text". Empty when the line has no speaker in that form.
QString LobbyChatSpeaker(QStringView line);
QString RoomChatSpeaker(QStringView line);

// The line holds the name as a whole word, in any letter case. An empty name is never found.
bool MentionsName(QStringView line, QStringView name);

// Tab in a chat input: the word that ends at `cursor` completed to the one player name it begins
// (any letter case), or to the longest beginning all its matches share. A name completed at the
// start of the line gets ": ", elsewhere " ". None when the word is empty or nothing longer fits.
struct CompletedInput {
    QString text;
    int cursor;
};
std::optional<CompletedInput> CompleteName(const QString& text, int cursor, const QStringList& names);
