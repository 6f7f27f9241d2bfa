// Costs of the receive pass, the dispatcher and the row models, on the protocol alone (no
// socket, a window that discards what it is given).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <algorithm>
#include <memory>

#include "LobbyClient.h"
#include "NullLobbyWindow.h"

namespace {

// Converts what it is given, as a real window would, and shows nothing.
struct DiscardingWindow : NullLobbyWindow {
    void AppendOutput(const QString& text) override { benchmark::DoNotOptimize(text.size()); }
};

QByteArray Frame(const QByteArray& keyword, const QByteArray& payload) {
    return "<" + keyword + ">" + payload + "</" + keyword + ">\r\n";
}

// Room rows or player names in a shuffled order, so rows land all over the list.
QByteArray ListPayload(int rows, const char* format, quint32 seed) {
    std::vector<int> numbers(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) numbers[static_cast<std::size_t>(i)] = i;
    std::shuffle(numbers.begin(), numbers.end(), QRandomGenerator(seed));
    QByteArray payload = "\r\n";
    for (int n : numbers) payload += QByteArray(format).replace("%", QByteArray::number(n)) + "\r\n";
    return payload;
}

void Feed(LobbyClient& client, const QByteArray& stream, qsizetype chunkSize) {
    for (qsizetype at = 0; at < stream.size(); at += chunkSize) {
        client.ReceiveChunk(stream.mid(at, chunkSize));
        client.RunReceivePass();
    }
}

// A 1 MiB payload in one read against the same bytes in reads of 4 KiB: the pass looks at each
// byte once, however the stream is cut.
void BM_RoomList1MiB(benchmark::State& state) {
    QByteArray payload = "\r\n";
    for (int n = 0; payload.size() < 1024 * 1024; ++n)
        payload += "Room " + QByteArray::number(n * 7919 % 100003) + " [1/8]\r\n";
    const QByteArray stream = Frame("ROOMLIST", payload);
    for (auto _ : state) {
        LobbyClient client;
        Feed(client, stream, state.range(0));
        benchmark::DoNotOptimize(client.roomList().rowCount());
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_RoomList1MiB)->Arg(2 * 1024 * 1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same with a keyword nobody handles: the framing alone.
void BM_Framing1MiB(benchmark::State& state) {
    QByteArray payload = "\r\n";
    while (payload.size() < 1024 * 1024) payload += "Room 12345 [1/8]\r\n";
    const QByteArray stream = Frame("UNHANDLED", payload);
    for (auto _ : state) {
        LobbyClient client;
        Feed(client, stream, state.range(0));
        benchmark::DoNotOptimize(client.pendingText().size());
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_Framing1MiB)->Arg(2 * 1024 * 1024)->Arg(4096)->Unit(benchmark::kMillisecond);

const QByteArray kRooms = ListPayload(10000, "Room % [2/8]", 1);
const QByteArray kPlayers = ListPayload(10000, "Player%", 2);

// 10 000 rooms and 10 000 players into empty lists (0), or into lists that already hold 10 000
// other rows each, interleaved with the new ones (1).
void BM_Lists10000New(benchmark::State& state) {
    const QByteArray otherRooms = ListPayload(10000, "Room %x [2/8]", 3);
    const QByteArray otherPlayers = ListPayload(10000, "Player%x", 4);
    for (auto _ : state) {
        state.PauseTiming();
        auto client = std::make_unique<LobbyClient>();
        if (state.range(0)) {
            client->DispatchCommand("ROOMLIST", otherRooms);
            client->DispatchCommand("PLAYERLIST", otherPlayers);
        }
        state.ResumeTiming();
        client->DispatchCommand("ROOMLIST", kRooms);
        client->DispatchCommand("PLAYERLIST", kPlayers);
        benchmark::DoNotOptimize(client->playerList().rowCount());
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Lists10000New)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same two messages again: every row is found, nothing changes.
void BM_Lists10000Again(benchmark::State& state) {
    LobbyClient client;
    client.DispatchCommand("ROOMLIST", kRooms);
    client.DispatchCommand("PLAYERLIST", kPlayers);
    for (auto _ : state) {
        client.DispatchCommand("ROOMLIST", kRooms);
        client.DispatchCommand("PLAYERLIST", kPlayers);
    }
    if (client.roomList().rowCount() != 10000 || client.playerList().rowCount() != 10000)
        state.SkipWithError("rows");
}
BENCHMARK(BM_Lists10000Again)->Unit(benchmark::kMillisecond);

// A stream of small messages of the kinds a busy lobby sends, read in 4 KiB chunks.
void BM_SmallMessages(benchmark::State& state) {
    LobbyClient client;
    DiscardingWindow window;
    client.SetMainWindow(&window);
    client.DispatchCommand("PLAYERLIST", ListPayload(200, "Player%", 5));
    QByteArray stream;
    for (int n = 0; stream.size() < 4 * 1024 * 1024; ++n) {
        const QByteArray player = "Player" + QByteArray::number(n % 200);
        stream += Frame("PLAYERLISTCHANGE", "\r\n" + player + (n % 3 ? "=INROOM\r\n" : "=INLOBBY\r\n"));
        stream += Frame("LOBBYCHAT", "\r\n<" + player + "> anyone for a game on `Ridge`?\r\n");
        stream +=
            Frame("ROOMINFO", "\r\nNAME=Ridge\r\nPLAYERS=" + QByteArray::number(n % 8) + "\r\nMAX=8\r\n");
        stream += Frame("KEEPALIVE", "\r\n");
    }
    for (auto _ : state) Feed(client, stream, 4096);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_SmallMessages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
