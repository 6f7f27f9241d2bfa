// Starting and watching programs on Linux: a double fork, execve, descriptors closed; the end
// through a pidfd, which works for a process that is not our child.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "ProgramStart.h"

extern char** environ;

namespace process {
namespace {

// Texts as the C strings exec takes, all made before the fork (the child may not allocate).
class CStrings {
public:
    explicit CStrings(const QList<QByteArray>& texts) : bytes_(texts) {
        for (QByteArray& b : bytes_) pointers_.push_back(b.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    QList<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

QList<QByteArray> EncodedNames(const QStringList& texts) {
    QList<QByteArray> bytes;
    for (const QString& text : texts) bytes.push_back(QFile::encodeName(text));
    return bytes;
}

QString PathOf(const std::optional<QStringList>& environment) {
    if (!environment) return QString::fromLocal8Bit(qgetenv("PATH"));
    for (const QString& entry : *environment)
        if (entry.startsWith(QLatin1String("PATH="))) return entry.mid(5);
    return {};
}

// In the started program: every descriptor above the standard three closes at exec. Marked
// rather than closed, so the pipe that tells the caller exec failed stays open until then.
void CloseInheritedDescriptors(int highest) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd <= highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

qint64 StartDetached(const ProgramStart& start) {
    QString executable = start.program;
    if (!start.program.contains(QLatin1Char('/')))
        executable = QStandardPaths::findExecutable(
            start.program, PathOf(start.environment).split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (executable.isEmpty()) return 0;
    const QByteArray path = QFile::encodeName(executable);
    const QByteArray folder = QFile::encodeName(start.workingFolder);
    CStrings argv(QList<QByteArray>{QFile::encodeName(start.program)} + start.arguments);
    CStrings envp(start.environment ? EncodedNames(*start.environment) : QList<QByteArray>{});
    char* const* environment = start.environment ? envp.get() : environ;
    rlimit limit{};
    const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                            : 1024;

    // The grandchild's pid comes back through the pipe; then an errno only when exec failed.
    // Between fork and exec only calls that are safe in a threaded program's child run.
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
                ::execve(path.constData(), argv.get(), environment);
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

// A pidfd turns readable when its process ends. Without one (an old kernel) the process is
// looked for twice a second.
struct ProcessEndWatch::Platform {
    int pidfd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> poll;
    ~Platform() {
        notifier.reset();
        if (pidfd >= 0) ::close(pidfd);
    }
};

ProcessEndWatch::ProcessEndWatch(qint64 processId, QObject* parent)
    : QObject(parent), processId_(processId), platform_(std::make_unique<Platform>()) {
    const auto pid = static_cast<pid_t>(processId);
    const int pidfd = processId > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        platform_->pidfd = pidfd;
        platform_->notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
        connect(platform_->notifier.get(), &QSocketNotifier::activated, this, &ProcessEndWatch::Finish);
    } else if (processId > 0 && errno == ENOSYS) {
        platform_->poll = std::make_unique<QTimer>();
        connect(platform_->poll.get(), &QTimer::timeout, this, [this, pid] {
            if (::kill(pid, 0) != 0 && errno == ESRCH) Finish();
        });
        platform_->poll->start(500);
    } else {
        QTimer::singleShot(0, this, &ProcessEndWatch::Finish);
    }
}

ProcessEndWatch::~ProcessEndWatch() = default;

void ProcessEndWatch::Finish() {
    if (ended_) return;
    ended_ = true;
    if (platform_->notifier) platform_->notifier->setEnabled(false);
    if (platform_->poll) platform_->poll->stop();
    emit ended();
}

}  // namespace process
