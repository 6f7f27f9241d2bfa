#include "ChatLines.h"

#include <QChar>

namespace {

struct CommandWord {
    QLatin1StringView word;
    LocalChatCommand::Kind kind;
    bool takesName;
};

constexpr CommandWord kCommandWords[] = {
    {QLatin1StringView("ignore"), LocalChatCommand::Kind::Ignore, true},
    {QLatin1StringView("unignore"), LocalChatCommand::Kind::Unignore, true},
    {QLatin1StringView("ignored"), LocalChatCommand::Kind::ListIgnored, false},
    {QLatin1StringView("help"), LocalChatCommand::Kind::Help, false},
};

bool IsWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

}  // namespace

std::optional<LocalChatCommand> ParseLocalChatCommand(const QString& text) {
    if (!text.startsWith(u':') && !text.startsWith(u'/')) return std::nullopt;
    const qsizetype space = text.indexOf(u' ');
    const QStringView word = QStringView(text).mid(1, space < 0 ? -1 : space - 1);
    const QString rest = space < 0 ? QString() : text.mid(space + 1).trimmed();
    for (const CommandWord& command : kCommandWords) {
        if (word != command.word) continue;
        // "/help me" is somebody asking the room, not the command.
        if (!command.takesName && !rest.isEmpty()) return std::nullopt;
        return LocalChatCommand{command.kind, rest};
    }
    return std::nullopt;
}

QString LocalCommandsHelp() {
    return QStringLiteral(
        "Local commands (never sent):\r\n"
        "  /ignore NAME    hide NAME's chat lines and room joins\r\n"
        "  /unignore NAME  show them again\r\n"
        "  /ignored        list the players you ignore\r\n"
        "  /help           this list\r\n"
        "In the lobby also: /debug, /nodebug, /quit\r\n"
        "Up and Down recall your lines; Tab completes a player's name.\r\n");
}

QString LobbyChatSpeaker(QStringView line) {
    if (!line.startsWith(u'<')) return QString();
    const qsizetype end = line.indexOf(QLatin1StringView("> "));
    return end < 1 ? QString() : line.mid(1, end - 1).toString();
}

QString RoomChatSpeaker(QStringView line) {
    const qsizetype end = line.indexOf(QLatin1StringView(": "));
    return end < 1 ? QString() : line.first(end).toString();
}

bool MentionsName(QStringView line, QStringView name) {
    if (name.isEmpty()) return false;
    for (qsizetype at = line.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + name.size();
        // A name that itself begins or ends with punctuation still has to stand apart.
        const bool startsWord =
            at == 0 || !IsWordCharacter(line.at(at - 1)) || !IsWordCharacter(name.front());
        const bool endsWord =
            end == line.size() || !IsWordCharacter(line.at(end)) || !IsWordCharacter(name.back());
        if (startsWord && endsWord) return true;
    }
    return false;
}

std::optional<CompletedInput> CompleteName(const QString& text, int cursor, const QStringList& names) {
    if (cursor < 0 || cursor > text.size()) return std::nullopt;
    qsizetype start = cursor;
    while (start > 0 && !text.at(start - 1).isSpace()) --start;
    const QString word = text.mid(start, cursor - start);
    if (word.isEmpty()) return std::nullopt;

    QStringList matches;
    for (const QString& name : names)
        if (name.startsWith(word, Qt::CaseInsensitive) && !matches.contains(name)) matches.append(name);
    if (matches.isEmpty()) return std::nullopt;

    QString completion;
    if (matches.size() == 1) {
        completion = matches.first() + (start == 0 ? QStringLiteral(": ") : QStringLiteral(" "));
    } else {
        completion = matches.first();
        for (const QString& other : matches) {
            qsizetype shared = 0;
            while (shared < completion.size() && shared < other.size() &&
                   completion.at(shared).toCaseFolded() == other.at(shared).toCaseFolded())
                ++shared;
            completion.truncate(shared);
        }
        // Names that differ only in letter case share all of it: keep what was typed then.
        if (completion.size() <= word.size()) return std::nullopt;
    }
    QString completed = text;
    completed.replace(start, word.size(), completion);
    return CompletedInput{completed, static_cast<int>(start + completion.size())};
}
