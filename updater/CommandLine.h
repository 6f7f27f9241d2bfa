#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "UpdateSettings.h"

// The command line is a run of "-NAME=value" options; a value runs to the first " -" after it,
// or to the end of the line with its trailing blanks. There is no quoting.

// The text fetchwell reads: its arguments joined by single blanks, leading blanks removed, so
// one argument holding the whole text and the same options typed in a shell read alike.
QString JoinArguments(const QStringList& arguments);

// The value of the first occurrence of `name` (which includes its '='), or a null string when
// `text` does not hold it.
QString ReadOption(const QString& text, const QString& name);

// Reads every option into a fresh settings object, each value without its outer blanks;
// `incomplete` tells whether -MD5= or -URL= was missing. The destination is not expanded here.
UpdateSettings ReadCommandLine(const QString& commandLine);

// A fingerprint counts only from 32 characters on; shorter text is as good as none.
bool IsPresentFingerprint(const QString& fingerprint);

// Expands the path macros of a destination template. `gameDirectory` is asked only for
// "$VANTOR" and answers empty when no installation is known. The rest after the macro is the
// template minus the macro's length plus one, whatever those characters are; its backslashes
// are read as the platform's separator and its trailing blanks are dropped. `folder`, when
// given, receives the macro's folder (empty when the path is).
QString ExpandDestination(const QString& destinationTemplate, const QString& currentDirectory,
                          const std::function<QString()>& gameDirectory, QString* folder = nullptr);

// Whether `path`, cleaned of its "." and ".." segments, is `folder` or lies below it.
bool StaysInFolder(const QString& path, const QString& folder);

// Whether the installed file is to be replaced, from the fingerprints alone.
bool IsUpdateNeeded(const UpdateSettings& settings, const QString& installedFingerprint);
