#include "CommandLine.h"

#include <QDir>

namespace {

const QString kValueEnd = QStringLiteral(" -");
const QString kExcludeOption = QStringLiteral("-EXCLUDEMD5=");

QString CutValue(const QString& value) {
    const qsizetype end = value.indexOf(kValueEnd);
    return end < 0 ? value : value.left(end);
}

// The lobby client ends every option with a blank, and an exclusion taken out leaves one
// before the option that follows it; no value means anything by its outer blanks, while a
// fingerprint or a "NO" that kept one would never match. A value found stays non-null.
QString WithoutOuterBlanks(const QString& value) {
    if (value.isNull()) return value;
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && value.at(start) == QLatin1Char(' ')) ++start;
    while (end > start && value.at(end - 1) == QLatin1Char(' ')) --end;
    QString inner = value.mid(start, end - start);
    if (inner.isNull()) inner = QLatin1String("");
    return inner;
}

QString ReadValue(const QString& text, const QString& name) {
    return WithoutOuterBlanks(ReadOption(text, name));
}

// Takes every -EXCLUDEMD5= out of `working`, in order. When the option stands last its value has
// no " -" after it: only the name goes, the value stays behind as plain text and the loop ends,
// even if that text, or what it now joins, spells the name again.
QStringList TakeExclusions(QString& working) {
    QStringList values;
    qsizetype at;
    while ((at = working.indexOf(kExcludeOption)) >= 0) {
        const QString remainder = working.mid(at + kExcludeOption.size());
        values.append(WithoutOuterBlanks(CutValue(remainder)));
        const qsizetype next = remainder.indexOf(kValueEnd);
        working = working.left(at) + (next < 0 ? remainder : remainder.mid(next));
        if (next < 0) break;
    }
    return values;
}

}  // namespace

QString JoinArguments(const QStringList& arguments) {
    QString text = arguments.join(QLatin1Char(' '));
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char(' ')) ++start;
    return text.mid(start);
}

QString ReadOption(const QString& text, const QString& name) {
    const qsizetype at = text.indexOf(name);
    if (at < 0) return QString();
    QString value = CutValue(text.mid(at + name.size()));
    if (value.isNull()) value = QLatin1String("");
    return value;
}

UpdateSettings ReadCommandLine(const QString& commandLine) {
    UpdateSettings settings;
    QString working = commandLine;

    const QString md5 = ReadValue(working, QStringLiteral("-MD5="));
    settings.expectedFingerprint = md5;
    settings.excludedFingerprints = TakeExclusions(working);
    settings.onlyUpgradeFingerprint = ReadValue(working, QStringLiteral("-ONLYUPGRADEMD5="));
    ReadValue(working, QStringLiteral("-DESC="));
    const QString remoteDir = ReadValue(working, QStringLiteral("-REMOTEDIR="));
    settings.destinationTemplate = remoteDir.isNull() ? QStringLiteral("$CORVELLE") : remoteDir;
    ReadValue(working, QStringLiteral("-MANDATORY="));
    const QString url = ReadValue(working, QStringLiteral("-URL="));
    settings.sourceUrl = url;
    settings.fileLabel = ReadValue(working, QStringLiteral("-FILE="));
    const QString execute = ReadValue(working, QStringLiteral("-EXECUTE="));
    settings.executeOnReceive = !execute.isNull() && execute != QLatin1String("NO");
    settings.restartRequired = ReadValue(working, QStringLiteral("-RESTART=")) == QLatin1String("YES");
    settings.incomplete = md5.isNull() || url.isNull();
    return settings;
}

bool IsPresentFingerprint(const QString& fingerprint) { return fingerprint.size() >= 32; }

QString ExpandDestination(const QString& destinationTemplate, const QString& currentDirectory,
                          const std::function<QString()>& gameDirectory, QString* folder) {
    if (folder) folder->clear();
    auto joined = [&](const QString& directory, const QString& macro) {
        if (directory.isEmpty()) return QString();
        if (folder) *folder = directory;
        QString rest = destinationTemplate.mid(macro.size() + 1);
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The lobby client ends every option with a blank, which the server's own platform drops
        // from file names; here it would name another file.
        while (rest.endsWith(QLatin1Char(' '))) rest.chop(1);
        return directory + QLatin1Char('/') + rest;
    };
    const QString vantor = QStringLiteral("$VANTOR");
    if (destinationTemplate.contains(vantor)) return joined(gameDirectory(), vantor);
    if (destinationTemplate.contains(QLatin1String("$WINDOWS")) ||
        destinationTemplate.contains(QLatin1String("$WINSYS")))
        return QString();
    for (const QString& macro : {QStringLiteral("$TEMP"), QStringLiteral("$CORVELLE")})
        if (destinationTemplate.contains(macro)) return joined(currentDirectory, macro);
    return QString();
}

bool StaysInFolder(const QString& path, const QString& folder) {
    const QString cleanPath = QDir::cleanPath(path);
    QString cleanFolder = QDir::cleanPath(folder);
    if (!cleanFolder.endsWith(QLatin1Char('/'))) cleanFolder += QLatin1Char('/');
    return cleanPath == QDir::cleanPath(folder) || cleanPath.startsWith(cleanFolder);
}

bool IsUpdateNeeded(const UpdateSettings& settings, const QString& installedFingerprint) {
    if (IsPresentFingerprint(installedFingerprint)) {
        if (installedFingerprint == settings.expectedFingerprint) return false;
        if (settings.excludedFingerprints.contains(installedFingerprint)) return false;
    }
    if (IsPresentFingerprint(settings.onlyUpgradeFingerprint) &&
        installedFingerprint != settings.onlyUpgradeFingerprint)
        return false;
    return true;
}
