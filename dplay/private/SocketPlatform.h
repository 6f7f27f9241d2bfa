// What the network thread needs of the operating system beyond ENet: waiting on the hosts'
// sockets with a wake-up from other threads, the network's error reports about datagrams sent
// (a port closed at the far end) and the machine's addresses.
// SocketPlatformPosix.cpp and SocketPlatformWindows.cpp implement it. Including it brings the
// system's socket interface (address conversion, name lookup) with it.
#pragma once

#include <enet/enet.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <vector>

namespace dplay {

// Interrupts the network thread's wait; Wake may be called from any thread.
class SocketWaker {
public:
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    void Wake();
    // Waits until one of `sockets` can be read, Wake was called or timeoutMs has passed (0: only
    // looks). Returns whether anything was ready.
    bool Wait(const std::vector<ENetSocket>& sockets, int timeoutMs);
    // Whether the last Wait found error reports queued on the socket.
    bool HasErrorReports(ENetSocket socket) const;
    // Whether the last Wait was ended by Wake.
    bool Woken() const { return woken_; }

private:
    std::vector<ENetSocket> reporting_;
    bool woken_ = false;
#if defined(_WIN32)
    std::vector<WSAPOLLFD> fds_;
#else
    std::vector<pollfd> fds_;
#endif
    // An eventfd on POSIX systems; on Windows a loopback datagram socket that is sent to itself.
    ENetSocket handle_;
};

// Whether a datagram waits on one of the sockets and none has error reports queued (those are
// the network thread's to take first). Does not wait.
bool SocketsReadable(const std::vector<ENetSocket>& sockets);

// Asks the socket to keep the network's error reports for NextErrorReport.
void EnableErrorReports(ENetSocket socket);

// Takes the next error report of the socket: to is the destination of the datagram it is about,
// portClosed whether the far machine said nothing listens there, quoted the start of that
// datagram's payload as the report quotes it. False when none is left.
bool NextErrorReport(ENetSocket socket, sockaddr_in* to, bool* portClosed, std::vector<std::uint8_t>* quoted);

// The IPv4 addresses (host order) of the interfaces that are up, loopback included.
std::vector<std::uint32_t> LocalAddresses();

}  // namespace dplay
