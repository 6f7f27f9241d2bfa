// Windows: the far end through Winsock's own address parser.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "PeerAddress.h"

bool IsPeerAt(curl_socket_t socket, const char* text) {
    SOCKADDR_STORAGE peer{};
    int length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    IN_ADDR wanted4{};
    IN6_ADDR wanted6{};
    const bool isV4 = ::InetPtonA(AF_INET, text, &wanted4) == 1;
    if (!isV4 && ::InetPtonA(AF_INET6, text, &wanted6) != 1) return false;
    // An IPv4 address written as v4-mapped IPv6 is the same address, on either side.
    if (!isV4 && IN6_IS_ADDR_V4MAPPED(&wanted6)) std::memcpy(&wanted4, &wanted6.s6_addr[12], 4);
    const bool wantsV4 = isV4 || IN6_IS_ADDR_V4MAPPED(&wanted6);
    if (peer.ss_family == AF_INET)
        return wantsV4 && std::memcmp(&reinterpret_cast<const sockaddr_in&>(peer).sin_addr, &wanted4, 4) == 0;
    if (peer.ss_family != AF_INET6) return false;
    const IN6_ADDR& got = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&got)) return wantsV4 && std::memcmp(&got.s6_addr[12], &wanted4, 4) == 0;
    return !wantsV4 && std::memcmp(&got, &wanted6, sizeof got) == 0;
}
