#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>

// Whether a router (one that translates addresses) may stand between a room's host and the lobby
// server, judged from the lobby connection's two ends: `own` is the host's address on it,
// `server` the server's, `ownNetworks` the networks this machine's interfaces are on. Loopback
// on either end, or a host with a public address: no. A private host address and a public
// server: yes. Both private: yes unless the server is on one of this machine's own networks.
bool RouterStandsBetween(const QHostAddress& own, const QHostAddress& server,
                         const QList<QNetworkAddressEntry>& ownNetworks);
