// Session layer figures on loopback, each peer on an address 127.0.7.N of its own:
// join time, the round trip of a 64-byte guaranteed message between two processes against raw
// ENet's polling the same way and sleeping (interleaved; back to back, and the first after an
// idle gap), the idle wake-ups and CPU per peer,
// the highest rate eight peers flooding each other can hold, and the time from a killed host to
// the new host's DPSYS_HOST.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <enet/enet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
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

// ---- the round trip and the idle cost, against raw ENet in two processes ----------------------
//
// Each pair is a host in this process and a guest in a child process, so that the figures are of
// two programs as players run them. Raw ENet is measured twice: polling the way the layer's
// network thread polls when busy (enet_host_service with a 0 time-out, both ends), and sleeping
// in enet_host_service until a datagram comes. Whatever cores this process may use (taskset),
// the children use the same ones.

constexpr int kRawTimeoutMs = 100;

// The echoes write the moment the message reached them (steady clock, shared by the processes)
// over its first bytes, so that a round trip splits into its way out and its way back.
void Stamp(std::uint8_t* data) {
    const std::int64_t now = Clock::now().time_since_epoch().count();
    std::memcpy(data, &now, sizeof now);
}

double MicrosecondsSinceStamp(Clock::time_point from, const std::uint8_t* data) {
    std::int64_t stamp = 0;
    std::memcpy(&stamp, data, sizeof stamp);
    return Microseconds(Clock::time_point(Clock::duration(stamp)) - from);
}

// One direction of the round trips of one kind: the sending call itself, and send to far end.
struct Halves {
    std::vector<double> call, out;
};

// How a raw ENet end waits for the next event: 0 polls without sleeping.
enet_uint32 RawWait(bool busy) { return busy ? 0 : kRawTimeoutMs; }

ENetAddress RawAddress(const char* ip, std::uint16_t port) {
    ENetAddress a{};
    enet_address_set_host(&a, ip);
    a.port = port;
    return a;
}

// The child's side of a raw pair: a host that echoes every reliable packet, for ever.
[[noreturn]] void RawEcho(const char* ip, std::uint16_t port, bool busy) {
    enet_initialize();
    const ENetAddress address = RawAddress(ip, port);
    ENetHost* host = enet_host_create(&address, 4, 2, 0, 0);
    if (!host) ::_exit(1);
    ENetEvent e;
    for (;;) {
        if (enet_host_service(host, &e, RawWait(busy)) <= 0) continue;
        if (e.type == ENET_EVENT_TYPE_CONNECT) enet_peer_ping_interval(e.peer, 100);
        if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
        if (e.packet->dataLength >= 8) Stamp(e.packet->data);
        enet_peer_send(e.peer, 0,
                       enet_packet_create(e.packet->data, e.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
        enet_packet_destroy(e.packet);
    }
}

pid_t Spawn(const std::function<void()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    return pid;
}

void Reap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// This process's end of a raw pair, the echo in a child process.
class RawEnetPair {
public:
    RawEnetPair(const char* serverIp, const char* clientIp, bool busy) : busy_(busy) {
        const std::uint16_t port = Port();
        child_ = Spawn([&] { RawEcho(serverIp, port, busy); });
        enet_initialize();
        const ENetAddress clientAddress = RawAddress(clientIp, 0);
        client_ = enet_host_create(&clientAddress, 4, 2, 0, 0);
        if (!client_) return;
        const ENetAddress serverAddress = RawAddress(serverIp, port);
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (!connected_ && Clock::now() < until) {
            peer_ = enet_host_connect(client_, &serverAddress, 2, 0);
            ENetEvent e;
            const auto attemptUntil = Clock::now() + std::chrono::milliseconds(300);
            while (Clock::now() < attemptUntil)
                if (enet_host_service(client_, &e, 10) > 0 && e.type == ENET_EVENT_TYPE_CONNECT) {
                    connected_ = true;
                    break;
                }
            if (!connected_) enet_peer_reset(peer_);
        }
        if (connected_) enet_peer_ping_interval(peer_, 100);
    }
    ~RawEnetPair() {
        Reap(child_);
        if (client_) enet_host_destroy(client_);
    }
    bool ok() const { return connected_; }
    pid_t child() const { return child_; }
    double RoundTrip(const std::vector<std::uint8_t>& message, Halves* halves = nullptr) {
        const auto sent = Clock::now();
        enet_peer_send(peer_, 0,
                       enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client_);
        if (halves) halves->call.push_back(Microseconds(Clock::now() - sent));
        ENetEvent e;
        for (;;) {
            if (enet_host_service(client_, &e, RawWait(busy_)) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                if (halves) halves->out.push_back(MicrosecondsSinceStamp(sent, e.packet->data));
                enet_packet_destroy(e.packet);
                return Microseconds(Clock::now() - sent);
            }
        }
    }
    // Keeps the link serviced (acknowledgements, pings) for a while without sending.
    void Idle(std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        ENetEvent e;
        while (Clock::now() < until)
            if (enet_host_service(client_, &e, kRawTimeoutMs) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(e.packet);
    }

private:
    bool busy_;
    pid_t child_ = -1;
    ENetHost* client_ = nullptr;
    ENetPeer* peer_ = nullptr;
    bool connected_ = false;
};

// Takes the next data message for the peer, as a room's receive thread would.
void ReceiveOne(Peer& p, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        DPID from = 0, to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        if (p.play->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) == DP_OK && from != 0) return;
        p.event.Wait(1000);
    }
}

// The child's side of a layer pair: joins the host and echoes every data message to its sender.
[[noreturn]] void LayerEcho(std::uint16_t port) {
    Peer guest;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!Join(guest, 3, 2, port, "guest")) {
        if (Clock::now() > until) ::_exit(1);
        guest.play->Release();
        guest.play = nullptr;
    }
    std::vector<std::uint8_t> in(256);
    for (;;) {
        DPID from = 0, to = 0;
        DWORD size = static_cast<DWORD>(in.size());
        if (guest.play->Receive(&from, &to, DPRECEIVE_ALL, in.data(), &size) == DP_OK) {
            if (from != 0 && size >= 8) Stamp(in.data());
            if (from != 0) guest.play->Send(guest.player, from, DPSEND_GUARANTEED, in.data(), size);
            continue;
        }
        guest.event.Wait(1000);
    }
}

// A layer pair: the host here (127.0.7.2), the guest joining from a child process (127.0.7.3).
// The child is forked before this process has any thread of the layer's.
struct LayerPair {
    std::uint16_t port = Port();
    pid_t child = Spawn([this] { LayerEcho(port); });
    Peer host;
    bool ok = Host(host, 2, port) && WaitSystem(host, DPSYS_CREATEPLAYERORGROUP, 6000);
    DPID guest = 0;
    ~LayerPair() { Reap(child); }
    bool FindGuest() {
        host.play->EnumPlayers(
            nullptr,
            [](DPID id, DWORD, const DPNAME*, DWORD, void* c) -> BOOL {
                auto* self = static_cast<LayerPair*>(c);
                if (id != self->host.player) self->guest = id;
                return 1;
            },
            this, 0);
        return guest != 0;
    }
    double RoundTrip(const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>& in,
                     Halves* halves = nullptr) {
        const auto sent = Clock::now();
        host.play->Send(host.player, guest, DPSEND_GUARANTEED, const_cast<std::uint8_t*>(message.data()),
                        static_cast<DWORD>(message.size()));
        if (halves) halves->call.push_back(Microseconds(Clock::now() - sent));
        ReceiveOne(host, in);
        if (halves) halves->out.push_back(MicrosecondsSinceStamp(sent, in.data()));
        return Microseconds(Clock::now() - sent);
    }
};

void Report(benchmark::State& state, const char* name, const std::vector<double>& samples) {
    state.counters[std::string(name) + "_p50_us"] = Percentile(samples, 0.5);
    state.counters[std::string(name) + "_p90_us"] = Percentile(samples, 0.9);
    state.counters[std::string(name) + "_p99_us"] = Percentile(samples, 0.99);
    state.counters[std::string(name) + "_max_us"] = Percentile(samples, 1.0);
}

// Where the layer's round trip goes beyond the reference's: the Send call (queued and sent from
// the caller's thread), the way out to the far reader holding the message (far network thread or
// reader's own look, queue, event, Receive) against the far ENet echo holding it, the rest the
// way back.
void ReportHalves(benchmark::State& state, const std::string& name, const Halves& ours,
                  const std::string& reference, const Halves& theirs) {
    state.counters[name + "_send_call_p50_us"] = Percentile(ours.call, 0.5);
    state.counters[reference + "_send_call_p50_us"] = Percentile(theirs.call, 0.5);
    state.counters[name + "_out_p50_us"] = Percentile(ours.out, 0.5);
    state.counters[reference + "_out_p50_us"] = Percentile(theirs.out, 0.5);
}

void ReportRatios(benchmark::State& state, const std::string& name, const std::vector<double>& ours,
                  const std::vector<double>& theirs) {
    state.counters["ratio_p50_" + name] = Percentile(ours, 0.5) / Percentile(theirs, 0.5);
    state.counters["ratio_p99_" + name] = Percentile(ours, 0.99) / Percentile(theirs, 0.99);
}

// A 64-byte guaranteed message there and back through the layer, against raw ENet polling the
// same way and raw ENet sleeping, in rotating rounds of one run so that all meet the same load.
// Only the pair being measured runs: the raw echoes are stopped between their rounds (a busy
// echo would take a core from the others). Steady back-to-back round trips: every round of every
// kind begins with the same kWarmUp round trips, not counted, so that neither a stopped echo
// nor the layer's threads asleep from the other rounds count here (the first round trip after
// a quiet spell is the next benchmark's).
void BM_RoundTripWarmVsRawEnet(benchmark::State& state) {
    LayerPair layer;
    if (!layer.ok || !layer.FindGuest()) return state.SkipWithError("session");
    RawEnetPair busy("127.0.7.4", "127.0.7.5", true);
    RawEnetPair sleeping("127.0.7.6", "127.0.7.7", false);
    if (!busy.ok() || !sleeping.ok()) return state.SkipWithError("enet");
    ::kill(busy.child(), SIGSTOP);
    ::kill(sleeping.child(), SIGSTOP);
    std::vector<double> ours, polling, sleeps;
    Halves oursHalves, pollingHalves;
    std::vector<std::uint8_t> message(64, 0x5A), in(256);
    constexpr int kRounds = 30, kPerRound = 200, kWarmUp = 10;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int slot = 0; slot < 3; ++slot) {
                switch ((round + slot) % 3) {
                    case 0:
                        for (int i = 0; i < kWarmUp; ++i) layer.RoundTrip(message, in);
                        for (int i = 0; i < kPerRound; ++i)
                            ours.push_back(layer.RoundTrip(message, in, &oursHalves));
                        break;
                    case 1:
                        ::kill(busy.child(), SIGCONT);
                        for (int i = 0; i < kWarmUp; ++i) busy.RoundTrip(message);
                        for (int i = 0; i < kPerRound; ++i)
                            polling.push_back(busy.RoundTrip(message, &pollingHalves));
                        ::kill(busy.child(), SIGSTOP);
                        break;
                    case 2:
                        ::kill(sleeping.child(), SIGCONT);
                        for (int i = 0; i < kWarmUp; ++i) sleeping.RoundTrip(message);
                        for (int i = 0; i < kPerRound; ++i) sleeps.push_back(sleeping.RoundTrip(message));
                        ::kill(sleeping.child(), SIGSTOP);
                        break;
                }
            }
        }
    }
    ::kill(busy.child(), SIGCONT);
    ::kill(sleeping.child(), SIGCONT);
    Report(state, "layer", ours);
    Report(state, "enet_polling", polling);
    Report(state, "enet_sleeping", sleeps);
    ReportHalves(state, "layer", oursHalves, "enet_polling", pollingHalves);
    ReportRatios(state, "vs_polling", ours, polling);
    state.counters["ratio_p50_vs_sleeping"] = Percentile(ours, 0.5) / Percentile(sleeps, 0.5);
}
BENCHMARK(BM_RoundTripWarmVsRawEnet)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first round trip after a quiet spell, as a player's first order after a pause: the layer
// against a raw ENet pair that sleeps in enet_host_service (100 ms time-outs, both ends), each
// after the same idle gap, alternating. Every gap is the same for both pairs: the layer's
// threads sleep as they do when idle, and this thread keeps the raw pair's link serviced,
// sleeping in enet_host_service as its echo does.
void BM_RoundTripAfterIdleGapVsRawEnet(benchmark::State& state) {
    LayerPair layer;
    if (!layer.ok || !layer.FindGuest()) return state.SkipWithError("session");
    RawEnetPair sleeping("127.0.7.6", "127.0.7.7", false);
    if (!sleeping.ok()) return state.SkipWithError("enet");
    constexpr int kSamples = 50;
    constexpr auto kGap = std::chrono::milliseconds(200);
    std::vector<double> ours, sleeps;
    Halves oursHalves, sleepsHalves;
    std::vector<std::uint8_t> message(64, 0x5A), in(256);
    for (auto _ : state) {
        for (int i = 0; i < 2 * kSamples; ++i) {
            sleeping.Idle(kGap);
            // ABBA, so that neither kind always follows the other.
            if ((i % 4 == 0 || i % 4 == 3))
                ours.push_back(layer.RoundTrip(message, in, &oursHalves));
            else
                sleeps.push_back(sleeping.RoundTrip(message, &sleepsHalves));
        }
    }
    Report(state, "layer_cold", ours);
    Report(state, "enet_sleeping_cold", sleeps);
    ReportHalves(state, "layer_cold", oursHalves, "enet_sleeping_cold", sleepsHalves);
    ReportRatios(state, "cold_vs_sleeping", ours, sleeps);
}
BENCHMARK(BM_RoundTripAfterIdleGapVsRawEnet)->Iterations(1)->Unit(benchmark::kMillisecond);

// What one process has done so far: its threads' voluntary context switches (each a sleep that
// ended in a wake-up), the preemptions beside them (other programs' load), and its CPU time.
struct ProcessCost {
    long wakeups = 0;
    long preemptions = 0;
    double cpuSeconds = 0;
};

ProcessCost CostOf(pid_t pid) {
    ProcessCost cost;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream status(tasks + "/" + entry->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    cost.wakeups += std::stol(line.substr(line.find(':') + 1));
                else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    cost.preemptions += std::stol(line.substr(line.find(':') + 1));
        }
        ::closedir(dir);
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    cost.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return cost;
}

// The idle cost of one pair, this process's end and the child's, summed over the rounds.
struct IdleCost {
    ProcessCost host, guest;
    void Add(const ProcessCost& hostBefore, pid_t child, const ProcessCost& guestBefore) {
        const ProcessCost h = CostOf(::getpid()), g = CostOf(child);
        host.wakeups += h.wakeups - hostBefore.wakeups;
        host.preemptions += h.preemptions - hostBefore.preemptions;
        host.cpuSeconds += h.cpuSeconds - hostBefore.cpuSeconds;
        guest.wakeups += g.wakeups - guestBefore.wakeups;
        guest.preemptions += g.preemptions - guestBefore.preemptions;
        guest.cpuSeconds += g.cpuSeconds - guestBefore.cpuSeconds;
    }
    void Report(benchmark::State& state, const std::string& name, double seconds) const {
        for (const auto& [end, cost] : {std::pair{"host", host}, std::pair{"guest", guest}}) {
            state.counters[name + "_wakeups_per_s_" + end] = static_cast<double>(cost.wakeups) / seconds;
            state.counters[name + "_preemptions_per_s_" + end] =
                static_cast<double>(cost.preemptions) / seconds;
            state.counters[name + "_cpu_pct_" + end] = 100 * cost.cpuSeconds / seconds;
        }
    }
};

// An idle session of two (each peer a process) against an idle raw ENet pair that sleeps in
// enet_host_service and keeps the same 100 ms keep-alive: wake-ups a second and CPU per peer,
// each pair counted for 3 s once quiet for a second, in alternating rounds. This process's main
// thread sleeps meanwhile (one wake-up a round).
void BM_IdleWakeupsPerPeer(benchmark::State& state) {
    constexpr int kRounds = 3;
    constexpr auto kSpan = std::chrono::seconds(3);
    const double seconds = kRounds * std::chrono::duration<double>(kSpan).count();
    IdleCost raw, ours;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            {
                RawEnetPair pair("127.0.7.6", "127.0.7.7", false);
                if (!pair.ok()) return state.SkipWithError("enet");
                pair.Idle(std::chrono::seconds(1));
                const ProcessCost host = CostOf(::getpid()), guest = CostOf(pair.child());
                pair.Idle(kSpan);
                raw.Add(host, pair.child(), guest);
            }
            LayerPair pair;
            if (!pair.ok) return state.SkipWithError("session");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const ProcessCost host = CostOf(::getpid()), guest = CostOf(pair.child);
            std::this_thread::sleep_for(kSpan);
            ours.Add(host, pair.child, guest);
        }
    }
    raw.Report(state, "enet", seconds);
    ours.Report(state, "layer", seconds);
}
BENCHMARK(BM_IdleWakeupsPerPeer)->Iterations(1)->Unit(benchmark::kMillisecond);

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
