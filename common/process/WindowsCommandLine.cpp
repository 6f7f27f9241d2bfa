#include "ProgramStart.h"

namespace process {
namespace {

bool NeedsQuotes(const QString& argument) {
    if (argument.isEmpty()) return true;
    for (const QChar c : argument)
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"') return true;
    return false;
}

void AppendArgument(QString& line, const QString& argument) {
    if (!NeedsQuotes(argument)) {
        line += argument;
        return;
    }
    line += u'"';
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each stands for itself doubled, and the
        // quote is escaped.
        if (c == u'"') backslashes = 2 * backslashes + 1;
        line += QString(backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote as well.
    line += QString(2 * backslashes, u'\\');
    line += u'"';
}

}  // namespace

QString WindowsCommandLine(const QString& program, const QStringList& arguments) {
    // The program's name is read up to the next quote with no escapes at all.
    if (program.contains(u'"')) return {};
    QString line = u'"' + program + u'"';
    for (const QString& argument : arguments) {
        line += u' ';
        AppendArgument(line, argument);
    }
    return line;
}

}  // namespace process
