#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "DetachedProcess.h"

namespace {

// Texts as the C strings exec takes, all made before the fork (the child may not allocate).
class CStrings {
public:
    explicit CStrings(const QStringList& texts) {
        for (const QString& text : texts) bytes_.push_back(QFile::encodeName(text));
        for (QByteArray& b : bytes_) pointers_.push_back(b.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

// In the started program: every descriptor above the standard three closes at exec. Marked
// rather than closed, so the pipe that tells the caller exec failed stays open until then.
void CloseInheritedDescriptors(int highest) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd <= highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

// A grandchild in a session of its own, so nobody has to wait for it; standard input, output and
// error are /dev/null.
qint64 StartDetachedProgram(const QString& program, const QStringList& arguments,
                            const QString& workingFolder, const QProcessEnvironment& environment) {
    QString executable = program;
    if (!program.contains(QLatin1Char('/')))
        executable = QStandardPaths::findExecutable(
            program, environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (executable.isEmpty()) return 0;
    const QByteArray path = QFile::encodeName(executable);
    const QByteArray folder = QFile::encodeName(workingFolder);
    CStrings argv(QStringList{program} + arguments);
    CStrings envp(environment.toStringList());
    rlimit limit{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                            : 1024;

    // The grandchild's pid comes back through the pipe; then an errno only when exec failed.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // A caller without standard descriptors got the pipe among 0-2; it moves up first.
            int failed = report[1];
            if (failed <= 2 && (failed = ::fcntl(failed, F_DUPFD_CLOEXEC, 3)) < 0) ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
            CloseInheritedDescriptors(highest);
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &reset, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (folder.isEmpty() || ::chdir(folder.constData()) == 0)
                ::execve(path.constData(), argv.get(), envp.get());
            const int error = errno;
            [[maybe_unused]] ssize_t w = ::write(failed, &error, sizeof error);
            ::_exit(127);
        }
        [[maybe_unused]] ssize_t w = ::write(report[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    ::close(report[1]);
    qint64 started = 0;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        pid_t grandchild = -1;
        int error = 0;
        if (::read(report[0], &grandchild, sizeof grandchild) == sizeof grandchild && grandchild > 0) {
            ssize_t n;
            while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            if (n == 0) started = grandchild;  // the pipe closed at exec
        }
    }
    ::close(report[0]);
    return started;
}
