// Arbitrary bytes in arbitrary chunks through the receive pass and DispatchCommand of a real
// LobbyClient with its row models. The messages cut out must be exactly those of the plain
// rescanning pass below, the pending text the same, and the lists always sorted.
#include <QByteArray>
#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "LobbyClient.h"
#include "NullLobbyWindow.h"

namespace {

using Message = std::pair<QByteArray, QByteArray>;

// One pass per chunk over the whole pending text plus the chunk, position by position.
struct RescanningPass {
    QByteArray pending;
    std::vector<Message> messages;
    qsizetype limit = 0;

    void Chunk(QByteArray chunk) {
        const qsizetype zero = chunk.indexOf('\0');
        if (zero >= 0) chunk.truncate(zero);
        if (chunk.isEmpty()) return;
        const QByteArray work = pending + chunk;
        const qsizetype n = work.size();
        qsizetype start = -1, lastClose = -1;
        for (qsizetype i = 0; i < n; ++i) {
            const bool close = work[i] == '<' && i + 1 < n && work[i + 1] == '/';
            if (work[i] == '<' && !close) {
                start = i;
            } else if (close) {
                lastClose = i;
                if (start < 0) continue;
                const QByteArray message = work.mid(start, i - start);
                const qsizetype keywordEnd = message.indexOf('>');
                if (keywordEnd >= 0)
                    messages.push_back({message.mid(1, keywordEnd - 1), message.mid(keywordEnd + 1)});
            }
        }
        pending = lastClose >= 0 ? work.mid(lastClose) : work;
        if (pending.size() > limit) pending.clear();
    }
};

void CheckSorted(const LobbyListModel& model) {
    for (int i = 1; i < model.rowCount(); ++i)
        if (model.RowText(i - 1).toLower() > model.RowText(i).toLower()) std::abort();
    for (int i = 0; i < model.rowCount(); ++i) {
        const int found = model.FindExact(model.RowText(i));
        if (found < 0 || found > i || model.FindPrefix(model.RowText(i)) > i) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte picks the chunk sizes and, with its top bit, a small pending-text limit.
    const std::uint8_t shape = data[0];
    const qsizetype limit = (shape & 0x80) ? 48 : LobbyClient::kDefaultPendingTextLimit;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    LobbyClient client;
    NullLobbyWindow window;
    client.SetMainWindow(&window);
    client.SetUserId("Alice");
    client.SetPendingTextLimit(limit);
    client.SetFetchwellProgram("/nonexistent/fetchwell");
    std::vector<Message> dispatched;
    QObject::connect(&client, &LobbyClient::commandDispatched,
                     [&](const QByteArray& keyword, const QByteArray& payload) {
                         dispatched.push_back({keyword, payload});
                     });
    RescanningPass reference;
    reference.limit = limit;

    std::uint32_t random = shape * 2654435761u + 1;
    const qsizetype longest = 1 + (shape & 0x3f);
    for (qsizetype at = 0; at < stream.size();) {
        random = random * 1103515245u + 12345u;
        const qsizetype length = qMin<qsizetype>(1 + (random >> 16) % longest, stream.size() - at);
        const QByteArray chunk = stream.mid(at, length);
        at += length;
        client.ReceiveChunk(chunk);
        client.RunReceivePass();
        reference.Chunk(chunk);
        if (dispatched != reference.messages || client.pendingText() != reference.pending) std::abort();
    }
    CheckSorted(client.roomList());
    CheckSorted(client.playerList());
    return 0;
}
