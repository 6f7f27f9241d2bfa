#pragma once

#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>

// One anonymous, active-mode, binary FTP download, handed piece by piece to a sink.
struct DownloadLimits {
    // Also how long the server may take to answer a command or to connect back.
    long connectTimeoutSeconds = 30;
    // A transfer slower than this many bytes per second for this long counts as stalled.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 30;
    // What a download leaves free on the destination's disk, for the game, the system and the
    // player: the file may take the free space less this much.
    std::int64_t diskReserveBytes = 64ll << 20;
};

enum class DownloadResult {
    Done,
    SourceUnavailable,    // refused, login denied, no such file, dropped or stalled connection
    WriteFailed,          // the sink took less than was received (disk full, I/O error)
    LargerThanAnnounced,  // more bytes came than the server's SIZE or transfer reply told
    NoRoom,               // the file, told or received, needs more than the room it was given
    Cancelled,
};

// The URL as it is requested: without the trailing blanks an option may carry, with blanks and
// other characters a URL cannot hold percent-encoded, and without any user name or password,
// because the login is always anonymous. A text that is no URL comes back only trimmed.
QString CanonicalUrl(const QString& url);

// Host, port and path (still encoded) of the canonical form of an "ftp://" URL that names a
// file, or false.
struct FtpAddress {
    QString host;
    int port = 21;
    QString path;
};
bool SplitFtpUrl(const QString& url, FtpAddress* address);

class FtpDownload {
public:
    // Takes one received piece; false stops the transfer as a write failure.
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    // The bytes received so far and the size the server told, or -1; called often, also while
    // nothing arrives.
    using Progress = std::function<void(std::int64_t bytesReceived, std::int64_t totalBytes)>;
    // Once logged in, just before the file is asked for.
    using Requesting = std::function<void()>;

    // `cancel` is polled while the transfer runs; setting it stops the transfer within a tenth
    // of a second. The callbacks run on the calling thread.
    FtpDownload(const std::atomic<bool>& cancel, DownloadLimits limits = {});

    DownloadResult Fetch(const QString& url, const Sink& sink, const Progress& progress = {},
                         const Requesting& requesting = {});

    // The most bytes the file may have, or -1 for no bound but the size the server tells.
    void SetRoom(std::int64_t bytes) { room_ = bytes; }

    std::int64_t bytesReceived() const { return bytesReceived_; }

private:
    const std::atomic<bool>& cancel_;
    DownloadLimits limits_;
    std::int64_t bytesReceived_ = 0;
    std::int64_t room_ = -1;
    std::int64_t announced_ = -1;  // the size the server told, or -1
    bool writeFailed_ = false;
    bool strangerRefused_ = false;  // the data port was reached from another address first
    CURL* easy_ = nullptr;
    DownloadResult overrun_ = DownloadResult::Done;  // LargerThanAnnounced or NoRoom once it stopped
    const Sink* sink_ = nullptr;
    const Progress* progress_ = nullptr;
    const Requesting* requesting_ = nullptr;

    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, std::int64_t total, std::int64_t now, std::int64_t, std::int64_t);
    static int OnRequest(void* self, char*, char*, int, int);
    static std::size_t OnReply(char* line, std::size_t size, std::size_t count, void* self);
    static int OnSocket(void* self, curl_socket_t fd, curlsocktype purpose);
    bool Overran(std::int64_t total);
};
