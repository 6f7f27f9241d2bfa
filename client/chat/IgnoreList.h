#pragma once

#include <QString>
#include <QStringList>

// The players whose chat lines and room joins this player does not want to see. Names match in
// any letter case. Kept in the per-user settings (section "ignore", entry "players"), written at
// every change; nothing of it is ever sent.
class IgnoreList {
public:
    // Reads the stored list.
    IgnoreList();

    bool Contains(const QString& name) const;
    // False when the name is empty or already listed (Add) or not listed (Remove).
    bool Add(const QString& name);
    bool Remove(const QString& name);
    const QStringList& names() const { return names_; }

private:
    void Store() const;

    QStringList names_;
};
