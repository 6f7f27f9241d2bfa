// Started by RunApplication in the lobby test: writes to the file its argument names (relative
// to its working folder) the working folder it started in and every descriptor it holds, with
// what each one refers to ("cwd /path", "fd 0 /dev/null", …).
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string report;
    char folder[PATH_MAX] = {};
    if (::getcwd(folder, sizeof folder) != nullptr) report += std::string("cwd ") + folder + "\n";
    // Listed before the report file is opened, which would be one more.
    DIR* open = ::opendir("/proc/self/fd");
    if (open == nullptr) return 3;
    while (const dirent* entry = ::readdir(open)) {
        const std::string name = entry->d_name;
        if (name.front() == '.' || std::atoi(name.c_str()) == ::dirfd(open)) continue;
        char target[PATH_MAX] = {};
        if (::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1) < 0) continue;
        report += "fd " + name + " " + target + "\n";
    }
    ::closedir(open);
    // Written whole, then renamed, so that the test never reads half a report.
    const std::string partial = std::string(argv[1]) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return 4;
    std::fputs(report.c_str(), out);
    std::fclose(out);
    return std::rename(partial.c_str(), argv[1]) == 0 ? 0 : 5;
}
