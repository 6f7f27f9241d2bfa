// The command line a Windows program is started with hands every argument over unchanged.
#include <gtest/gtest.h>

#include "Printers.h"
#include "ProgramStart.h"

namespace {

struct Case {
    QStringList arguments;
    const char* line;  // after the quoted program
};

// The C runtime's rules: blanks and quotes need quoting; backslashes count only before a quote.
const Case kCases[] = {
    {{"plain"}, R"( plain)"},
    {{""}, R"( "")"},
    {{"two words", "tab\there"}, R"( "two words" "tab	here")"},
    {{R"(say "hi")"}, R"( "say \"hi\"")"},
    {{R"(C:\Games\Vantor\)"}, R"( C:\Games\Vantor\)"},
    {{R"(C:\Program Files\)"}, R"( "C:\Program Files\\")"},
    {{R"(a\"b)"}, R"( "a\\\"b")"},
    {{R"(-DESC=$(touch pwned); x & y | z)"}, R"( "-DESC=$(touch pwned); x & y | z")"},
    {{"-URL=ftp://h/v.exe", "%PATH%"}, R"( -URL=ftp://h/v.exe %PATH%)"},
};

TEST(WindowsCommandLine, EachArgumentArrivesAsItWas) {
    for (const Case& c : kCases)
        EXPECT_EQ(process::WindowsCommandLine(R"(C:\Program Files\Vantor\fetchwell.exe)", c.arguments),
                  QString(R"("C:\Program Files\Vantor\fetchwell.exe")") + c.line)
            << c.arguments.join('|').toStdString();
    EXPECT_EQ(process::WindowsCommandLine(R"(C:\a"b.exe)", {}), "") << "no Windows path holds a quote";
}

}  // namespace
