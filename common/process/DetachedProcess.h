// Starting a program that outlives its starter: the game from a room's launch, fetchwell from
// the lobby's order. Straight from an argument list (no shell ever sees the texts), holding
// none of the caller's handles or descriptors. DetachedProcessPosix.cpp and
// DetachedProcessWindows.cpp implement it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts `program` (a path, or a name looked up in the environment's PATH) with `arguments` in
// `workingFolder` (empty: the caller's) and `environment`. The process id once the program
// runs; 0 when it could not be started.
qint64 StartDetachedProgram(const QString& program, const QStringList& arguments,
                            const QString& workingFolder, const QProcessEnvironment& environment);

// The Windows command line that hands `program` and `arguments` over unchanged to a program
// that splits it as the C runtime does (CommandLineToArgvW's rules): the program quoted,
// each argument quoted when it is empty or holds a blank or a quote, with the backslashes before
// a quote doubled. Empty when the program holds a quote, which no Windows path can.
QString WindowsCommandLine(const QString& program, const QStringList& arguments);
