#include "IgnoreList.h"

#include "ChatSettings.h"

namespace {
constexpr QLatin1StringView kEntry("ignore/players");
}

IgnoreList::IgnoreList() {
    for (const QString& name : PlayerSettingsStore().value(kEntry).toStringList())
        if (!name.isEmpty() && !Contains(name)) names_.append(name);
}

bool IgnoreList::Contains(const QString& name) const { return names_.contains(name, Qt::CaseInsensitive); }

bool IgnoreList::Add(const QString& name) {
    if (name.isEmpty() || Contains(name)) return false;
    names_.append(name);
    Store();
    return true;
}

bool IgnoreList::Remove(const QString& name) {
    const qsizetype before = names_.size();
    names_.removeIf([&](const QString& listed) { return listed.compare(name, Qt::CaseInsensitive) == 0; });
    if (names_.size() == before) return false;
    Store();
    return true;
}

void IgnoreList::Store() const {
    QSettings store = PlayerSettingsStore();
    store.setValue(kEntry, names_);
}
