#include "FtpDownload.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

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

std::size_t FtpDownload::OnData(char* data, std::size_t size, std::size_t count, void* self) {
    auto* download = static_cast<FtpDownload*>(self);
    const std::size_t length = size * count;
    if (!(*download->sink_)(data, length)) {
        download->writeFailed_ = true;
        return 0;  // tells libcurl to stop with a write error
    }
    download->bytesReceived_ += static_cast<std::int64_t>(length);
    return length;
}

int FtpDownload::OnProgress(void* self, std::int64_t total, std::int64_t, std::int64_t, std::int64_t) {
    auto* download = static_cast<FtpDownload*>(self);
    if (download->progress_ && *download->progress_)
        (*download->progress_)(download->bytesReceived_, total > 0 ? total : -1);
    return download->cancel_.load() ? 1 : 0;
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
    writeFailed_ = false;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return DownloadResult::SourceUnavailable;
    const QByteArray urlBytes = CanonicalUrl(url).toUtf8();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    // Only FTP: the URL comes from the lobby server and must not reach other schemes.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_FTPPORT, "-");  // active mode, on the control connection's address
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

    if (cancel_.load() || code == CURLE_ABORTED_BY_CALLBACK) return DownloadResult::Cancelled;
    if (writeFailed_ || code == CURLE_WRITE_ERROR) return DownloadResult::WriteFailed;
    if (running || code != CURLE_OK) return DownloadResult::SourceUnavailable;
    return DownloadResult::Done;
}
