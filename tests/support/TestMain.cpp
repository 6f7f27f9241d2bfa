// The main of every test program: a private settings folder for the whole process (Qt fixes
// its settings paths at the first QSettings, so this comes before anything else), the offscreen
// platform unless a display was asked for, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

#ifdef CORVELLE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {
std::filesystem::path g_configRoot;
}

namespace corvelle::test {
std::filesystem::path ConfigRoot() { return g_configRoot; }
std::filesystem::path UserConfigDir() { return g_configRoot / "user"; }
std::filesystem::path SystemConfigDir() { return g_configRoot / "system"; }
}  // namespace corvelle::test

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvelle-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    g_configRoot = pattern;
    std::filesystem::create_directories(corvelle::test::UserConfigDir());
    std::filesystem::create_directories(corvelle::test::SystemConfigDir());
    ::setenv("XDG_CONFIG_HOME", corvelle::test::UserConfigDir().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", corvelle::test::SystemConfigDir().c_str(), 1);
    // Nor the user's data folder (chat logs), nor the desktop's session bus (notifications).
    ::setenv("XDG_DATA_HOME", (g_configRoot / "data").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (g_configRoot / "no-bus").string()).c_str(), 1);
    // Nor the Wine prefix of the user running the tests.
    ::setenv("WINEPREFIX", (g_configRoot / "wine").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(g_configRoot, ignored);
    return result;
}
