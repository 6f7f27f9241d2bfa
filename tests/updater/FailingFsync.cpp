// Preloaded into a process, makes every fsync and fdatasync of a regular file fail with EIO,
// as a disk that could not keep the bytes reports it; folders are made durable as usual.
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
int FailForFiles(int fd, long call) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(call, fd));
}
}  // namespace

extern "C" int fsync(int fd) { return FailForFiles(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return FailForFiles(fd, SYS_fdatasync); }
