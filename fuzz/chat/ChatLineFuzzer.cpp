// Chat lines from the server and from other players under arbitrary bytes: the first byte
// splits the input into a player name and a line. The speaker is always the line's own text,
// a completion keeps its cursor inside its text, and a server name never leaves the log folder.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "ChatLines.h"
#include "ChatLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const QString name =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(split));
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + split),
                                           static_cast<qsizetype>(size - 1 - split));

    const QString lobbySpeaker = LobbyChatSpeaker(line);
    if (!lobbySpeaker.isEmpty() && !line.startsWith(u'<' + lobbySpeaker + QStringLiteral("> "))) std::abort();
    const QString roomSpeaker = RoomChatSpeaker(line);
    if (!roomSpeaker.isEmpty() && !line.startsWith(roomSpeaker + QStringLiteral(": "))) std::abort();

    if (MentionsName(line, name) && !line.contains(name, Qt::CaseInsensitive)) std::abort();
    (void)ParseLocalChatCommand(line);

    const int cursor = static_cast<int>(split % (static_cast<std::size_t>(line.size()) + 1));
    if (const auto completed =
            CompleteName(line, cursor, QStringList{name, name.toUpper(), QStringLiteral("bob")}))
        if (completed->cursor < 0 || completed->cursor > completed->text.size()) std::abort();

    const QString file = ChatLog::FileName(line, QDate(2027, 1, 2));
    if (file.contains(u'/') || file.contains(u'\\') || file.startsWith(u'.')) std::abort();
    return 0;
}
