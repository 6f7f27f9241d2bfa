#include "SocketPlatform.h"

// After winsock2.h, which SocketPlatform.h includes.
#include <iphlpapi.h>
#include <mswsock.h>

#include <algorithm>
#include <vector>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace dplay {
namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;

}  // namespace

// Windows has no eventfd: a datagram socket on loopback that the waker sends a byte to wakes the
// wait like any other socket.
SocketWaker::SocketWaker() : handle_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    if (handle_ == INVALID_SOCKET) return;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(kLoopback);
    u_long nonBlocking = 1;
    int size = sizeof self;
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        ::connect(handle_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(handle_, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(handle_);
        handle_ = INVALID_SOCKET;
    }
}

SocketWaker::~SocketWaker() {
    if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
}

void SocketWaker::Wake() {
    const char one = 1;
    if (handle_ != INVALID_SOCKET) ::send(handle_, &one, 1, 0);
}

bool SocketWaker::Wait(const std::vector<ENetSocket>& sockets, int timeoutMs) {
    fds_.clear();
    if (handle_ != INVALID_SOCKET) fds_.push_back(WSAPOLLFD{handle_, POLLRDNORM, 0});
    for (ENetSocket socket : sockets) fds_.push_back(WSAPOLLFD{socket, POLLRDNORM, 0});
    const bool ready = fds_.empty() ? (::Sleep(static_cast<DWORD>(timeoutMs)), false)
                                    : ::WSAPoll(fds_.data(), static_cast<ULONG>(fds_.size()), timeoutMs) > 0;
    char drained[64];
    woken_ = ready && handle_ != INVALID_SOCKET && (fds_.front().revents & POLLRDNORM);
    if (woken_)
        while (::recv(handle_, drained, sizeof drained, 0) > 0) {
        }
    return ready;
}

// Error reports are not queued on Windows (see EnableErrorReports).
bool SocketWaker::HasErrorReports(ENetSocket) const { return false; }

bool SocketsReadable(const std::vector<ENetSocket>& sockets) {
    WSAPOLLFD fds[8];
    const std::size_t count = std::min(sockets.size(), std::size(fds));
    for (std::size_t i = 0; i < count; ++i) fds[i] = WSAPOLLFD{sockets[i], POLLRDNORM, 0};
    if (count == 0 || ::WSAPoll(fds, static_cast<ULONG>(count), 0) <= 0) return false;
    bool readable = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].revents & (POLLERR | POLLNVAL)) return false;
        readable |= (fds[i].revents & POLLRDNORM) != 0;
    }
    return readable;
}

// Windows reports an ICMP port-unreachable as WSAECONNRESET on the socket's next receive, without
// saying which destination it is about, and ENet's receive takes that error for "nothing more to
// read". It is switched off, so that one far end that has gone cannot hold up what the others
// send; a link whose far end has gone ends at the peer time-out instead.
void EnableErrorReports(ENetSocket socket) {
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

bool NextErrorReport(ENetSocket, sockaddr_in*, bool*, std::vector<std::uint8_t>*) { return false; }

std::vector<std::uint32_t> LocalAddresses() {
    std::vector<std::uint32_t> found;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == NO_ERROR) {
        for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
            if (a->OperStatus != IfOperStatusUp) continue;
            for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
                if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
                const std::uint32_t ip =
                    ntohl(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
                if (ip != 0 && std::find(found.begin(), found.end(), ip) == found.end()) found.push_back(ip);
            }
        }
    }
    // The loopback interface is not always among the adapters.
    if (std::find(found.begin(), found.end(), kLoopback) == found.end()) found.push_back(kLoopback);
    return found;
}

}  // namespace dplay
