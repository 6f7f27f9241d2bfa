// The layer's application registry: what RunApplication starts for an application GUID.
#pragma once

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
std::optional<RegisteredApplication> FindApplication(const GUID& application);

}  // namespace dplay
