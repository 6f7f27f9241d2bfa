#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace corvelle::test {

// The "server" setting for a host and port: "host:port", "[v6]:port" for an IPv6 address.
inline QString ServerSetting(const QString& host, quint16 port) {
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

// A port on 127.0.0.1 where nothing listens (it refuses connections).
quint16 RefusingPort();

// The session layer's compound address of a host over TCP/IP: the service-provider element
// and the host's text (at most 199 characters) in a 200-byte INet element, as a room's join
// and its launch settings carry it.
std::vector<std::uint8_t> CompoundAddress(const std::string& host);

}  // namespace corvelle::test
