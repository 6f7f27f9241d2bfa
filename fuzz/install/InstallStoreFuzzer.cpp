// The installation store is a file anyone with the rights may have edited: whatever it holds,
// reading its records must end, and both programs' rules must pick one of them or none.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "InstallationRecords.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<QTemporaryDir> g_folder;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = g_folder->filePath(QStringLiteral("Vantor.conf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QSettings store(path, QSettings::IniFormat);
    const InstallationRecords records = ReadInstallationRecords(store);
    for (const InstallationRecord& record : records) Require(record.hasPath || record.path.isEmpty());

    const QString directory = DiscoverGameDirectory(records, records);
    bool found = directory.isEmpty();
    for (const InstallationRecord& record : records)
        found = found || (record.hasPath && record.path == directory);
    Require(found);
    DiscoverGameFingerprint(records);
    return 0;
}
