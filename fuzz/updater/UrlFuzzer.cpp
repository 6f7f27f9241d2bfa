// The source URL comes from the lobby server's update order: whatever it holds, canonicalising
// and splitting it must end, and what is requested must be a plain anonymous FTP address.
#include <QByteArray>
#include <QString>

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "FtpDownload.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}

// The text between "://" and the path: where a user name and password would stand.
QString Authority(const QString& url) {
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0) return QString();
    const qsizetype end = url.indexOf(QLatin1Char('/'), start + 3);
    return url.mid(start + 3, end < 0 ? -1 : end - start - 3);
}
// As the server gets the path: each '%' and two hex digits one byte, any other '%' as it is.
QByteArray Decoded(const QByteArray& text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            bytes.append(static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString canonical = CanonicalUrl(url);
    Require(CanonicalUrl(canonical) == canonical);
    Require(!canonical.endsWith(QLatin1Char(' ')));

    FtpAddress address;
    if (!SplitFtpUrl(url, &address)) return 0;
    // What is requested has no blank, no ASCII control character and no credentials; only the
    // host may keep characters beyond ASCII (an international name), the path is all encoded.
    for (const QChar c : canonical) Require(c.unicode() > 0x20 && c.unicode() != 0x7f);
    for (const QChar c : address.path) Require(c > QLatin1Char(' ') && c.unicode() < 0x7f);
    Require(!Authority(canonical).contains(QLatin1Char('@')));
    Require(!address.host.isEmpty());
    Require(address.port >= 0 && address.port < 65536);  // 0 parses, and then connects nowhere
    Require(address.path.startsWith(QLatin1Char('/')) && !address.path.endsWith(QLatin1Char('/')));
    // Nor once decoded, as the resolver and the server read them.
    for (const QByteArray& part : {address.host.toUtf8(), Decoded(address.path.toUtf8())})
        for (const char c : part) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    // The canonical form names the same file.
    FtpAddress again;
    Require(SplitFtpUrl(canonical, &again));
    Require(again.host == address.host && again.port == address.port && again.path == address.path);
    return 0;
}
