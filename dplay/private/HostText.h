// The INet text of a compound address: "host", "host:port", "[IPv6]", "[IPv6]:port" or a bare
// IPv6 literal (two colons or more, so it has no port). Parsing only: names are resolved by
// the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dplay {

struct HostText {
    std::string host;  // never empty
    std::uint16_t port = 0;
};

// The host and port (defaultPort when the text names none); nullopt for a malformed text or a
// port outside 1..65535.
std::optional<HostText> SplitHostText(const std::string& text, std::uint16_t defaultPort);

enum class HostLiteral { IPv4, MappedIPv4, OtherIPv6, Name };

// What the host is; *ip (host byte order) for the two IPv4 forms. The links run over IPv4, so an
// IPv6 literal is usable only when it names an IPv4 address.
HostLiteral ParseHostLiteral(const std::string& host, std::uint32_t* ip);

}  // namespace dplay
