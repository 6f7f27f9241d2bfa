// Md5FileFingerprint against `openssl md5` on the same 1 GiB file, in one run.
// Prints the throughput ratio (goal: at least 0.97) and this process's peak resident memory
// (goal: under 16 MiB beyond the file cache, which is not ours).
//
//   build/default/bench/fingerprint/bench_fingerprint [--file=PATH] [--size-mib=1024]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Md5Fingerprint.h"

namespace {

std::string g_file;
std::size_t g_sizeBytes = std::size_t{1024} * 1024 * 1024;
double g_oursSeconds = 0;
double g_opensslSeconds = 0;

void MakeFile() {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    for (std::size_t written = 0; written < g_sizeBytes; written += block.size()) {
        block[written % block.size()] ^= 1;  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

double Seconds(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Md5FileFingerprint(benchmark::State& state) {
    for (auto _ : state) {
        std::string fingerprint;
        const double seconds = Seconds([&] { fingerprint = Md5FileFingerprint(g_file); });
        if (fingerprint.size() != 32) state.SkipWithError("no fingerprint");
        state.SetIterationTime(seconds);
        g_oursSeconds = g_oursSeconds == 0 ? seconds : std::min(g_oursSeconds, seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeBytes));
}

void BM_OpensslMd5Command(benchmark::State& state) {
    const std::string command = "openssl md5 '" + g_file + "' > /dev/null";
    for (auto _ : state) {
        int status = 0;
        const double seconds = Seconds([&] { status = std::system(command.c_str()); });
        if (status != 0) state.SkipWithError("openssl md5 failed");
        state.SetIterationTime(seconds);
        g_opensslSeconds = g_opensslSeconds == 0 ? seconds : std::min(g_opensslSeconds, seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeBytes));
}

BENCHMARK(BM_OpensslMd5Command)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5FileFingerprint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--file=", 0) == 0)
            g_file = arg.substr(7);
        else if (arg.rfind("--size-mib=", 0) == 0)
            g_sizeBytes = std::stoull(arg.substr(11)) * 1024 * 1024;
        else
            rest.push_back(argv[i]);
    }
    const bool ownFile = g_file.empty();
    if (ownFile) {
        g_file =
            (std::filesystem::temp_directory_path() / ("fingerprint-bench-" + std::to_string(::getpid())))
                .string();
        MakeFile();
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ownFile) std::filesystem::remove(g_file);

    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "best of 3: ours %.3f s, openssl md5 %.3f s, throughput ratio ours/openssl = %.3f (goal >= 0.97)\n",
        g_oursSeconds, g_opensslSeconds, g_oursSeconds > 0 ? g_opensslSeconds / g_oursSeconds : 0.0);
    std::printf("peak resident memory of this process: %.1f MiB (goal < 16 MiB)\n", usage.ru_maxrss / 1024.0);
    return 0;
}
