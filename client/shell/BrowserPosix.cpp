#include <QFileInfo>
#include <QStandardPaths>

#include "OpenUrl.h"

namespace {
// $BROWSER is a colon-separated list of commands, each possibly with arguments ("%s" for the
// address); one whose program exists is enough.
bool BrowserVariableNamesProgram() {
    const QString browsers = qEnvironmentVariable("BROWSER");
    for (const QString& entry : browsers.split(u':', Qt::SkipEmptyParts)) {
        const QString program = entry.trimmed().section(u' ', 0, 0);
        if (program.isEmpty()) continue;
        if (program.contains(u'/')) {
            const QFileInfo file(program);
            if (file.isFile() && file.isExecutable()) return true;
        } else if (!QStandardPaths::findExecutable(program).isEmpty()) {
            return true;
        }
    }
    return false;
}
}  // namespace

bool BrowserAvailable() {
    return BrowserVariableNamesProgram() ||
           !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}
