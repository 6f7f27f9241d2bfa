// Start-up to the lobby window shown (its first paint), and resident memory at that moment and
// a third of a second later, of corvelle (its own main and libraries) against the smallest Qt 6
// dialog program built the same way, in one run, alternating. Goal: at most 1.3 times each. Both run on the
// platform of the environment (offscreen unless QT_QPA_PLATFORM says otherwise); corvelle finds a listening
// lobby server on loopback in its settings, so it connects and shows without asking.
//
//   build/default/bench/shell/bench_shell_startup
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Sample {
    double ms = 0;
    long rssKiB = 0;
    long settledKiB = 0;
};

Sample Launch(const QString& program, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    Sample sample;
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(20000)) out += process.readAllStandardOutput();
    sample.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    process.waitForFinished(5000);
    out += process.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("shown ")) sample.rssKiB = line.mid(6).toLong();
        if (line.startsWith("settled ")) sample.settledKiB = line.mid(8).toLong();
    }
    return sample;
}

double Fastest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_StartUpAgainstMinimalDialog(benchmark::State& state) {
    QTcpServer lobbyServer;  // the kernel completes connects; nothing needs to be said
    lobbyServer.listen(QHostAddress::LocalHost, 0);
    QTemporaryDir config;
    QDir(config.path()).mkpath("Quellmark");
    QFile settings(config.filePath("Quellmark/Corvelle.conf"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral("[connection]\nserver=127.0.0.1:%1\nuserid=Bench\n")
                       .arg(lobbyServer.serverPort())
                       .toUtf8());
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.path());
    if (!environment.contains("QT_QPA_PLATFORM"))
        environment.insert("QT_QPA_PLATFORM", environment.contains("DISPLAY") ? "xcb" : "offscreen");
    state.SetLabel(environment.value("QT_QPA_PLATFORM").toStdString());

    std::vector<double> lobbyMs, minimalMs, lobbyRss, minimalRss, lobbySettled, minimalSettled;
    for (auto _ : state) {
        const Sample minimal = Launch(QStringLiteral(MINIMAL_PROGRAM), environment);
        const Sample lobby = Launch(QStringLiteral(LOBBY_PROGRAM), environment);
        if (lobby.rssKiB == 0 || minimal.rssKiB == 0) {
            state.SkipWithError("a program did not report its window");
            break;
        }
        minimalMs.push_back(minimal.ms);
        lobbyMs.push_back(lobby.ms);
        minimalRss.push_back(static_cast<double>(minimal.rssKiB));
        lobbyRss.push_back(static_cast<double>(lobby.rssKiB));
        minimalSettled.push_back(static_cast<double>(minimal.settledKiB));
        lobbySettled.push_back(static_cast<double>(lobby.settledKiB));
    }
    state.counters["lobby_ms"] = Median(lobbyMs);
    state.counters["minimal_ms"] = Median(minimalMs);
    state.counters["time_ratio"] = Median(lobbyMs) / Median(minimalMs);
    // The fastest runs are the least disturbed by other work on the machine.
    state.counters["fastest_lobby_ms"] = Fastest(lobbyMs);
    state.counters["fastest_minimal_ms"] = Fastest(minimalMs);
    state.counters["fastest_time_ratio"] = Fastest(lobbyMs) / Fastest(minimalMs);
    state.counters["lobby_rss_kib"] = Median(lobbyRss);
    state.counters["minimal_rss_kib"] = Median(minimalRss);
    state.counters["rss_ratio"] = Median(lobbyRss) / Median(minimalRss);
    state.counters["settled_rss_ratio"] = Median(lobbySettled) / Median(minimalSettled);
}
BENCHMARK(BM_StartUpAgainstMinimalDialog)->Iterations(25)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
