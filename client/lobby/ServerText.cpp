#include "ServerText.h"

#include <QStringDecoder>

#include "ProgramStart.h"

namespace {

// Windows-1252's characters for 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString FromWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        *out++ = QChar(code >= 0x80 && code < 0xA0 ? kHighControls[code - 0x80] : char16_t(code));
    }
    return text;
}

}  // namespace

QString DecodeServerText(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? FromWindows1252(bytes) : text;
}

bool StartDetachedWithArgument(const QString& program, const QByteArray& argument) {
    return process::StartDetached({program, {argument}, {DecodeServerText(argument)}, {}, std::nullopt}) != 0;
}

QString CutLongLines(const QString& text, qsizetype maxLength) {
    if (text.size() <= maxLength) return text;
    const QStringView all(text);
    QString shown;
    qsizetype from = 0;
    bool cut = false;
    while (from <= all.size()) {
        const qsizetype end = all.indexOf(u"\r\n", from);
        const qsizetype lineEnd = end < 0 ? all.size() : end;
        const QStringView line = all.sliced(from, lineEnd - from);
        if (line.size() > maxLength) {
            if (!cut) shown = all.first(from).toString();
            cut = true;
            shown += line.first(maxLength);
            shown += QStringLiteral(" [%1 more characters not shown]").arg(line.size() - maxLength);
        } else if (cut) {
            shown += line;
        }
        if (end < 0) break;
        if (cut) shown += u"\r\n";
        from = end + 2;
    }
    return cut ? shown : text;
}
