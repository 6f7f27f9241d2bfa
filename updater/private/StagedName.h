// The name a staged file has while it has one: hidden, beside its destination, after it, with
// a random tail. Both systems' installation steps (InstallFiles.h) use it.
#pragma once

#include <QString>
#include <QStringList>

// A fresh such name for `destination`.
QString HiddenSibling(const QString& destination);

// The names in the destination's folder that have that form: what a killed run may have left.
QStringList StagedNamesBeside(const QString& destination);
