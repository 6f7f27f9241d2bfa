#include "SocketPlatform.h"

#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dplay {
namespace {

// Of the datagram an error report quotes, this much is read (the transport's header and its
// first commands).
constexpr std::size_t kQuotedBytes = 512;

}  // namespace

SocketWaker::SocketWaker() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SocketWaker::~SocketWaker() {
    if (handle_ >= 0) ::close(handle_);
}

void SocketWaker::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(handle_, &one, sizeof one);
}

// Called in a spin while the network thread is busy: the descriptors' list is kept, and the
// eventfd read only when it was written.
bool SocketWaker::Wait(const std::vector<ENetSocket>& sockets, int timeoutMs) {
    fds_.assign(1, pollfd{handle_, POLLIN, 0});
    for (ENetSocket socket : sockets) fds_.push_back(pollfd{socket, POLLIN, 0});
    const bool ready = ::poll(fds_.data(), fds_.size(), timeoutMs) > 0;
    reporting_.clear();
    woken_ = false;
    if (!ready) return false;
    for (const pollfd& fd : fds_)
        if (fd.revents & POLLERR) reporting_.push_back(fd.fd);
    if (fds_.front().revents & POLLIN) {
        woken_ = true;
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t got = ::read(handle_, &drained, sizeof drained);
    }
    return true;
}

bool SocketWaker::HasErrorReports(ENetSocket socket) const {
    return std::find(reporting_.begin(), reporting_.end(), socket) != reporting_.end();
}

// Of more sockets than this (a host on every one of many addresses) the rest are left to the
// network thread.
bool SocketsReadable(const std::vector<ENetSocket>& sockets) {
    pollfd fds[8];
    const std::size_t count = std::min(sockets.size(), std::size(fds));
    for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
    if (count == 0 || ::poll(fds, count, 0) <= 0) return false;
    bool readable = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].revents & (POLLERR | POLLNVAL)) return false;
        readable |= (fds[i].revents & POLLIN) != 0;
    }
    return readable;
}

void EnableErrorReports(ENetSocket socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

bool NextErrorReport(ENetSocket socket, sockaddr_in* to, bool* portClosed,
                     std::vector<std::uint8_t>* quoted) {
    char control[256];
    quoted->resize(kQuotedBytes);
    iovec io{quoted->data(), quoted->size()};
    msghdr message{};
    message.msg_name = to;
    message.msg_namelen = sizeof *to;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (got < 0) return false;
    quoted->resize(static_cast<std::size_t>(got));
    *portClosed = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err report;
        std::memcpy(&report, CMSG_DATA(c), sizeof report);
        *portClosed |= report.ee_origin == SO_EE_ORIGIN_ICMP && report.ee_type == ICMP_DEST_UNREACH &&
                       report.ee_code == ICMP_PORT_UNREACH;
    }
    return true;
}

std::vector<std::uint32_t> LocalAddresses() {
    std::vector<std::uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0)
            continue;
        const std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (ip != 0 && std::find(found.begin(), found.end(), ip) == found.end()) found.push_back(ip);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace dplay
