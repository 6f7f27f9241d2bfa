#pragma once

#include <QString>
#include <QStringList>

// Corvelle's command line. "-debug" anywhere in it, even inside a longer word, turns debug mode
// on (the arguments are joined by single spaces and searched, case counts). "--help" and
// "--version" are answered and end the program; every other word is ignored.
struct CorvelleCommandLine {
    bool debug = false;
    bool help = false;
    bool version = false;
};

// `arguments` without the program name.
CorvelleCommandLine ParseCommandLine(const QStringList& arguments);

QString HelpText();
QString VersionText();
