#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "Md5Fingerprint.h"

namespace {

TEST(Md5FileFingerprint, RunningExecutableHasNoFingerprint) {
    QTemporaryDir dir;
    const std::filesystem::path program = dir.filePath("sleeper").toStdString();
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program.c_str(), "sleeper", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Give the child time to exec; the system then refuses writers with ETXTBSY.
    std::string fingerprint = "unset";
    for (int attempt = 0; attempt < 100 && !fingerprint.empty(); ++attempt) {
        ::usleep(20'000);
        fingerprint = Md5FileFingerprint(program.string());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(fingerprint, "");
    EXPECT_EQ(Md5FileFingerprint(program.string()).size(), 32u) << "once the program has ended";
}

}  // namespace
