// A real relay server (Debian's turnserver) on loopback for one test suite, with a config file
// of its own on free ports, and the sockets and driving loop the tests use around a TurnClient.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TurnClient.h"

namespace corvelle::test {

using dplay::turn::Bytes;
using dplay::turn::DecodeMessage;
using dplay::turn::MessageBuilder;
using dplay::turn::MessageClass;
using dplay::turn::Method;
using dplay::turn::NewTransactionId;
using dplay::turn::TransportAddress;
using dplay::turn::TurnClient;
using dplay::turn::TurnSettings;

inline std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// One UDP socket on a loopback address of its own choosing.
class UdpSocket {
public:
    explicit UdpSocket(std::uint32_t ip = 0x7F000001, std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        address_ = TransportAddress::V4(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
    }
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    const TransportAddress& address() const { return address_; }

    void SendTo(const TransportAddress& to, const std::uint8_t* data, std::size_t size) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to.V4HostOrder());
        a.sin_port = htons(to.port);
        ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void SendTo(const TransportAddress& to, const Bytes& bytes) const {
        SendTo(to, bytes.data(), bytes.size());
    }

    // One datagram within the time, with its sender.
    std::optional<std::pair<TransportAddress, Bytes>> Receive(int timeoutMs) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        Bytes buffer(65536);
        sockaddr_in a{};
        socklen_t size = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&a), &size);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return std::make_pair(TransportAddress::V4(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)), buffer);
    }

private:
    int fd_ = -1;
    TransportAddress address_;
};

// A port no one has on 127.0.0.1 (for UDP and TCP) right now.
inline std::uint16_t FreePort() {
    UdpSocket probe;
    return probe.address().port;
}

class CoturnServer {
public:
    // A server for the tests: loopback peers allowed, credentials as `auth` says (lt-cred-mech
    // and users, or use-auth-secret and its secret).
    static std::string LabConfig(const std::string& auth) {
        return "realm=corvelle.test\nno-tcp\nno-tls\nno-dtls\nno-tcp-relay\nno-cli\nno-multicast-peers\n"
               "allow-loopback-peers\nno-rfc5780\nno-stun-backward-compatibility\nfingerprint\n"
               "simple-log\nlog-file=stdout\n" +
               auth + "\n";
    }

    // Runs turnserver on a config file with this text; where it listens and relays, its files
    // and `extra` arguments go on its command line.
    explicit CoturnServer(const std::string& config, const std::vector<std::string>& extra = {}) {
        folder_ = std::filesystem::temp_directory_path() / ("corvelle-coturn-" + std::to_string(::getpid()) +
                                                            "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
        port_ = FreePort();
        // A relay range of its own: 40 ports from a random base, away from the ephemeral ones.
        std::mt19937 random(std::random_device{}());
        minPort_ = static_cast<std::uint16_t>(20000 + (random() % 400) * 50);
        const std::filesystem::path file = folder_ / "turnserver.conf";
        std::ofstream(file) << config;
        std::vector<std::string> args = {"turnserver",
                                         "-c",
                                         file.string(),
                                         "--listening-ip=127.0.0.1",
                                         "--relay-ip=127.0.0.1",
                                         "--listening-port=" + std::to_string(port_),
                                         "--min-port=" + std::to_string(minPort_),
                                         "--max-port=" + std::to_string(maxPort()),
                                         "--pidfile=" + (folder_ / "turn.pid").string(),
                                         "--userdb=" + (folder_ / "turndb").string(),
                                         "--relay-threads=1",
                                         "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string log = (folder_ / "turn.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ready_ = WaitReady();
    }
    ~CoturnServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CoturnServer(const CoturnServer&) = delete;
    CoturnServer& operator=(const CoturnServer&) = delete;

    bool ready() const { return ready_; }
    TransportAddress address() const { return TransportAddress::V4(0x7F000001, port_); }
    std::uint16_t minPort() const { return minPort_; }
    std::uint16_t maxPort() const { return static_cast<std::uint16_t>(minPort_ + 39); }
    // Adds a long-term user to the server's user database, which it reads on every request.
    bool AddUser(const std::string& name, const std::string& password) const {
        const std::string command = "turnadmin -a -b '" + (folder_ / "turndb").string() + "' -u '" + name +
                                    "' -r corvelle.test -p '" + password + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::string Log() const {
        std::ifstream in(folder_ / "turn.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Up once it answers a Binding request.
    bool WaitReady() {
        UdpSocket probe;
        const std::uint64_t until = NowMs() + 10000;
        while (NowMs() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            probe.SendTo(address(), MessageBuilder(Method::Binding, MessageClass::Request, NewTransactionId())
                                        .Finish(std::nullopt, false));
            if (auto answer = probe.Receive(100)) {
                const auto message = DecodeMessage(answer->second.data(), answer->second.size());
                if (message && message->kind == MessageClass::Success) return true;
            }
        }
        return false;
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t minPort_ = 0;
    bool ready_ = false;
};

// The user name and password of the time-limited form: "<expiry>:<name>" and the base64 of its
// HMAC-SHA1 under the server's shared secret, as the operator's side hands them out.
inline std::pair<std::string, std::string> RestCredentials(const std::string& secret, long long expiry,
                                                           const std::string& name) {
    const std::string user = std::to_string(expiry) + ":" + name;
    unsigned char mac[20];
    unsigned int size = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &size);
    unsigned char text[64];
    const int n = EVP_EncodeBlock(text, mac, static_cast<int>(size));
    return {user, std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n))};
}

// A client on a socket of its own, driven in real time.
class DrivenClient {
public:
    DrivenClient(TransportAddress server, std::string user, std::string password,
                 std::uint32_t bindIp = 0x7F000001)
        : socket_(bindIp),
          client_(Settings(server, std::move(user), std::move(password)),
                  TurnClient::Events{[this](const Bytes& b) { socket_.SendTo(server_, b); },
                                     [this](const TransportAddress& peer, const std::uint8_t* d,
                                            std::size_t n) { received_.emplace_back(peer, Bytes(d, d + n)); },
                                     nullptr}),
          server_(server) {}

    TurnClient& client() { return client_; }
    std::vector<std::pair<TransportAddress, Bytes>>& received() { return received_; }
    // Shifts the client's clock, to bring its refreshes forward.
    void SkipAhead(std::uint64_t ms) { offsetMs_ += ms; }
    std::uint64_t Now() const { return NowMs() + offsetMs_; }

    // Runs until the condition holds or the time is up; whether it holds.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
        const std::uint64_t until = NowMs() + static_cast<std::uint64_t>(timeoutMs);
        while (!done()) {
            if (NowMs() >= until) return false;
            if (auto datagram = socket_.Receive(5)) {
                if (datagram->first == server_)
                    client_.Receive(datagram->second.data(), datagram->second.size(), Now());
            }
            client_.Poll(Now());
        }
        return true;
    }
    bool Allocate() {
        client_.Start(Now());
        return RunUntil([this] {
                   return client_.state() == TurnClient::State::Allocated ||
                          client_.state() == TurnClient::State::Failed;
               }) &&
               client_.state() == TurnClient::State::Allocated;
    }

private:
    static TurnSettings Settings(TransportAddress server, std::string user, std::string password) {
        TurnSettings s;
        s.server = server;
        s.user = std::move(user);
        s.password = std::move(password);
        s.firstWaitMs = 100;
        return s;
    }

    UdpSocket socket_;
    TurnClient client_;
    TransportAddress server_;
    std::vector<std::pair<TransportAddress, Bytes>> received_;
    std::uint64_t offsetMs_ = 0;
};

}  // namespace corvelle::test
