// A Wine prefix's system.reg is written by whatever ran in the prefix: whatever it holds,
// reading the game's records from it must end, and every path found must stay on a drive of
// the prefix.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "WineRegistry.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<QTemporaryDir> g_prefix;
QString g_driveC;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_prefix = std::make_unique<QTemporaryDir>();
    QDir().mkpath(g_prefix->filePath(QStringLiteral("dosdevices")));
    QDir().mkpath(g_prefix->filePath(QStringLiteral("drive_c/Program Files/Vantor")));
    QFile::link(QStringLiteral("../drive_c"), g_prefix->filePath(QStringLiteral("dosdevices/c:")));
    g_driveC = QFileInfo(g_prefix->filePath(QStringLiteral("drive_c"))).canonicalFilePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (RecordKey key : {RecordKey::Game, RecordKey::PublicBeta}) {
        for (const InstallationRecord& record : ReadWineRegistryRecords(text, key, g_prefix->path())) {
            Require(!record.name.isEmpty() && !record.name.contains(QLatin1Char('\\')));
            Require(record.hasPath == !record.path.isEmpty());
            if (record.hasPath) {
                Require(record.path == g_driveC || record.path.startsWith(g_driveC + QLatin1Char('/')));
                Require(!record.path.split(QLatin1Char('/')).contains(QStringLiteral("..")));
            }
        }
    }
    // The same bytes as one Path value.
    const QString mapped = MapWinePath(g_prefix->path(), QString::fromUtf8(text));
    Require(mapped.isEmpty() || mapped == g_driveC || mapped.startsWith(g_driveC + QLatin1Char('/')));
    return 0;
}
