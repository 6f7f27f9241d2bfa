#pragma once

#include <filesystem>

namespace corvelle::test {
// The process's private settings folders (XDG_CONFIG_HOME and XDG_CONFIG_DIRS point here).
std::filesystem::path ConfigRoot();
std::filesystem::path UserConfigDir();
std::filesystem::path SystemConfigDir();
}  // namespace corvelle::test
