// fetchwell's two bulk steps against the standard tools, on the same 1 GiB file in one run:
// the FTP download against `curl` from the same loopback server (goal: at least 0.9 of curl's
// throughput), and the backup copy against `cp` (goal: at least 0.9 of cp's).
//
//   build/default/bench/updater/bench_updater [--size-mib=1024]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FtpDownload.h"
#include "InstallFiles.h"

namespace {

QString g_folder;
QString g_bigFile;
QString g_url;
std::size_t g_sizeBytes = std::size_t{1024} * 1024 * 1024;
double g_fetchwell = 0, g_curl = 0, g_commit = 0, g_backup = 0, g_cp = 0;

void MakeFile(const QString& path) {
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    for (std::size_t written = 0; written < g_sizeBytes; written += block.size()) {
        block[written % block.size()] ^= 1;
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

double Seconds(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void KeepBest(double& best, double seconds) { best = best == 0 ? seconds : std::min(best, seconds); }

bool RunTool(const QString& program, const QStringList& arguments) {
    return QProcess::execute(program, arguments) == 0;
}

void BM_CurlDownload(benchmark::State& state) {
    const QString out = g_folder + "/curl.out";
    for (auto _ : state) {
        bool ok = false;
        const double s = Seconds([&] { ok = RunTool("curl", {"-s", "--ftp-port", "-", "-o", out, g_url}); });
        if (!ok || QFileInfo(out).size() != static_cast<qint64>(g_sizeBytes))
            state.SkipWithError("curl failed");
        state.SetIterationTime(s);
        KeepBest(g_curl, s);
        QFile::remove(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeBytes));
}

// The transfer into the unnamed file beside the destination, as the update worker does it;
// the commit (fsync and rename) is timed on its own.
void BM_FetchwellDownload(benchmark::State& state) {
    const QString destination = g_folder + "/fetchwell.out";
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        StagedFile staged;
        FtpDownload download(cancel);
        DownloadResult result = DownloadResult::SourceUnavailable;
        if (!staged.Create(destination)) state.SkipWithError("no staged file");
        const double s = Seconds([&] { result = download.Fetch(g_url, staged.fd(), {}); });
        if (result != DownloadResult::Done ||
            download.bytesReceived() != static_cast<std::int64_t>(g_sizeBytes))
            state.SkipWithError("download failed");
        state.SetIterationTime(s);
        KeepBest(g_fetchwell, s);
        KeepBest(g_commit, Seconds([&] { staged.Commit(); }));
        QFile::remove(destination);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeBytes));
}

void BM_CpCopy(benchmark::State& state) {
    const QString out = g_folder + "/cp.out";
    for (auto _ : state) {
        bool ok = false;
        const double s = Seconds([&] { ok = RunTool("cp", {g_bigFile, out}); });
        if (!ok) state.SkipWithError("cp failed");
        state.SetIterationTime(s);
        KeepBest(g_cp, s);
        QFile::remove(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeBytes));
}

void BM_BackupCopy(benchmark::State& state) {
    const QString out = g_folder + "/fwl.tmp";
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        bool ok = false;
        const double s = Seconds([&] { ok = MakeBackup(g_bigFile, out, cancel); });
        if (!ok) state.SkipWithError("backup failed");
        state.SetIterationTime(s);
        KeepBest(g_backup, s);
        QFile::remove(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_sizeBytes));
}

BENCHMARK(BM_CurlDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchwellDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--size-mib=", 0) == 0)
            g_sizeBytes = std::stoull(arg.substr(11)) * 1024 * 1024;
        else
            rest.push_back(argv[i]);
    }
    QTemporaryDir folder(QDir::tempPath() + "/updater-bench-XXXXXX");
    if (!folder.isValid()) return 1;
    g_folder = folder.path();
    QDir().mkpath(g_folder + "/ftp");
    g_bigFile = g_folder + "/ftp/big.bin";
    MakeFile(g_bigFile);

    // The tests' own pyftpdlib server: anonymous, on 127.0.0.1 and a free port.
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start("/usr/bin/python3", {QStringLiteral(FTP_SERVER_SCRIPT), g_folder + "/ftp"});
    while (server.waitForStarted(5000) && !server.canReadLine())
        if (!server.waitForReadyRead(10000)) break;
    const int port = server.readLine().trimmed().toInt();
    if (port <= 0) return 1;
    g_url = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(port);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.kill();
    server.waitForFinished();

    const double mib = static_cast<double>(g_sizeBytes) / (1024.0 * 1024.0);
    std::printf("best of 3 on %.0f MiB:\n", mib);
    std::printf(
        "  download: fetchwell %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), ratio %.3f (goal >= 0.9)\n",
        g_fetchwell, mib / g_fetchwell, g_curl, mib / g_curl, g_fetchwell > 0 ? g_curl / g_fetchwell : 0.0);
    std::printf("  commit of the downloaded file (fsync + rename): %.3f s\n", g_commit);
    std::printf("  backup copy: fetchwell %.3f s, cp %.3f s, ratio %.3f (goal >= 0.9)\n", g_backup, g_cp,
                g_backup > 0 ? g_cp / g_backup : 0.0);
    return 0;
}
