// A relay client as a program, for the network lab: allocates on the server, permits one peer
// address, and sends back through the relay every datagram a peer sends to the relayed address,
// until the time is up. One line per step on standard output:
//   allocated RELAYED MAPPED | refused CODE | heard PEER | permission refused CODE | echoed N
//
//   turn_probe SERVER_IP:PORT USER PASSWORD PEER_IP SECONDS [REFUSED_PEER_IP]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CoturnServer.h"

namespace {

using namespace dplay::turn;
using namespace corvelle::test;

std::optional<std::uint32_t> Ip(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it happens, also into a pipe
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: turn_probe SERVER_IP:PORT USER PASSWORD PEER_IP SECONDS [REFUSED_PEER_IP]\n");
        return 2;
    }
    const std::string server = argv[1];
    const std::size_t colon = server.rfind(':');
    const auto serverIp = Ip(server.substr(0, colon));
    const auto peerIp = Ip(argv[4]);
    const auto refusedIp = argc > 6 ? Ip(argv[6]) : std::optional<std::uint32_t>(0);
    if (colon == std::string::npos || !serverIp || !peerIp || !refusedIp) return 2;
    const auto port = static_cast<std::uint16_t>(std::atoi(server.c_str() + colon + 1));
    DrivenClient driven(TransportAddress::V4(*serverIp, port), argv[2], argv[3], 0);
    TurnClient& client = driven.client();
    if (!driven.Allocate()) {
        std::printf("refused %d\n", client.lastError() ? client.lastError()->code : 0);
        return 1;
    }
    std::printf("allocated %s %s\n", client.relayedAddress()->ToString().c_str(),
                client.mappedAddress() ? client.mappedAddress()->ToString().c_str() : "-");
    if (*refusedIp != 0) {
        client.Permit(TransportAddress::V4(*refusedIp, 0), driven.Now());
        driven.RunUntil([&] { return client.lastError().has_value(); });
        std::printf("permission refused %d\n", client.lastError() ? client.lastError()->code : 0);
    }
    client.Permit(TransportAddress::V4(*peerIp, 0), driven.Now());
    std::optional<TransportAddress> heard;
    std::size_t echoed = 0;
    driven.RunUntil(
        [&] {
            for (auto& [peer, data] : driven.received()) {
                if (!heard) {
                    heard = peer;
                    std::printf("heard %s\n", peer.ToString().c_str());
                    client.Bind(peer, driven.Now());
                }
                if (client.SendToPeer(peer, data.data(), data.size())) ++echoed;
            }
            driven.received().clear();
            return false;
        },
        std::atoi(argv[5]) * 1000);
    std::printf("echoed %zu\n", echoed);
    client.Release();
    return 0;
}
