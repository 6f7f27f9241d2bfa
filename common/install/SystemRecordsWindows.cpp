#include <QMetaType>
#include <QVariant>
#include <algorithm>

#include "SystemRecords.h"

namespace {

QString KeyOf(RecordKey key) {
    return key == RecordKey::Game
               ? QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Vantor")
               : QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quellmark, Ltd.\\Vantor Public Beta");
}

// A "Path" of a string type (REG_SZ, or REG_EXPAND_SZ not expanded, as the game's own lookup
// reads it); other types count as no "Path".
void ReadView(const QString& key, QSettings::Format view, InstallationRecords& records) {
    QSettings store(key, view);
    for (const QString& name : store.childGroups()) {
        auto same = std::find_if(records.begin(), records.end(), [&](const InstallationRecord& r) {
            return r.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same == records.end()) same = records.insert(records.end(), InstallationRecord{name, {}, false});
        const QVariant path = store.value(name + QStringLiteral("/Path"));
        if (path.typeId() == QMetaType::QString) {
            same->path = path.toString();
            same->hasPath = true;
        }
    }
}

}  // namespace

// The game is a 32-bit program: on a 64-bit system its installer writes to the 32-bit view.
InstallationRecords SystemRecords(RecordKey key) {
    InstallationRecords records;
    ReadView(KeyOf(key), QSettings::Registry64Format, records);
    ReadView(KeyOf(key), QSettings::Registry32Format, records);
    std::stable_sort(records.begin(), records.end(),
                     [](const InstallationRecord& a, const InstallationRecord& b) {
                         return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                     });
    return records;
}

std::unique_ptr<QSettings> OpenIniSystemStore(const QString& organisation, const QString& application) {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::SystemScope, organisation,
                                       application);
}

// The native format here is the registry.
bool IsIniStore(const QSettings& store) { return store.format() == QSettings::IniFormat; }
