#include "PeerAddress.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
// The address alone, v4-mapped IPv6 read as IPv4, for comparing two peers.
QByteArray PeerAddress(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return QByteArray(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            return QByteArray(reinterpret_cast<const char*>(&v6.sin6_addr) + 12, 4);
        return QByteArray(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
    }
    return QByteArray();
}

QByteArray TextAddress(const char* text) {
    sockaddr_storage peer{};
    if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(peer).sin_addr) == 1)
        peer.ss_family = AF_INET;
    else if (::inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr) == 1)
        peer.ss_family = AF_INET6;
    return PeerAddress(peer);
}
}  // namespace

bool IsPeerAt(curl_socket_t socket, const char* text) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    const QByteArray wanted = TextAddress(text);
    return !wanted.isEmpty() && PeerAddress(peer) == wanted;
}
