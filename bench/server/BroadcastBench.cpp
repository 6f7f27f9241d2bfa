// lobbyd under a full lobby: N clients on loopback (--clients=1000,2000,...), logged in, each
// chatting once a second for ten seconds. Reports the delivery time of each chat line to each
// other client (median, p99, worst), the share of lines delivered, and the server's resident
// memory (before, during and after the chat) and CPU. lobbyd runs as its own process
// (--lobbyd=PATH runs another build of it) with its per-address rules at their defaults: the
// clients come from many loopback addresses (127.0.x.y), a few of them per address, as
// players behind routers would. The clients are played by one epoll thread per thousand of
// them (two at least), whose busiest thread's CPU is reported, so that it shows whether
// lobbyd or the clients set the figure. Each count's p99 is also shown next to the 1 000 clients'
// of the same run and as a ratio to it (p99_reference_ms, p99_ratio).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChatSeconds = 10;
constexpr std::int64_t kBucketUs = 10;
constexpr std::size_t kBuckets = 200'000;  // up to 2 s, then the last bucket

// Clients per source address: within the default --max-per-address (32), and chatting once a
// second each, within the default --chat-rate that they share (20 lines a second).
constexpr int kClientsPerAddress = 16;

std::string g_lobbydPath = LOBBYD_PATH;
int g_clientsPerThread = 1000;

// The reference the larger counts are held against: the p99 at 1 000 clients earlier in the same
// run, with the same lobbyd options, on the same cores and the same machine's load.
constexpr int kReferenceClients = 1000;
std::map<std::pair<std::int64_t, std::int64_t>, double> g_referenceP99Ms;  // by flush delay, threads

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Since the benchmark's start, as the chat lines carry it.
const std::int64_t g_startNs = NowNs();
std::int64_t MicrosecondsNow() { return (NowNs() - g_startNs) / 1000; }

void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class LobbydProcess {
public:
    bool Start(int clients, int flushDelayMs, int writeThreads) {
        char pattern[] = "/tmp/lobbyd-bench-XXXXXX";
        const int logFd = ::mkstemp(pattern);
        if (logFd < 0) return false;
        logPath_ = pattern;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
        std::vector<std::string> arguments = {g_lobbydPath,
                                              "--listen",
                                              "127.0.0.1",
                                              "--port",
                                              "0",
                                              "--max-clients",
                                              std::to_string(clients + 10),
                                              "--flush-delay",
                                              std::to_string(flushDelayMs),
                                              "--write-threads",
                                              std::to_string(writeThreads)};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int result =
            ::posix_spawn(&pid_, g_lobbydPath.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(logFd);
        if (result != 0) return false;
        const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::ifstream log(logPath_);
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            std::smatch match;
            if (std::regex_search(text, match, listening))
                port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return port_ != 0;
    }

    ~LobbydProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!logPath_.empty()) std::remove(logPath_.c_str());
    }

    std::uint16_t port() const { return port_; }

    double RssMiB() const { return StatusValue("VmRSS:") / 1024.0; }
    double PeakRssMiB() const { return StatusValue("VmHWM:") / 1024.0; }

    // User and system CPU time of the server, in seconds.
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    long StatusValue(const char* key) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
        return -1;
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::string logPath_;
};

struct Client {
    int fd = -1;
    int index = 0;
    std::string pending;  // the start of a line that the next read completes
    bool loggedIn = false;
};

double ThreadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One thread's share of the clients: reads everything, notes each chat line's delivery time,
// and sends each of its clients' chat line at that client's moment of every second.
struct Worker {
    std::vector<Client> clients;
    std::vector<std::uint64_t> histogram = std::vector<std::uint64_t>(kBuckets, 0);
    std::uint64_t deliveries = 0;
    std::uint64_t sent = 0;
    std::int64_t chatStart = 0;    // ns
    std::int64_t chatStartUs = 0;  // the same, as the lines carry it
    std::int64_t chatEnd = 0;
    std::int64_t speakerSpacingNs = 1'000'000;
    int epoll = -1;
    double cpuSeconds = 0;  // this thread's, during the chat

    // A chat line is "`NAME> t" and its sending time in ten digits of microseconds, the only
    // line that starts with a backquote; before the chat only the login's "OK" matters.
    void Chat(const char* text, const char* newline, std::int64_t nowUs) {
        if (newline - text < 15 || std::memcmp(newline - 14, "> t", 3) != 0) return;
        std::int64_t sentAt = 0;
        for (const char* digit = newline - 11; digit < newline - 1; ++digit)
            sentAt = sentAt * 10 + (*digit - '0');
        if (sentAt < chatStartUs) return;
        const std::int64_t us = std::max<std::int64_t>(nowUs - sentAt, 0);
        ++histogram[std::min<std::size_t>(static_cast<std::size_t>(us / kBucketUs), kBuckets - 1)];
        ++deliveries;
    }

    // Complete lines, from `start` to just after `end`'s last newline.
    void Lines(Client& client, const char* start, const char* end, std::int64_t nowUs) {
        if (!client.loggedIn) {
            for (const char* line = start; line < end;) {
                const char* newline =
                    static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
                if (newline - line == 3 && std::memcmp(line, "OK\r", 3) == 0) client.loggedIn = true;
                line = newline + 1;
            }
            return;
        }
        // Skipping from backquote to backquote keeps the clients cheap next to the server.
        for (const char* at = start; at < end;) {
            const char* mark =
                static_cast<const char*>(std::memchr(at, '`', static_cast<std::size_t>(end - at)));
            if (!mark) return;
            const char* newline =
                static_cast<const char*>(std::memchr(mark, '\n', static_cast<std::size_t>(end - mark)));
            Chat(mark, newline, nowUs);
            at = newline + 1;
        }
    }

    // Reads the lines where they arrived; only a line cut by the end of a read is copied.
    void Consume(Client& client, const char* data, std::size_t size, std::int64_t nowUs) {
        const char* end = data + size;
        const char* start = data;
        if (!client.pending.empty()) {
            const char* newline = static_cast<const char*>(std::memchr(start, '\n', size));
            if (!newline) {
                client.pending.append(start, size);
                return;
            }
            client.pending.append(start, static_cast<std::size_t>(newline - start) + 1);
            Lines(client, client.pending.data(), client.pending.data() + client.pending.size(), nowUs);
            client.pending.clear();
            start = newline + 1;
        }
        const char* last =
            static_cast<const char*>(memrchr(start, '\n', static_cast<std::size_t>(end - start)));
        if (!last) {
            client.pending.assign(start, static_cast<std::size_t>(end - start));
            return;
        }
        Lines(client, start, last + 1, nowUs);
        client.pending.assign(last + 1, static_cast<std::size_t>(end - last - 1));
    }

    // Waits at most `timeoutNs`, to the nanosecond: a wait rounded down to whole milliseconds
    // would spin between speakers less than a millisecond apart.
    void Drain(std::int64_t timeoutNs) {
        epoll_event events[256];
        const timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000),
                               static_cast<long>(timeoutNs % 1'000'000'000)};
        const int ready = ::epoll_pwait2(epoll, events, 256, &timeout, nullptr);
        const std::int64_t nowUs = MicrosecondsNow();
        char buffer[65536];
        for (int i = 0; i < ready; ++i) {
            Client& client = clients[events[i].data.u32];
            // A short read took everything; the level-triggered poll reports the rest otherwise.
            for (;;) {
                const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                Consume(client, buffer, static_cast<std::size_t>(got), nowUs);
                if (static_cast<std::size_t>(got) < sizeof buffer) break;
            }
        }
    }

    void Run() {
        const double cpuBefore = ThreadCpuSeconds();
        // Client k of n speaks at k/n of each second, so the lines come evenly.
        std::size_t next = 0;
        int round = 0;
        while (NowNs() < chatEnd) {
            const Client& speaker = clients[next];
            const std::int64_t due = chatStart + round * 1'000'000'000LL + speaker.index * speakerSpacingNs;
            const std::int64_t now = NowNs();
            if (now >= due) {
                char line[32];
                std::snprintf(line, sizeof line, "CHAT t%010lld", static_cast<long long>(MicrosecondsNow()));
                const std::size_t length = std::strlen(line);
                if (::send(speaker.fd, line, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length)) ++sent;
                if (++next == clients.size()) {
                    next = 0;
                    ++round;
                }
                continue;
            }
            Drain(std::min<std::int64_t>(due - now, 5'000'000));
        }
        // The last lines still arrive.
        const std::int64_t settle = NowNs() + 1'000'000'000LL;
        while (NowNs() < settle) Drain(10'000'000);
        cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    }
};

double Percentile(const std::vector<std::uint64_t>& histogram, std::uint64_t total, double fraction) {
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < histogram.size(); ++i) {
        seen += histogram[i];
        if (seen > wanted) return static_cast<double>((i + 1) * kBucketUs) / 1000.0;
    }
    return static_cast<double>(histogram.size() * kBucketUs) / 1000.0;
}

// Client `index`'s own loopback address: 127.0.1.1 onwards, kClientsPerAddress clients each.
in_addr_t SourceAddressOf(int index) {
    const int address = index / kClientsPerAddress;
    return htonl((127u << 24) | static_cast<in_addr_t>((1 + address / 250) << 8) |
                 static_cast<in_addr_t>(1 + address % 250));
}

int ConnectTo(std::uint16_t port, int index) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is chosen at the connect, so each source address has the whole port range.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = SourceAddressOf(index);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Samples the server's resident memory while the chat runs.
class RssSampler {
public:
    explicit RssSampler(const LobbydProcess& lobbyd)
        : thread_([this, &lobbyd] {
              while (!stop_) {
                  const double rss = lobbyd.RssMiB();
                  if (first_ < 0) first_ = rss;
                  peak_ = std::max(peak_.load(), rss);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~RssSampler() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double first() const { return first_; }
    double peak() const { return peak_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> first_{-1};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

void BM_LobbyChatBroadcast(benchmark::State& state) {
    RaiseOpenFilesLimit();
    const int clients = static_cast<int>(state.range(0));
    LobbydProcess lobbyd;
    if (!lobbyd.Start(clients, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)))) {
        state.SkipWithError("lobbyd did not start");
        return;
    }
    // At least two: one thread alone at 1 000 clients is near its limit (a flush every 2 ms for
    // each of them), which would hold back the figure that the larger counts are held against.
    const int clientThreads = std::max(2, (clients + g_clientsPerThread - 1) / g_clientsPerThread);
    std::vector<Worker> workers(clientThreads);
    for (Worker& worker : workers) {
        worker.epoll = ::epoll_create1(0);
        worker.speakerSpacingNs = 1'000'000'000LL / clients;
    }
    for (int i = 0; i < clients; ++i) {
        Worker& worker = workers[i % clientThreads];
        Client client;
        client.index = i;
        client.fd = ConnectTo(lobbyd.port(), i);
        if (client.fd < 0) {
            state.SkipWithError("connect failed (open files limit?)");
            return;
        }
        const std::string login = "login:bench" + std::to_string(i) + ":\r\n";
        ::send(client.fd, login.data(), login.size(), MSG_NOSIGNAL);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(worker.clients.size());
        ::epoll_ctl(worker.epoll, EPOLL_CTL_ADD, client.fd, &event);
        worker.clients.push_back(std::move(client));
    }
    // Everyone logged in, and the arrival announcements have died down.
    const std::int64_t loginStart = NowNs();
    const std::int64_t loginDeadline = loginStart + 120'000'000'000LL;
    auto allIn = [&] {
        for (const Worker& worker : workers)
            for (const Client& client : worker.clients)
                if (!client.loggedIn) return false;
        return true;
    };
    while (!allIn() && NowNs() < loginDeadline)
        for (Worker& worker : workers) worker.Drain(1'000'000);
    if (!allIn()) {
        state.SkipWithError("not every client logged in");
        return;
    }
    state.counters["login_s"] = static_cast<double>(NowNs() - loginStart) / 1e9;
    const std::int64_t quiet = NowNs() + 1'000'000'000LL;
    while (NowNs() < quiet)
        for (Worker& worker : workers) worker.Drain(1'000'000);

    const double rssBefore = lobbyd.RssMiB();
    for (auto _ : state) {
        const std::int64_t start = NowNs() + 100'000'000LL;
        for (Worker& worker : workers) {
            worker.chatStart = start;
            worker.chatStartUs = (start - g_startNs) / 1000;
            worker.chatEnd = start + kChatSeconds * 1'000'000'000LL;
        }
        const double cpuBefore = lobbyd.CpuSeconds();
        const double ownCpuBefore = OwnCpuSeconds();
        RssSampler sampler(lobbyd);
        std::vector<std::thread> threads;
        for (Worker& worker : workers) threads.emplace_back([&worker] { worker.Run(); });
        for (std::thread& thread : threads) thread.join();
        sampler.Stop();
        state.counters["server_rss_chat_start_MiB"] = sampler.first();
        state.counters["server_rss_chat_peak_MiB"] = sampler.peak();
        const double seconds = static_cast<double>(NowNs() - start) / 1e9;
        state.counters["server_cpu_pct"] = 100.0 * (lobbyd.CpuSeconds() - cpuBefore) / seconds;
        state.counters["clients_cpu_pct"] = 100.0 * (OwnCpuSeconds() - ownCpuBefore) / seconds;
        // Near 100 %, a client thread itself holds the lines back and the figure is the clients'.
        double busiest = 0;
        for (const Worker& worker : workers) busiest = std::max(busiest, worker.cpuSeconds);
        state.counters["client_thread_max_cpu_pct"] = 100.0 * busiest / seconds;
        state.counters["client_threads"] = clientThreads;
    }

    std::vector<std::uint64_t> histogram(kBuckets, 0);
    std::uint64_t deliveries = 0;
    std::uint64_t sent = 0;
    for (const Worker& worker : workers) {
        for (std::size_t i = 0; i < kBuckets; ++i) histogram[i] += worker.histogram[i];
        deliveries += worker.deliveries;
        sent += worker.sent;
    }
    state.counters["chats"] = static_cast<double>(sent);
    state.counters["deliveries"] = static_cast<double>(deliveries);
    state.counters["delivered_pct"] =
        100.0 * static_cast<double>(deliveries) / static_cast<double>(sent * (clients - 1));
    state.counters["p50_ms"] = Percentile(histogram, deliveries, 0.50);
    const double p99 = Percentile(histogram, deliveries, 0.99);
    state.counters["p99_ms"] = p99;
    const std::pair<std::int64_t, std::int64_t> options{state.range(1), state.range(2)};
    if (clients == kReferenceClients) {
        g_referenceP99Ms[options] = p99;
    } else if (const auto reference = g_referenceP99Ms.find(options); reference != g_referenceP99Ms.end()) {
        state.counters["p99_reference_ms"] = reference->second;
        state.counters["p99_ratio"] = p99 / reference->second;
    }
    state.counters["max_ms"] = Percentile(histogram, deliveries, 1.0 - 1e-12);
    state.counters["server_rss_before_MiB"] = rssBefore;
    state.counters["server_rss_MiB"] = lobbyd.RssMiB();
    state.counters["server_peak_rss_MiB"] = lobbyd.PeakRssMiB();
    for (Worker& worker : workers) {
        for (Client& client : worker.clients) ::close(client.fd);
        ::close(worker.epoll);
    }
}

}  // namespace

// Own options, taken out before the library reads the rest:
//   --clients=N[,N...]  client counts (default 1000,2000,4000,8000)
//   --lobbyd=PATH       the server to run (default: this build's)
//   --clients-per-thread=N  clients played by one thread (default 1000)
//   --flush-delay=MS    lobbyd's --flush-delay (default 2)
//   --write-threads=N   lobbyd's --write-threads (default 4)
//   --variants          also lobbyd's --flush-delay and --write-threads variations at each count
int main(int argc, char** argv) {
    std::vector<long> counts = {1000, 2000, 4000, 8000};
    bool variants = false;
    long flushDelayMs = 2;
    long writeThreads = 4;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--clients=", 0) == 0) {
            counts.clear();
            std::stringstream list(argument.substr(10));
            for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stol(item));
        } else if (argument.rfind("--lobbyd=", 0) == 0) {
            g_lobbydPath = argument.substr(9);
        } else if (argument.rfind("--clients-per-thread=", 0) == 0) {
            g_clientsPerThread = std::max(1, std::stoi(argument.substr(21)));
        } else if (argument.rfind("--flush-delay=", 0) == 0) {
            flushDelayMs = std::stol(argument.substr(14));
        } else if (argument.rfind("--write-threads=", 0) == 0) {
            writeThreads = std::stol(argument.substr(16));
        } else if (argument == "--variants") {
            variants = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Arguments: clients, lobbyd's --flush-delay (how long a message may wait to share a write
    // with the next ones) and --write-threads (helpers that write a pass's output).
    auto* bench = benchmark::RegisterBenchmark("BM_LobbyChatBroadcast", BM_LobbyChatBroadcast)
                      ->ArgNames({"clients", "flush_delay_ms", "write_threads"})
                      ->Iterations(1)
                      ->Unit(benchmark::kSecond)
                      ->UseRealTime();
    for (long clients : counts) {
        if (variants) bench->Args({clients, flushDelayMs, 0})->Args({clients, 0, writeThreads});
        bench->Args({clients, flushDelayMs, writeThreads});
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
