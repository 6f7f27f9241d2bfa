// Session layer figures on loopback, each peer on an address 127.0.7.N of its own:
// join time, the round trip of a 64-byte guaranteed message against raw ENet's (interleaved),
// the highest rate eight peers flooding each other can hold, and the time from a killed host to
// the new host's DPSYS_HOST.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "CompoundAddress.h"
#include "DPlay.h"
#include "DirectPlayObject.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr GUID kApplication{0x9E0A7000, 0xEC09, 0x11D1, {0x8C, 0x00, 0x00, 0x00, 0xC0, 0x87, 0xA6, 0xE9}};

std::uint16_t Port() {
    static std::uint16_t port = static_cast<std::uint16_t>(30000 + (::getpid() * 7919) % 20000);
    return port += 3;
}

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1,
                            static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

std::vector<std::uint8_t> Address(const std::string& host) {
    char inet[200] = {};
    std::strncpy(inet, host.c_str(), 199);
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&DPSPGUID_TCPIP)}, {DPAID_INet, 200, inet}};
    DWORD size = 0;
    dplay::BuildCompoundAddress(elements, 2, nullptr, &size);
    std::vector<std::uint8_t> address(size);
    dplay::BuildCompoundAddress(elements, 2, address.data(), &size);
    return address;
}

struct Peer {
    IDirectPlay3A* play = nullptr;
    DPID player = 0;
    AutoResetEvent event;
    ~Peer() {
        if (play) play->Release();
    }
};

dplay::SessionConfig Config(int n, std::uint16_t port) {
    dplay::SessionConfig c;
    c.bindAddress = "127.0.7." + std::to_string(n);
    c.port = port;
    return c;
}

bool AddPlayer(Peer& p, const char* name) {
    DPNAME n{sizeof(DPNAME), 0, const_cast<char*>(name), const_cast<char*>(name)};
    return p.play->CreatePlayer(&p.player, &n, &p.event, nullptr, 0, 0) == DP_OK;
}

bool Host(Peer& p, int n, std::uint16_t port) {
    p.play = dplay::CreateDirectPlay(Config(n, port));
    std::vector<std::uint8_t> address = Address("");
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;
    desc.guidApplication = kApplication;
    desc.lpszSessionNameA = const_cast<char*>("bench");
    return p.play->InitializeConnection(address.data(), 0) == DP_OK &&
           p.play->Open(&desc, DPOPEN_CREATE) == DP_OK && AddPlayer(p, "host");
}

DPSESSIONDESC2 Find(IDirectPlay3A* play) {
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    DPSESSIONDESC2 found{};
    play->EnumSessions(
        &desc, 0,
        [](const DPSESSIONDESC2* d, DWORD*, DWORD flags, void* context) -> BOOL {
            if (flags & DPESC_TIMEDOUT) return 0;
            *static_cast<DPSESSIONDESC2*>(context) = *d;
            return 1;
        },
        &found, 0);
    return found;
}

bool Join(Peer& p, int n, int hostAt, std::uint16_t port, const char* name) {
    p.play = dplay::CreateDirectPlay(Config(n, port));
    std::vector<std::uint8_t> address = Address("127.0.7." + std::to_string(hostAt));
    if (p.play->InitializeConnection(address.data(), 0) != DP_OK) return false;
    DPSESSIONDESC2 found = Find(p.play);
    return p.play->Open(&found, DPOPEN_JOIN) == DP_OK && AddPlayer(p, name);
}

// Waits for a system message of the given type; false after timeoutMs.
bool WaitSystem(Peer& p, DWORD type, int timeoutMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> buffer(256);
    while (Clock::now() < until) {
        DPID from = 0, to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        const HRESULT hr = p.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size);
        if (hr == DPERR_BUFFERTOOSMALL) {
            buffer.resize(size);
            continue;
        }
        if (hr == DPERR_NOMESSAGES) {
            p.event.Wait(5);
            continue;
        }
        DWORD t = 0;
        if (from == DPID_SYSMSG && size >= 4 && (std::memcpy(&t, buffer.data(), 4), t == type)) return true;
    }
    return false;
}

// First, while this process has no other threads: the host is a child process, killed.
void BM_HostKilledToNewHost(benchmark::State& state) {
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const std::uint16_t port = Port();
            int ready[2];
            if (::pipe(ready) != 0) return state.SkipWithError("pipe");
            const pid_t child = ::fork();
            if (child == 0) {
                Peer host;
                const char ok = Host(host, 2, port) ? 1 : 0;
                [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
                for (;;) ::pause();
            }
            char ok = 0;
            [[maybe_unused]] const ssize_t n = ::read(ready[0], &ok, 1);
            ::close(ready[0]);
            ::close(ready[1]);
            Peer a, b;
            if (!ok || !Join(a, 3, 2, port, "a") || !Join(b, 4, 2, port, "b")) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                return state.SkipWithError("session not formed");
            }
            WaitSystem(a, DPSYS_CREATEPLAYERORGROUP, 1000);
            const auto killed = Clock::now();
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            if (!WaitSystem(a, DPSYS_HOST, 6000)) return state.SkipWithError("no new host");
            seconds.push_back(std::chrono::duration<double>(Clock::now() - killed).count());
        }
    }
    state.counters["median_s"] = Percentile(seconds, 0.5);
    state.counters["max_s"] = *std::max_element(seconds.begin(), seconds.end());
}
BENCHMARK(BM_HostKilledToNewHost)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Join(benchmark::State& state) {
    const std::uint16_t port = Port();
    Peer host;
    if (!Host(host, 2, port)) return state.SkipWithError("host");
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            Peer guest;
            guest.play = dplay::CreateDirectPlay(Config(3 + i % 8, port));
            std::vector<std::uint8_t> address = Address("127.0.7.2");
            guest.play->InitializeConnection(address.data(), 0);
            DPSESSIONDESC2 found = Find(guest.play);
            const auto started = Clock::now();
            if (guest.play->Open(&found, DPOPEN_JOIN) != DP_OK || !AddPlayer(guest, "guest"))
                return state.SkipWithError("join");
            if (!WaitSystem(host, DPSYS_CREATEPLAYERORGROUP, 2000)) return state.SkipWithError("not seen");
            ms.push_back(Microseconds(Clock::now() - started) / 1000);
        }
    }
    state.counters["p50_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
}
BENCHMARK(BM_Join)->Iterations(1)->Unit(benchmark::kMillisecond);

// Raw ENet, the reference: one host echoing 64-byte reliable packets on its own thread.
class RawEnetPair {
public:
    explicit RawEnetPair(std::uint16_t port) {
        enet_initialize();
        ENetAddress serverAddress{};
        enet_address_set_host(&serverAddress, "127.0.7.4");
        serverAddress.port = port;
        server_ = enet_host_create(&serverAddress, 4, 2, 0, 0);
        ENetAddress clientAddress{};
        enet_address_set_host(&clientAddress, "127.0.7.5");
        client_ = enet_host_create(&clientAddress, 4, 2, 0, 0);
        if (!server_ || !client_) return;
        echo_ = std::thread([this] {
            ENetEvent e;
            while (!stop_) {
                if (enet_host_service(server_, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                    enet_peer_send(
                        e.peer, 0,
                        enet_packet_create(e.packet->data, e.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
                    enet_host_flush(server_);
                    enet_packet_destroy(e.packet);
                }
            }
        });
        peer_ = enet_host_connect(client_, &serverAddress, 2, 0);
        ENetEvent e;
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < until)
            if (enet_host_service(client_, &e, 10) > 0 && e.type == ENET_EVENT_TYPE_CONNECT) {
                connected_ = true;
                break;
            }
    }
    ~RawEnetPair() {
        stop_ = true;
        if (echo_.joinable()) echo_.join();
        if (client_) enet_host_destroy(client_);
        if (server_) enet_host_destroy(server_);
    }
    bool ok() const { return connected_; }
    double RoundTrip(const std::vector<std::uint8_t>& message) {
        const auto sent = Clock::now();
        enet_peer_send(peer_, 0,
                       enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client_);
        ENetEvent e;
        for (;;) {
            if (enet_host_service(client_, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(e.packet);
                return Microseconds(Clock::now() - sent);
            }
        }
    }

private:
    ENetHost* server_ = nullptr;
    ENetHost* client_ = nullptr;
    ENetPeer* peer_ = nullptr;
    std::atomic<bool> stop_{false};
    bool connected_ = false;
    std::thread echo_;
};

// Takes the next data message for the peer, as a room's receive thread would.
void ReceiveOne(Peer& p, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        DPID from = 0, to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        if (p.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) == DP_OK && from != 0) return;
        p.event.Wait(5);
    }
}

// A 64-byte guaranteed message there and back, against raw ENet's echo, in alternating rounds
// of one run, so that both meet the same machine load. The guest echoes on its own thread.
void BM_GuaranteedRoundTripVsRawEnet(benchmark::State& state) {
    const std::uint16_t port = Port();
    Peer host, guest;
    if (!Host(host, 2, port) || !Join(guest, 3, 2, port, "guest")) return state.SkipWithError("session");
    WaitSystem(host, DPSYS_CREATEPLAYERORGROUP, 1000);
    RawEnetPair raw(Port());
    if (!raw.ok()) return state.SkipWithError("enet");
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        std::vector<std::uint8_t> in(64);
        while (!stop) {
            DPID from = 0, to = 0;
            DWORD size = 64;
            if (guest.play->Receive(&from, &to, DPRECEIVE_ALL, in.data(), &size) == DP_OK) {
                if (from != 0)
                    guest.play->Send(guest.player, host.player, DPSEND_GUARANTEED, in.data(), size);
                continue;
            }
            guest.event.Wait(5);
        }
    });
    std::vector<double> ours, reference;
    std::vector<std::uint8_t> message(64, 0x5A), in(64);
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 250; ++i) {
                const auto sent = Clock::now();
                host.play->Send(host.player, guest.player, DPSEND_GUARANTEED, message.data(), 64);
                ReceiveOne(host, in);
                ours.push_back(Microseconds(Clock::now() - sent));
            }
            for (int i = 0; i < 250; ++i) reference.push_back(raw.RoundTrip(message));
        }
    }
    stop = true;
    echo.join();
    state.counters["ours_p50_us"] = Percentile(ours, 0.5);
    state.counters["ours_p99_us"] = Percentile(ours, 0.99);
    state.counters["enet_p50_us"] = Percentile(reference, 0.5);
    state.counters["enet_p99_us"] = Percentile(reference, 0.99);
    state.counters["ratio_p50"] = Percentile(ours, 0.5) / Percentile(reference, 0.5);
}
BENCHMARK(BM_GuaranteedRoundTripVsRawEnet)->Iterations(1)->Unit(benchmark::kMillisecond);

// Eight peers flooding each other with 32-byte guaranteed messages: the rate per peer doubles
// every step of 2 s; a step is held when every message has arrived, in order, within 0.5 s of
// its end. Reports the highest rate held and the deliveries per second it means.
void BM_EightPeersFloodHighestRate(benchmark::State& state) {
    constexpr int kPeers = 8;
    constexpr double kStepSeconds = 2;
    const std::uint16_t port = Port();
    Peer peers[kPeers];
    if (!Host(peers[0], 2, port)) return state.SkipWithError("host");
    for (int i = 1; i < kPeers; ++i)
        if (!Join(peers[i], 2 + i, 2, port, "peer")) return state.SkipWithError("join");
    for (Peer& p : peers) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        int players = 0;
        while (Clock::now() < until) {
            players = 0;
            p.play->EnumPlayers(
                nullptr,
                [](DPID, DWORD, const DPNAME*, DWORD, void* c) -> BOOL { return ++*static_cast<int*>(c), 1; },
                &players, 0);
            if (players == kPeers) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (players != kPeers) return state.SkipWithError("mesh incomplete");
    }
    int held = 0;
    for (auto _ : state) {
        std::uint32_t base = 0;
        for (int rate = 1000; rate <= 64000; rate *= 2) {
            const std::uint32_t count = static_cast<std::uint32_t>(rate * kStepSeconds);
            std::atomic<long> received{0}, disorder{0};
            std::atomic<bool> sending{true};
            const long expected = long{kPeers} * (kPeers - 1) * count;
            std::vector<std::thread> threads;
            for (Peer& p : peers) {
                threads.emplace_back([&, base] {
                    std::map<DPID, std::uint32_t> next;
                    std::vector<std::uint8_t> buffer(64);
                    auto drain = [&] {
                        for (;;) {
                            DPID from = 0, to = 0;
                            DWORD size = 64;
                            if (p.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) != DP_OK)
                                return;
                            if (from == 0) continue;
                            std::uint32_t seq = 0;
                            std::memcpy(&seq, buffer.data(), 4);
                            auto [it, fresh] = next.try_emplace(from, base);
                            if (seq != it->second) ++disorder;
                            it->second = seq + 1;
                            ++received;
                        }
                    };
                    while (sending) {
                        p.event.Wait(20);
                        drain();
                    }
                    const auto until = Clock::now() + std::chrono::milliseconds(500);
                    while (Clock::now() < until && received < expected) {
                        p.event.Wait(20);
                        drain();
                    }
                    drain();
                });
            }
            std::vector<std::thread> senders;
            for (Peer& p : peers) {
                senders.emplace_back([&p, rate, count, base] {
                    std::uint8_t message[32] = {};
                    const auto start = Clock::now();
                    for (std::uint32_t i = 0; i < count; ++i) {
                        std::this_thread::sleep_until(start +
                                                      std::chrono::nanoseconds(1000000000LL / rate) * i);
                        const std::uint32_t seq = base + i;
                        std::memcpy(message, &seq, 4);
                        p.play->Send(p.player, DPID_ALLPLAYERS, DPSEND_GUARANTEED, message, sizeof message);
                    }
                });
            }
            for (std::thread& t : senders) t.join();
            sending = false;
            for (std::thread& t : threads) t.join();
            // Whatever arrives late belongs to a failed step: drain it before the next.
            for (Peer& p : peers) {
                std::vector<std::uint8_t> buffer(64);
                for (int quiet = 0; quiet < 3;) {
                    DPID from = 0, to = 0;
                    DWORD size = 64;
                    if (p.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) != DP_OK) {
                        ++quiet;
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
            }
            base += count;
            if (received != expected || disorder != 0) break;
            held = rate;
        }
    }
    state.counters["held_rate_per_peer"] = held;
    state.counters["held_deliveries_per_s"] = static_cast<double>(held) * kPeers * (kPeers - 1);
}
BENCHMARK(BM_EightPeersFloodHighestRate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
