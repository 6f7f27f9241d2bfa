#include "HostText.h"

#include "SocketPlatform.h"  // the system's address conversion

namespace dplay {
namespace {

bool ParsePort(const std::string& digits, std::uint16_t* port) {
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::optional<HostText> SplitHostText(const std::string& text, std::uint16_t defaultPort) {
    HostText split{std::string(), defaultPort};
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        split.host = text.substr(1, close - 1);
        if (close + 1 != text.size() &&
            (text[close + 1] != ':' || !ParsePort(text.substr(close + 2), &split.port)))
            return std::nullopt;
    } else if (const auto colon = text.rfind(':'); colon == std::string::npos || text.find(':') != colon) {
        split.host = text;
    } else {
        split.host = text.substr(0, colon);
        if (!ParsePort(text.substr(colon + 1), &split.port)) return std::nullopt;
    }
    if (split.host.empty()) return std::nullopt;
    return split;
}

HostLiteral ParseHostLiteral(const std::string& host, std::uint32_t* ip) {
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        *ip = ntohl(parsed.s_addr);
        return HostLiteral::IPv4;
    }
    in6_addr parsed6{};
    if (inet_pton(AF_INET6, host.c_str(), &parsed6) != 1) return HostLiteral::Name;
    if (!IN6_IS_ADDR_V4MAPPED(&parsed6)) return HostLiteral::OtherIPv6;
    *ip = 0;
    for (int i = 12; i < 16; ++i) *ip = *ip << 8 | parsed6.s6_addr[i];
    return HostLiteral::MappedIPv4;
}

}  // namespace dplay
