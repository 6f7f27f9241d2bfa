// The layer's application registry: what RunApplication starts for an application GUID.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "DPlay.h"

namespace dplay {

struct RegisteredApplication {
    QString program;
    QStringList arguments;
    QString workingFolder;
    std::uint16_t port = 0;  // the session port the started program uses
};

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case: the key of an application's group.
QString GuidKey(const GUID& guid);
struct SessionConfig;
// The session settings from a given store (and the environment).
SessionConfig LoadSessionConfig(QSettings& store);
std::optional<RegisteredApplication> FindApplication(const GUID& application);
// The same from a given store (the layer's own settings store above).
std::optional<RegisteredApplication> FindApplication(QSettings& store, const GUID& application);

}  // namespace dplay
