#include "WineRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// A real prefix's system.reg is a few MiB; anything far beyond is not one.
constexpr qint64 kMaxRegistryFileSize = 256 * 1024 * 1024;

// Keys in system.reg are relative to HKEY_LOCAL_MACHINE. 32-bit programs in a 64-bit prefix
// write below Wow6432Node.
QStringList KeyPrefixes(RecordKey key) {
    const QString product = key == RecordKey::Game ? QStringLiteral("quellmark\\vantor\\")
                                                   : QStringLiteral("quellmark, ltd.\\vantor public beta\\");
    return {QStringLiteral("software\\") + product, QStringLiteral("software\\wow6432node\\") + product};
}

int HexDigit(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) return c.unicode() - 'A' + 10;
    return -1;
}

// Reads the escaped text that starts at `pos` up to the unescaped `close`, and moves `pos`
// past it. Wine's escapes: \\ \" \a \b \e \f \n \r \t \v, \x with up to four hex digits and
// up to three octal digits; any other escaped character stands for itself.
std::optional<QString> ReadEscaped(QStringView line, qsizetype& pos, QChar close) {
    QString text;
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == close) return text;
        if (c != QLatin1Char('\\') || pos == line.size()) {
            text += c;
            continue;
        }
        const QChar e = line[pos++];
        switch (e.unicode()) {
            case 'a':
                text += QChar(0x07);
                break;
            case 'b':
                text += QChar(0x08);
                break;
            case 'e':
                text += QChar(0x1b);
                break;
            case 'f':
                text += QChar(0x0c);
                break;
            case 'n':
                text += QChar(0x0a);
                break;
            case 'r':
                text += QChar(0x0d);
                break;
            case 't':
                text += QChar(0x09);
                break;
            case 'v':
                text += QChar(0x0b);
                break;
            case 'x': {
                char16_t value = 0;
                int digits = 0;
                for (; digits < 4 && pos < line.size() && HexDigit(line[pos]) >= 0; ++digits)
                    value = static_cast<char16_t>(value * 16 + HexDigit(line[pos++]));
                text += digits ? QChar(value) : e;
                break;
            }
            default:
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    char16_t value = e.unicode() - '0';
                    for (int digits = 1; digits < 3 && pos < line.size() && line[pos] >= QLatin1Char('0') &&
                                         line[pos] <= QLatin1Char('7');
                         ++digits)
                        value = static_cast<char16_t>(value * 8 + (line[pos++].unicode() - '0'));
                    text += QChar(value);
                } else {
                    text += e;
                }
        }
    }
    return std::nullopt;
}

// The record name when `keyName` is a direct sub-key of one of `prefixes`.
std::optional<QString> RecordName(const QString& keyName, const QStringList& prefixes) {
    for (const QString& prefix : prefixes) {
        if (!keyName.startsWith(prefix, Qt::CaseInsensitive)) continue;
        const QString name = keyName.mid(prefix.size());
        if (!name.isEmpty() && !name.contains(QLatin1Char('\\'))) return name;
    }
    return std::nullopt;
}

// The string of a `"Path"=...` value line, REG_SZ or REG_EXPAND_SZ; none for other types.
std::optional<QString> PathValue(QStringView line) {
    qsizetype pos = 1;
    const std::optional<QString> name = ReadEscaped(line, pos, QLatin1Char('"'));
    if (!name || name->compare(QLatin1String("Path"), Qt::CaseInsensitive) != 0) return std::nullopt;
    QStringView value = line.mid(pos);
    if (!value.startsWith(QLatin1Char('='))) return std::nullopt;
    value = value.mid(1);
    if (value.startsWith(QLatin1String("str(2):"))) value = value.mid(7);
    if (!value.startsWith(QLatin1Char('"'))) return std::nullopt;
    pos = 1;
    return ReadEscaped(value, pos, QLatin1Char('"'));
}

// The entry of `folder` that is `name` regardless of letter case; the exact one first.
std::optional<QString> FolderEntry(const QString& folder, const QString& name) {
    if (QFileInfo::exists(folder + QLatin1Char('/') + name)) return name;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
    return std::nullopt;
}

}  // namespace

QString WinePrefixFolder() {
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty()) return QDir::homePath() + QStringLiteral("/.wine");
    return QDir::isAbsolutePath(prefix) ? QDir::cleanPath(prefix) : QString();
}

QString MapWinePath(const QString& prefix, const QString& windowsPath) {
    if (prefix.isEmpty() || windowsPath.size() < 2 || windowsPath[1] != QLatin1Char(':') ||
        windowsPath.contains(QChar(0)))
        return {};
    const QChar drive = windowsPath[0].toLower();
    if (drive < QLatin1Char('a') || drive > QLatin1Char('z')) return {};
    const QStringView rest = QStringView(windowsPath).mid(2);
    // "C:name" is relative to the drive's current folder, which a record cannot know.
    if (!rest.isEmpty() && rest[0] != QLatin1Char('\\') && rest[0] != QLatin1Char('/')) return {};

    const QString root =
        QFileInfo(prefix + QStringLiteral("/dosdevices/") + drive + QLatin1Char(':')).canonicalFilePath();
    if (root.isEmpty()) return {};

    QStringList parts;
    for (const QString& part :
         rest.toString().split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts << part;
    }
    QString path = root == QLatin1String("/") ? QString() : root;
    bool existing = true;
    for (const QString& part : parts) {
        std::optional<QString> entry =
            existing ? FolderEntry(path.isEmpty() ? QStringLiteral("/") : path, part) : std::nullopt;
        existing = entry.has_value();
        path += QLatin1Char('/') + entry.value_or(part);
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

InstallationRecords ReadWineRegistryRecords(const QByteArray& systemReg, RecordKey key,
                                            const QString& prefix) {
    if (!systemReg.startsWith("WINE REGISTRY Version 2")) return {};
    const QStringList prefixes = KeyPrefixes(key);
    InstallationRecords records;
    constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
    std::size_t current = kNoRecord;  // the record whose key the lines below belong to
    for (const QByteArray& rawLine : systemReg.split('\n')) {
        const QString line = QString::fromUtf8(rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine);
        if (line.startsWith(QLatin1Char('['))) {
            qsizetype pos = 1;
            const std::optional<QString> keyName = ReadEscaped(line, pos, QLatin1Char(']'));
            const std::optional<QString> name = keyName ? RecordName(*keyName, prefixes) : std::nullopt;
            current = kNoRecord;
            if (!name) continue;
            // Key names are not case-sensitive: a key met again (in the other view, say) is
            // the same record.
            auto same = std::find_if(records.begin(), records.end(), [&](const InstallationRecord& r) {
                return r.name.compare(*name, Qt::CaseInsensitive) == 0;
            });
            if (same == records.end())
                same = records.insert(records.end(), InstallationRecord{*name, {}, false});
            current = static_cast<std::size_t>(same - records.begin());
        } else if (current != kNoRecord && line.startsWith(QLatin1Char('"'))) {
            if (const std::optional<QString> value = PathValue(line)) {
                InstallationRecord& record = records[current];
                record.path = MapWinePath(prefix, *value);
                record.hasPath = !record.path.isEmpty();
            }
        }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const InstallationRecord& a, const InstallationRecord& b) {
                         return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                     });
    return records;
}

InstallationRecords ReadWinePrefixRecords(const QString& prefix, RecordKey key) {
    if (prefix.isEmpty()) return {};
    QFile file(prefix + QStringLiteral("/system.reg"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRegistryFileSize) return {};
    return ReadWineRegistryRecords(file.readAll(), key, prefix);
}
