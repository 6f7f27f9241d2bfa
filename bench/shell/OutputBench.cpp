// 100 000 chat lines through the lobby window's AppendOutput, the window shown and painting as
// lines arrive. Reports the cost per line of the first and of the last 10 000 lines (goal: the
// last at most 1.5 times the first) and the resident memory after 10 000, 50 000 and 100 000
// lines (goal: flat once the scrollback is full).
//
//   build/default/bench/shell/bench_shell_output
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "LobbyClient.h"
#include "LobbyDialog.h"
#include "ResidentMemory.h"

namespace {

constexpr int kLines = 100000;
constexpr int kWindow = 10000;

void BM_AppendOutput100k(benchmark::State& state) {
    for (auto _ : state) {
        LobbyClient client;
        LobbyDialog lobby(client);
        lobby.show();
        QCoreApplication::processEvents();

        double firstNs = 0, lastNs = 0;
        long rss10k = 0, rss50k = 0, rss100k = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kLines; ++i) {
            lobby.AppendOutput(
                QStringLiteral("<Player%1> a chat line like the others, number %2\r\n").arg(i % 37).arg(i));
            // Lines arrive from the event loop; the pane repaints between them.
            if (i % 100 == 99) QCoreApplication::processEvents();
            if (i == kWindow - 1) {
                firstNs = static_cast<double>(clock.nsecsElapsed());
                rss10k = ResidentKiB();
            }
            if (i == kLines / 2 - 1) rss50k = ResidentKiB();
            if (i == kLines - kWindow - 1) clock.restart();
        }
        lastNs = static_cast<double>(clock.nsecsElapsed());
        rss100k = ResidentKiB();

        state.counters["first10k_us_per_line"] = firstNs / kWindow / 1000.0;
        state.counters["last10k_us_per_line"] = lastNs / kWindow / 1000.0;
        state.counters["last_over_first"] = lastNs / firstNs;
        state.counters["rss_kib_10k"] = static_cast<double>(rss10k);
        state.counters["rss_kib_50k"] = static_cast<double>(rss50k);
        state.counters["rss_kib_100k"] = static_cast<double>(rss100k);
        state.counters["rss_100k_over_50k"] = static_cast<double>(rss100k) / static_cast<double>(rss50k);
    }
}
BENCHMARK(BM_AppendOutput100k)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
