#pragma once

#include <QString>

namespace corvelle::test {

// The "server" setting for a host and port: "host:port", "[v6]:port" for an IPv6 address.
inline QString CompoundAddress(const QString& host, quint16 port) {
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

// A port on 127.0.0.1 where nothing listens (it refuses connections).
quint16 RefusingPort();

}  // namespace corvelle::test
