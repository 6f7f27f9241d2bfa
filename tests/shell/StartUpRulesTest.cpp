#include <gtest/gtest.h>

#include "CorvelleCommandLine.h"
#include "Printers.h"
#include "WindowPlacement.h"

namespace {

TEST(CommandLine, DebugIsAnExactSubstringOfTheJoinedLine) {
    struct Case {
        QStringList arguments;
        bool debug;
    };
    const Case cases[] = {
        {{}, false},
        {{"-debug"}, true},
        {{"x", "-debugger"}, true},
        {{"--debug"}, true},
        {{"please-debug-me"}, true},
        {{"-DEBUG"}, false},
        {{"-de", "bug"}, false},
        {{"debug"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLine(c.arguments).debug, c.debug) << c.arguments.join(' ').toStdString();
}

TEST(CommandLine, HelpAndVersionAreTheOnlyOptions) {
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_TRUE(ParseCommandLine({"-debug", "--version"}).version);
    EXPECT_FALSE(ParseCommandLine({"-help", "--helpme", "-h"}).help);
    EXPECT_FALSE(ParseCommandLine({"-v", "--Version"}).version);
    EXPECT_TRUE(HelpText().contains("-debug"));
    EXPECT_TRUE(VersionText().startsWith("corvelle "));
}

TEST(WindowPlacement, FormulaThenKeptInsideTheAvailableArea) {
    struct Case {
        QRect screen;
        QRect available;
        QPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 640, 480}, {0, 0, 640, 480}, {80, 0}},
        {{0, 0, 800, 600}, {0, 0, 800, 600}, {160, 80}},
        {{0, 0, 800, 600}, {0, 0, 800, 570}, {160, 80}},  // a panel below does not matter
        {{0, 0, 1024, 768}, {0, 0, 1024, 768}, {272, 192}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {720, 620}},  // 640 would hide the bottom edge
        // A wide screen: the formula says (1480, 1400), below a 1440-high screen.
        {{0, 0, 3440, 1440}, {0, 0, 3440, 1440}, {1480, 1020}},
        {{0, 0, 3440, 1440}, {0, 32, 3440, 1408}, {1480, 1020}},
        // A second screen to the right: relative to its own corner.
        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, {1920 + 400, 320}},
        // Smaller than the window: the corner stays on the area.
        {{0, 0, 400, 300}, {0, 0, 400, 300}, {0, 0}},
    };
    for (const Case& c : cases) {
        const QPoint at = KeepInside(LobbyWindowPosition(c.screen), kLobbyWindowSize, c.available);
        EXPECT_EQ(at, c.expected) << c.screen.width() << "x" << c.screen.height();
    }
    EXPECT_EQ(LobbyWindowPosition({0, 0, 3440, 1440}), QPoint(1480, 1400));
}

}  // namespace
