// lobbyd's server as it runs, under arbitrary bytes from several clients at once over real
// loopback TCP: lines as long as it takes them, its command rate, its output bound, clients
// that go and come back, room hosts that claim and quit. The lobby's state stays consistent,
// every message a client receives is one it can cut cleanly (no "<" or zero byte inside a
// payload), and when the clients are gone, so is everything they left.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "LobbyServer.h"

namespace {
using namespace corvelle::lobbyd;

constexpr int kClients = 4;

void Check(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check on line %d failed\n", line);
    std::abort();
}

// What one client has received, checked message by message as it arrives.
class Stream {
public:
    void Take(QByteArrayView bytes) {
        pending_.append(bytes);
        for (;;) {
            if (pending_.isEmpty()) return;
            Check(pending_.startsWith('<'));
            const qsizetype keywordEnd = pending_.indexOf('>');
            if (keywordEnd < 0) return;
            Check(keywordEnd > 1);
            const QByteArray closing = "</" + pending_.sliced(1, keywordEnd - 1) + ">\r\n";
            const qsizetype payloadEnd = pending_.indexOf(closing, keywordEnd);
            if (payloadEnd < 0) {
                // Unfinished: a "<" can only be where the closing marker begins.
                const qsizetype marker = pending_.indexOf('<', keywordEnd);
                Check(marker < 0 || closing.startsWith(pending_.sliced(marker)));
                return;
            }
            const QByteArrayView payload =
                QByteArrayView(pending_).sliced(keywordEnd + 1, payloadEnd - keywordEnd - 1);
            Check(!payload.contains('<') && !payload.contains('\0'));
            pending_.remove(0, payloadEnd + closing.size());
        }
    }
    void Reset() { pending_.clear(); }

private:
    QByteArray pending_;
};

struct Client {
    int descriptor = -1;
    bool reading = true;  // a client that stops reading is one the server's output bound is for
    Stream stream;

    void Open(quint16 port) {
        Close();
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int small = 4096;  // so that not reading soon fills what the kernel holds
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        reading = true;
        stream.Reset();
    }
    void Close() {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }
    void Drain() {
        if (!reading || descriptor < 0) return;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            stream.Take(QByteArrayView(buffer, got));
        }
    }
};

// Lets the server handle what has arrived and send what it has.
void Pump(std::array<Client, kClients>& clients) {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        for (Client& client : clients) client.Drain();
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LobbyOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    options.port = 0;
    options.lobby.identification = "lobbyd fuzz";
    options.lobby.motd = "hello\r\n";
    options.lobby.update = UpdateOrder{"0123456789abcdef0123456789abcdef", "game.exe",
                                       "ftp://127.0.0.1/game.exe", "$VANTOR\\game.exe", false};
    options.commandRate = 200;  // reached by a long input
    options.maxOutput = 16 * 1024;
    options.flushDelayMs = 0;
    options.writeThreads = 0;
    options.maxClients = kClients;
    LobbyServer server(options);
    // FUZZ_LOG=1 shows the server's log, to see what an input reaches.
    if (!std::getenv("FUZZ_LOG")) server.SetLogSink({});
    QString error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
        std::abort();
    }

    std::array<Client, kClients> clients;
    for (Client& client : clients) client.Open(server.serverPort());
    Pump(clients);

    // Each step: a byte choosing the client and what befalls it, two bytes of length, the bytes.
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t selector = data[at];
        const std::size_t length = std::min<std::size_t>((data[at + 1] << 8) | data[at + 2], size - at - 3);
        const char* bytes = reinterpret_cast<const char*>(data + at + 3);
        at += 3 + length;
        Client& client = clients[selector % kClients];
        if (selector & 0x80) client.Open(server.serverPort());
        if (selector & 0x40) client.reading = !client.reading;
        if (length > 0) ::send(client.descriptor, bytes, length, MSG_NOSIGNAL);
        Pump(clients);
        Check(server.lobby().Consistent());
        Check(server.connectionCount() <= kClients);
    }
    for (Client& client : clients) client.Close();
    // A closing is seen at once, also that of a client held back by its rates with commands
    // waiting: they go with it.
    QElapsedTimer closing;
    closing.start();
    while (server.connectionCount() > 0 && closing.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Check(server.connectionCount() == 0);
    Check(server.lobby().sessionCount() == 0 && server.lobby().playerCount() == 0 &&
          server.lobby().roomCount() == 0);
    return 0;
}
