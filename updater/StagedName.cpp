#include "StagedName.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {
const QString kStagedInfix = QStringLiteral(".fetchwell-");
}  // namespace

QString HiddenSibling(const QString& destination) {
    const QFileInfo info(destination);
    return info.path() + QStringLiteral("/.") + info.fileName() + kStagedInfix +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

QStringList StagedNamesBeside(const QString& destination) {
    const QFileInfo info(destination);
    const QRegularExpression staged(
        QStringLiteral("^\\.%1%2[0-9a-z]{1,13}$")
            .arg(QRegularExpression::escape(info.fileName()), QRegularExpression::escape(kStagedInfix)));
    QStringList found;
    const QStringList names =
        QDir(info.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (staged.match(name).hasMatch()) found << info.path() + QLatin1Char('/') + name;
    return found;
}
