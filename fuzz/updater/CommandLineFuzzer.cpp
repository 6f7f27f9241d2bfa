// fetchwell's command line comes from the lobby server: whatever it holds, reading it and
// expanding its destination must end, and must keep the reader's promises.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "CommandLine.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const UpdateSettings settings = ReadCommandLine(text);

    const QString valueEnd = QStringLiteral(" -");
    for (const QString& value : {settings.expectedFingerprint, settings.onlyUpgradeFingerprint,
                                 settings.destinationTemplate, settings.sourceUrl, settings.fileLabel})
        Require(!value.contains(valueEnd) && !value.startsWith(QLatin1Char(' ')) &&
                !value.endsWith(QLatin1Char(' ')));
    for (const QString& value : settings.excludedFingerprints)
        Require(!value.contains(valueEnd) && !value.startsWith(QLatin1Char(' ')) &&
                !value.endsWith(QLatin1Char(' ')));
    Require(settings.excludedFingerprints.size() <= text.count(QStringLiteral("-EXCLUDEMD5=")));
    Require(settings.expectedFingerprint.isNull() == !text.contains(QStringLiteral("-MD5=")));
    // -MD5= is read before the exclusions shorten the text; a later name may be spelt anew
    // where a trailing exclusion's name was taken out, so only this one is certain.
    if (!text.contains(QStringLiteral("-MD5="))) Require(settings.incomplete);

    const QString currentDirectory = QStringLiteral("/home/player");
    const QString gameDirectory = QStringLiteral("/opt/vantor");
    for (const QString& destinationTemplate : {settings.destinationTemplate, text}) {
        const QString path =
            ExpandDestination(destinationTemplate, currentDirectory, [&] { return gameDirectory; });
        Require(path.isEmpty() || path.startsWith(currentDirectory + QLatin1Char('/')) ||
                path.startsWith(gameDirectory + QLatin1Char('/')));
        Require(!path.contains(QLatin1Char('\\')));
    }

    // Typed in a shell as separate words, the same text reads the same.
    QString trimmed = text;
    while (trimmed.startsWith(QLatin1Char(' '))) trimmed.remove(0, 1);
    Require(JoinArguments(text.split(QLatin1Char(' '))) == trimmed);

    IsUpdateNeeded(settings, settings.excludedFingerprints.value(0));
    return 0;
}
