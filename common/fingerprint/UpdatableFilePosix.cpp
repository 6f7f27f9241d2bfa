#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "UpdatableFile.h"

namespace {

constexpr std::size_t kPieceSize = 256 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A file without any write permission counts as read-only even for a user (root) whom the
// system would let write.
bool OpenForReadingAndWriting(const std::string& path, int& fd) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0;
}

}  // namespace

bool ReadUpdatableFile(const std::string& path,
                       const std::function<bool(const unsigned char* piece, std::size_t size)>& take) {
    int rawFd = -1;
    if (!OpenForReadingAndWriting(path, rawFd)) return false;
    FileDescriptor file(rawFd);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> piece(kPieceSize);
    for (;;) {
        const ssize_t got = ::read(file.get(), piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (!take(piece.data(), static_cast<std::size_t>(got))) return false;
    }
}
