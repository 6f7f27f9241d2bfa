#include "FtpDownload.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "PeerAddress.h"

namespace {

void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

QString UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return QString();
    QString value = QString::fromUtf8(text);
    curl_free(text);
    return value;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The lobby client ends every option with a blank; a URL never ends in one.
QString WithoutTrailingBlanks(QString url) {
    while (url.endsWith(QLatin1Char(' '))) url.chop(1);
    return url;
}

// The parsed URL with blanks allowed and encoded, and the credentials taken out; the fragment
// too, which is never sent and would keep its blanks.
UrlHandle ParseOnce(const QString& url) {
    InitialiseCurlOnce();
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, WithoutTrailingBlanks(url).toUtf8().constData(),
                                CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK)
        return nullptr;
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT})
        curl_url_set(handle.get(), part, nullptr, 0);
    return handle;
}

// The text of a freshly parsed URL. Only the first reading is trusted: libcurl 7.88 encodes a
// '%' in the host once more on every reading of the whole URL.
QString TextOf(const QString& url) {
    const UrlHandle handle = ParseOnce(url);
    return handle ? UrlPart(handle.get(), CURLUPART_URL) : QString();
}

// libcurl decodes a percent-encoded host but reads the decoded name as an address only when it
// parses the text again ("%30" gives "0", which gives "0.0.0.0"), so one pass is not always
// the canonical form: parse until the text stays as it is. A text that never settles is no
// URL (null).
QString CanonicalText(const QString& url) {
    QString text = TextOf(url);
    for (int round = 0; !text.isNull() && round < 4; ++round) {
        const QString again = TextOf(text);
        if (again == text) return text;
        text = again;
    }
    return QString();
}

// A control byte in the host or the path, even one written as %7F or %0D, would reach the
// resolver or the server's command line as it is.
bool HoldsControlByte(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// The name the file is asked for by, in its folder: libcurl changes into each folder of the
// path first.
QByteArray RemoteFileName(const QByteArray& url) {
    const UrlHandle handle = ParseOnce(QString::fromUtf8(url));
    if (!handle) return QByteArray();
    const QString path = UrlPart(handle.get(), CURLUPART_PATH, CURLU_URLDECODE);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
}

}  // namespace

QString CanonicalUrl(const QString& url) {
    const QString canonical = CanonicalText(url);
    return canonical.isNull() ? WithoutTrailingBlanks(url) : canonical;
}

bool SplitFtpUrl(const QString& url, FtpAddress* address) {
    const QString canonical = CanonicalText(url);
    const UrlHandle handle = canonical.isNull() ? nullptr : ParseOnce(canonical);
    if (!handle) return false;
    if (UrlPart(handle.get(), CURLUPART_SCHEME).compare(QLatin1String("ftp"), Qt::CaseInsensitive) != 0)
        return false;
    FtpAddress parts;
    parts.host = UrlPart(handle.get(), CURLUPART_HOST);
    const QString port = UrlPart(handle.get(), CURLUPART_PORT);
    if (!port.isEmpty()) parts.port = port.toInt();
    parts.path = UrlPart(handle.get(), CURLUPART_PATH);
    for (const CURLUPart part : {CURLUPART_HOST, CURLUPART_PATH}) {
        // libcurl refuses to decode a %00 at all.
        const QString decoded = UrlPart(handle.get(), part, CURLU_URLDECODE);
        if (decoded.isNull() || HoldsControlByte(decoded)) return false;
    }
    // A URL naming a folder, or nothing, holds no file to fetch.
    if (parts.host.isEmpty() || parts.path.isEmpty() || parts.path.endsWith(QLatin1Char('/'))) return false;
    if (address) *address = parts;
    return true;
}

FtpDownload::FtpDownload(const std::atomic<bool>& cancel, DownloadLimits limits)
    : cancel_(cancel), limits_(limits) {
    InitialiseCurlOnce();
}

// Whether a file of `total` bytes breaks a bound; if so, which one is remembered.
bool FtpDownload::Overran(std::int64_t total) {
    if (announced_ >= 0 && total > announced_)
        overrun_ = DownloadResult::LargerThanAnnounced;
    else if (room_ >= 0 && total > room_)
        overrun_ = DownloadResult::NoRoom;
    return overrun_ != DownloadResult::Done;
}

std::size_t FtpDownload::OnData(char* data, std::size_t size, std::size_t count, void* self) {
    auto* download = static_cast<FtpDownload*>(self);
    const std::size_t length = size * count;
    if (download->Overran(download->bytesReceived_ + static_cast<std::int64_t>(length))) return 0;
    if (!(*download->sink_)(data, length)) {
        download->writeFailed_ = true;
        return 0;  // tells libcurl to stop with a write error
    }
    download->bytesReceived_ += static_cast<std::int64_t>(length);
    return length;
}

int FtpDownload::OnProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    auto* download = static_cast<FtpDownload*>(self);
    if (download->progress_ && *download->progress_)
        (*download->progress_)(download->bytesReceived_,
                               download->announced_ > 0 ? download->announced_ : -1);
    return download->cancel_.load() ? 1 : 0;
}

// In active mode the server connects to a port of ours, and anyone may connect to it first:
// only the control connection's peer is taken. libcurl 7.88 can refuse an accepted
// connection only by ending the transfer, so a stranger who comes first fails the update,
// which then reads "not available"; it never hands in a byte.
int FtpDownload::OnSocket(void* self, curl_socket_t fd, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_ACCEPT) return CURL_SOCKOPT_OK;
    auto* download = static_cast<FtpDownload*>(self);
    char* serverText = nullptr;
    if (curl_easy_getinfo(download->easy_, CURLINFO_PRIMARY_IP, &serverText) == CURLE_OK && serverText &&
        IsPeerAt(fd, serverText))
        return CURL_SOCKOPT_OK;
    download->strangerRefused_ = true;
    return CURL_SOCKOPT_ERROR;
}

// The server's replies, one line each: the size it tells, in the SIZE answer ("213 400") or
// the transfer reply ("150 Opening BINARY mode data connection for x (400 bytes)").
std::size_t FtpDownload::OnReply(char* line, std::size_t size, std::size_t count, void* self) {
    auto* download = static_cast<FtpDownload*>(self);
    const std::size_t length = size * count;
    const QByteArray reply = QByteArray(line, static_cast<qsizetype>(length)).trimmed();
    QByteArray told;
    if (reply.startsWith("213 ")) {
        told = reply.mid(4);
    } else if (reply.startsWith("150 ") && reply.endsWith(" bytes)")) {
        const qsizetype open = reply.lastIndexOf('(');
        if (open >= 0) told = reply.mid(open + 1, reply.size() - open - 1 - 7);
    }
    bool number = false;
    const qlonglong bytes = told.toLongLong(&number);
    if (number && bytes >= 0 && download->announced_ < 0) {
        download->announced_ = bytes;
        // A file told larger than the room is refused before it comes.
        if (download->room_ >= 0 && bytes > download->room_) {
            download->overrun_ = DownloadResult::NoRoom;
            return 0;
        }
    }
    return length;
}

int FtpDownload::OnRequest(void* self, char*, char*, int, int) {
    auto* download = static_cast<FtpDownload*>(self);
    if (download->requesting_ && *download->requesting_) (*download->requesting_)();
    return CURL_PREREQFUNC_OK;
}

DownloadResult FtpDownload::Fetch(const QString& url, const Sink& sink, const Progress& progress,
                                  const Requesting& requesting) {
    sink_ = &sink;
    progress_ = &progress;
    requesting_ = &requesting;
    bytesReceived_ = 0;
    announced_ = -1;
    writeFailed_ = false;
    strangerRefused_ = false;
    overrun_ = DownloadResult::Done;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return DownloadResult::SourceUnavailable;
    const QByteArray urlBytes = CanonicalUrl(url).toUtf8();
    CURL* e = easy.get();
    easy_ = e;
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    // Only FTP: the URL comes from the lobby server and must not reach other schemes.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_FTPPORT, "-");  // active mode, on the control connection's address
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &FtpDownload::OnSocket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, limits_.connectTimeoutSeconds * 1000L);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits_.connectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FtpDownload::OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &FtpDownload::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &FtpDownload::OnRequest);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // libcurl would end a longer file at the size told, quietly and as a success, and then
    // asks for no size at all: the size is asked for here ('*': an error answer is no
    // failure), read from the answer, and a file that goes on past it is stopped and named
    // for what it is.
    curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &FtpDownload::OnReply);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    const QByteArray sizeCommand = "*SIZE " + RemoteFileName(urlBytes);
    std::unique_ptr<curl_slist, SlistDeleter> prequote(
        HoldsControlByte(QString::fromUtf8(sizeCommand))
            ? nullptr
            : curl_slist_append(nullptr, sizeCommand.constData()));
    if (prequote) curl_easy_setopt(e, CURLOPT_PREQUOTE, prequote.get());

    // The multi interface lets the cancel flag be polled at a short interval even while the
    // server sends nothing; the progress callback alone may wait a second between calls.
    curl_multi_add_handle(multi.get(), e);
    int running = 1;
    CURLcode code = CURLE_OK;
    while (running) {
        if (cancel_.load()) {
            curl_multi_remove_handle(multi.get(), e);
            return DownloadResult::Cancelled;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running && curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr) != CURLM_OK) break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
    curl_multi_remove_handle(multi.get(), e);

    if (overrun_ != DownloadResult::Done) return overrun_;
    if (strangerRefused_) return DownloadResult::SourceUnavailable;
    if (cancel_.load() || code == CURLE_ABORTED_BY_CALLBACK) return DownloadResult::Cancelled;
    if (writeFailed_ || code == CURLE_WRITE_ERROR) return DownloadResult::WriteFailed;
    if (running || code != CURLE_OK) return DownloadResult::SourceUnavailable;
    return DownloadResult::Done;
}
