#include "RouterBetween.h"

namespace {

// RFC 1918, shared address space (RFC 6598) and link-local, or their IPv6 counterparts.
bool IsPrivate(const QHostAddress& address) {
    if (address.isLinkLocal() || address.isUniqueLocalUnicast()) return true;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4) return false;
    return (v4 & 0xFF000000u) == 0x0A000000u ||  // 10.0.0.0/8
           (v4 & 0xFFF00000u) == 0xAC100000u ||  // 172.16.0.0/12
           (v4 & 0xFFFF0000u) == 0xC0A80000u ||  // 192.168.0.0/16
           (v4 & 0xFFC00000u) == 0x64400000u;    // 100.64.0.0/10
}

}  // namespace

bool RouterStandsBetween(const QHostAddress& own, const QHostAddress& server,
                         const QList<QNetworkAddressEntry>& ownNetworks) {
    if (own.isNull() || server.isNull() || own.isLoopback() || server.isLoopback()) return false;
    if (!IsPrivate(own)) return false;
    if (!IsPrivate(server)) return true;
    for (const QNetworkAddressEntry& network : ownNetworks)
        if (network.prefixLength() > 0 && server.isInSubnet(network.ip(), network.prefixLength()))
            return false;
    return true;
}
