#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

// One anonymous, active-mode, binary FTP download into an open file descriptor.
struct DownloadLimits {
    // Also how long the server may take to answer a command or to connect back.
    long connectTimeoutSeconds = 30;
    // A transfer slower than this many bytes per second for this long counts as stalled.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 30;
};

enum class DownloadResult {
    Done,
    SourceUnavailable,  // refused, login denied, no such file, dropped or stalled connection
    WriteFailed,        // the local file took less than was received (disk full, I/O error)
    Cancelled,
};

// The URL as it is fetched: without the trailing blanks an option may carry.
QString CanonicalUrl(const QString& url);

// Host, port and path of an "ftp://" URL, or nothing when the URL is not one.
struct FtpAddress {
    QString host;
    int port = 21;
    QString path;
};
bool SplitFtpUrl(const QString& url, FtpAddress* address);

class FtpDownload {
public:
    using Progress = std::function<void(std::int64_t bytesReceived)>;

    // `cancel` is polled while the transfer runs; setting it stops the transfer within a tenth
    // of a second. `progress` runs on the calling thread after every received block.
    FtpDownload(const std::atomic<bool>& cancel, DownloadLimits limits = {});

    DownloadResult Fetch(const QString& url, int fd, const Progress& progress);

    std::int64_t bytesReceived() const { return bytesReceived_; }

private:
    const std::atomic<bool>& cancel_;
    DownloadLimits limits_;
    std::int64_t bytesReceived_ = 0;
    bool writeFailed_ = false;
    int fd_ = -1;
    const Progress* progress_ = nullptr;

    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
};
