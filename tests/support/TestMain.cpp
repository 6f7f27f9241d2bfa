// The main of every test program: a private settings folder for the whole process (Qt fixes
// its settings paths at the first QSettings, so this comes before anything else), the offscreen
// platform unless a display was asked for, then GoogleTest.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSettings>
#include <QtGlobal>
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

namespace {

// A new folder of this process's own below the temporary folder; empty when none could be made.
std::filesystem::path MakePrivateFolder() {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path folder =
            temp / ("corvelle-test-" + std::to_string(QRandomGenerator::system()->generate64()));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
            return folder;
        }
    }
    return {};
}

void SetVariable(const char* name, const std::filesystem::path& value) {
    qputenv(name, QByteArray::fromStdString(value.string()));
}

}  // namespace

int main(int argc, char** argv) {
    g_configRoot = MakePrivateFolder();
    if (g_configRoot.empty()) return 2;
    std::filesystem::create_directories(corvelle::test::UserConfigDir());
    std::filesystem::create_directories(corvelle::test::SystemConfigDir());
    SetVariable("XDG_CONFIG_HOME", corvelle::test::UserConfigDir());
    SetVariable("XDG_CONFIG_DIRS", corvelle::test::SystemConfigDir());
    // Where Windows keeps INI stores (the installation records' machine-wide one).
    const QString system = QString::fromStdString(corvelle::test::SystemConfigDir().string());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, system);
    // Nor the user's data folder (chat logs), nor the desktop's session bus (notifications).
    SetVariable("XDG_DATA_HOME", g_configRoot / "data");
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QByteArray::fromStdString("unix:path=" + (g_configRoot / "no-bus").string()));
    // Nor the Wine prefix of the user running the tests.
    SetVariable("WINEPREFIX", g_configRoot / "wine");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(g_configRoot, ignored);
    return result;
}
