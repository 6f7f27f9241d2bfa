// lobbyd as its own process under bad clients: each fault ends with the server serving the
// others and its resident memory back near where it was before the fault.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "LobbyTestClient.h"
#include "LobbydProcess.h"

namespace corvelle::test {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kRssSlackKiB = 16 * 1024;  // the sanitizer's allocator keeps freed memory a while
constexpr qint64 kPeakSlackKiB = 8 * 1024;
#else
constexpr qint64 kRssSlackKiB = 1024;
constexpr qint64 kPeakSlackKiB = 4 * 1024;
#endif

// The fault cases' server: on loopback, any free port.
class Lobbyd : public LobbydProcess {
public:
    bool Start(const QStringList& options) {
        return LobbydProcess::Start(LOBBYD_PATH,
                                    QStringList{"--listen", "127.0.0.1", "--port", "0"} + options);
    }
};

// A client written with plain sockets, for what the Qt socket would not do: never read.
class RawClient {
public:
    // From `source`, a loopback address, when given.
    explicit RawClient(quint16 port, int receiveBuffer = 0, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (source) {
            ::inet_pton(AF_INET, source, &address.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool Send(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    // At most `limit` bytes of what has arrived, without waiting.
    QByteArray Receive(qsizetype limit) {
        QByteArray bytes(limit, '\0');
        const ssize_t got = ::recv(fd_, bytes.data(), limit, MSG_DONTWAIT);
        bytes.resize(got > 0 ? got : 0);
        return bytes;
    }
    void Drain() {
        while (!Receive(1 << 16).isEmpty()) {
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Context {
    Lobbyd& lobbyd;
    LobbyTestClient& alice;
    LobbyTestClient& bob;

    std::unique_ptr<LobbyTestClient> Connect() {
        auto client = std::make_unique<LobbyTestClient>();
        EXPECT_TRUE(client->Connect(QHostAddress::LocalHost, lobbyd.port()));
        return client;
    }
};

// Alice and Bob still chat, list and see others log in and out.
void ExpectServing(Context& context) {
    for (LobbyTestClient* client : {&context.alice, &context.bob}) {
        ASSERT_TRUE(client->Sync());
        client->Clear();
    }
    context.alice.Send("CHAT still here");
    EXPECT_TRUE(context.bob.Take("LOBBYCHAT", "\r\n`Alice> still here\r\n"));
    auto carol = context.Connect();
    EXPECT_EQ(carol->Login("Carol"), "\r\nOK\r\n");
    EXPECT_TRUE(context.alice.Take("PLAYERLISTADD", "\r\nCarol\r\n"));
    carol.reset();
    EXPECT_TRUE(context.bob.Take("PLAYERLISTDELETE", "\r\nCarol\r\n"));
    context.bob.Send("list players\r\n");
    const QByteArray players = context.bob.Next("PLAYERLIST");
    EXPECT_TRUE(players.startsWith("\r\nAlice\r\nBob\r\n")) << players.toStdString();
    EXPECT_FALSE(players.contains("Carol"));
}

void Garbage(Context& context) {
    QRandomGenerator random(7);
    // Binary garbage with line breaks now and then, before and after a login.
    for (const bool login : {false, true}) {
        auto client = context.Connect();
        if (login) {
            EXPECT_EQ(client->Login("Garbage"), "\r\nOK\r\n");
        }
        QByteArray bytes(1 << 20, '\0');
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        client->Send(bytes);
        WaitUntil([] { return false; }, 200);
        ExpectServing(context);
        EXPECT_LT(context.lobbyd.RssKiB(), 64 * 1024);
    }
    // Bytes without a line break are an overlong line: that client is dropped.
    auto noLines = context.Connect();
    noLines->Send(QByteArray(64 * 1024, 'g'));
    EXPECT_TRUE(noLines->WaitClosed());
}

void HugeLine(Context& context) {
    auto client = context.Connect();
    ASSERT_EQ(client->Login("Huge"), "\r\nOK\r\n");
    EXPECT_TRUE(context.alice.Take("PLAYERLISTADD", "\r\nHuge\r\n"));
    const QByteArray block(1 << 20, 'x');
    client->Send("CHAT ");
    for (int i = 0; i < 64 && client->connected(); ++i) client->Send(block);
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(context.alice.Take("PLAYERLISTDELETE", "\r\nHuge\r\n"));
    EXPECT_FALSE(context.alice.Has("LOBBYCHAT", 0));
}

void StopsReading(Context& context) {
    // Enough readers that a chat line is written to them by the server's sender threads.
    std::vector<std::unique_ptr<LobbyTestClient>> watchers;
    for (int i = 0; i < 40; ++i) {
        watchers.push_back(context.Connect());
        EXPECT_EQ(watchers.back()->Login("Watcher" + QByteArray::number(i)), "\r\nOK\r\n");
    }
    RawClient stuck(context.lobbyd.port(), 4096);
    ASSERT_TRUE(stuck.connected());
    ASSERT_TRUE(stuck.Send("login:Stuck:\r\n"));
    EXPECT_TRUE(context.alice.Take("PLAYERLISTADD", "\r\nStuck\r\n"));
    const QByteArray line = "CHAT " + QByteArray(1000, 'c');
    int sent = 0;
    for (; sent < 2000 && !context.bob.Has("PLAYERLISTDELETE", 0); ++sent) {
        context.alice.Send(line + "\r\n");
        EXPECT_FALSE(context.bob.Next("LOBBYCHAT").isNull());
    }
    EXPECT_TRUE(context.bob.Take("PLAYERLISTDELETE", "\r\nStuck\r\n"));
    EXPECT_GT(sent, 100);
    EXPECT_TRUE(context.lobbyd.Output().contains("\"Stuck\" disconnected: not reading"));
    // Every reader got every line.
    for (auto& watcher : watchers) {
        int lines = 0;
        while (lines < sent && watcher->Take("LOBBYCHAT", "\r\n`Alice> " + QByteArray(1000, 'c') + "\r\n"))
            ++lines;
        EXPECT_EQ(lines, sent);
    }
}

void ConnectsAndDisconnects(Context& context) {
    int names = 0;
    for (int wave = 0; wave < 10; ++wave) {
        std::vector<std::unique_ptr<LobbyTestClient>> clients;
        for (int i = 0; i < 100; ++i) clients.push_back(context.Connect());
        // Half of them log in; the others leave before that.
        for (int i = 0; i < 100; i += 2)
            clients[i]->Send("login:Visitor" + QByteArray::number(names++) + ":\r\n");
        for (int i = 0; i < 100; i += 2) EXPECT_TRUE(clients[i]->Take("HELLO", "\r\nOK\r\n"));
        clients.clear();
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            context.bob.Clear();
            context.bob.Send("list players\r\n");
            return context.bob.Next("PLAYERLIST") == "\r\nAlice\r\nBob\r\n";
        },
        10000));
}

void Flood(Context& context) {
    auto flooder = context.Connect();
    ASSERT_EQ(flooder->Login("Flooder"), "\r\nOK\r\n");
    QByteArray flood;
    for (int i = 0; i < 5000; ++i) flood.append("CHAT flood " + QByteArray::number(i) + "\r\n");
    flooder->Send(flood);
    // The flooder is held to its rate: the others are served meanwhile and see only a part.
    WaitUntil([] { return false; }, 1000);
    ExpectServing(context);
    int seen = 0;
    while (!context.alice.Next("LOBBYCHAT", 0).isNull()) ++seen;
    EXPECT_LT(seen, 1000);
}

// Whether `stream` cuts into whole messages, each opened and closed by the same keyword; the
// messages' keywords in order.
std::optional<QList<QByteArray>> Messages(QByteArray stream) {
    QList<QByteArray> keywords;
    while (!stream.isEmpty()) {
        const qsizetype keywordEnd = stream.indexOf('>');
        if (!stream.startsWith('<') || keywordEnd < 0) return std::nullopt;
        const QByteArray keyword = stream.sliced(1, keywordEnd - 1);
        const QByteArray closing = "</" + keyword + ">\r\n";
        const qsizetype end = stream.indexOf(closing, keywordEnd);
        if (end < 0) break;  // the last one may still have been on its way
        if (stream.sliced(keywordEnd + 1, end - keywordEnd - 1).contains('<')) return std::nullopt;
        keywords.append(keyword);
        stream.remove(0, end + closing.size());
    }
    return keywords;
}

void MotdBurstToANonReader(Context& context) {
    // One burst within its command rate asks for the 64 KiB message of the day 200 times; the
    // client never reads. What is held for it stays within the bound all along.
    RawClient hoarder(context.lobbyd.port(), 4096);
    ASSERT_TRUE(hoarder.connected());
    ASSERT_TRUE(hoarder.Send("login:Hoarder:\r\n"));
    EXPECT_TRUE(context.alice.Take("PLAYERLISTADD", "\r\nHoarder\r\n"));
    const qint64 peakBefore = context.lobbyd.PeakRssKiB();
    const qsizetype logFrom = context.lobbyd.Output().size();
    QByteArray asks;
    for (int i = 0; i < 200; ++i) asks += "motd\r\n";
    ASSERT_TRUE(hoarder.Send(asks));
    EXPECT_TRUE(context.bob.Take("PLAYERLISTDELETE", "\r\nHoarder\r\n"));
    const qint64 grownKiB = context.lobbyd.PeakRssKiB() - peakBefore;
    const QByteArray log = context.lobbyd.Output().mid(logFrom);
    const QRegularExpression dropped("\"Hoarder\" disconnected: not reading \\((\\d+) bytes queued\\)");
    const QRegularExpressionMatch match = dropped.match(QString::fromUtf8(log));
    std::printf(
        "200 x 64 KiB asked for, not read: peak resident memory %lld KiB higher, %s bytes queued at the "
        "drop\n",
        static_cast<long long>(grownKiB), match.hasMatch() ? qPrintable(match.captured(1)) : "?");
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    // The bound, and the one message that went over it.
    EXPECT_LE(match.captured(1).toLongLong(), 262144 + 67 * 1024);
    EXPECT_LT(grownKiB, kPeakSlackKiB);
}

void SlowReaderUnderOthersChat(Context& context) {
    // Five players on addresses of their own, each within its rates, chat about 800 KiB/s
    // together; one player's line takes 256 KiB/s. That player is behind: chat lines are
    // left out for it, and it stays.
    RawClient reader(context.lobbyd.port(), 4096, "127.0.0.20");
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.Send("login:Reader:\r\n"));
    EXPECT_TRUE(context.alice.Take("PLAYERLISTADD", "\r\nReader\r\n"));
    std::vector<std::unique_ptr<RawClient>> chatters;
    for (int i = 0; i < 5; ++i) {
        const QByteArray source = "127.0.0." + QByteArray::number(21 + i);
        chatters.push_back(std::make_unique<RawClient>(context.lobbyd.port(), 0, source.constData()));
        ASSERT_TRUE(chatters.back()->Send("login:Chatter" + QByteArray::number(i) + ":\r\n"));
        EXPECT_TRUE(context.alice.Take("PLAYERLISTADD", "\r\nChatter" + QByteArray::number(i) + "\r\n"));
    }
    const qsizetype logFrom = context.lobbyd.Output().size();
    std::atomic<bool> stop{false};
    QByteArray received;
    std::thread pace([&] {
        while (!stop) {
            received += reader.Receive(2560);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const QByteArray line = "CHAT " + QByteArray(8000, 'c') + "\r\n";
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) {
        for (auto& chatter : chatters) {
            chatter->Send(line);
            chatter->Drain();
        }
        WaitUntil([] { return false; }, 50);
    }
    stop = true;
    pace.join();
    const QByteArray log = context.lobbyd.Output().mid(logFrom);
    EXPECT_FALSE(log.contains("\"Reader\" disconnected")) << log.toStdString();
    const QRegularExpression counted("\"Reader\" is behind: (\\d+) chat lines left out");
    const QRegularExpressionMatch match = counted.match(QString::fromUtf8(log));
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    EXPECT_GT(match.captured(1).toInt(), 0);
    // What it got is whole messages, chat among them.
    const std::optional<QList<QByteArray>> messages = Messages(received);
    ASSERT_TRUE(messages.has_value());
    EXPECT_GT(messages->count("LOBBYCHAT"), 10);
    std::printf("a 256 KiB/s reader under 800 KiB/s of chat: %lld chat lines received, %s left out\n",
                static_cast<long long>(messages->count("LOBBYCHAT")), qPrintable(match.captured(1)));
}

struct Fault {
    const char* name;
    QStringList options;
    std::function<void(Context&)> run;
};

TEST(LobbyFaultTest, EachFaultCostsOnlyTheOffendingClient) {
    QTemporaryFile motd;
    ASSERT_TRUE(motd.open());
    for (int i = 0; i < 1024; ++i) motd.write(QByteArray(63, 'm') + "\n");
    motd.close();
    const Fault faults[] = {
        {"garbage", {}, Garbage},
        {"64 MiB line", {}, HugeLine},
        {"a client that stops reading",
         {"--max-output", "262144", "--command-rate", "100000", "--chat-rate", "100000", "--max-per-address",
          "64"},
         StopsReading},
        {"a burst of answers to a client that does not read",
         {"--max-output", "262144", "--motd-file", motd.fileName()},
         MotdBurstToANonReader},
        {"a slow reader under others' chat", {"--max-output", "262144"}, SlowReaderUnderOthersChat},
        {"1000 connects and disconnects", {"--max-per-address", "200"}, ConnectsAndDisconnects},
        {"flood", {}, Flood},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Lobbyd lobbyd;
        ASSERT_TRUE(lobbyd.Start(fault.options)) << lobbyd.Output().toStdString();
        LobbyTestClient alice, bob;
        ASSERT_TRUE(alice.Connect(QHostAddress::LocalHost, lobbyd.port()));
        ASSERT_TRUE(bob.Connect(QHostAddress::LocalHost, lobbyd.port()));
        ASSERT_EQ(alice.Login("Alice"), "\r\nOK\r\n");
        ASSERT_EQ(bob.Login("Bob"), "\r\nOK\r\n");
        Context context{lobbyd, alice, bob};
        ExpectServing(context);
        const qint64 before = lobbyd.RssKiB();

        fault.run(context);

        ASSERT_TRUE(lobbyd.running() && lobbyd.RssKiB() > 0) << lobbyd.Output().toStdString();
        ExpectServing(context);
        qint64 after = 0;
        WaitUntil([&] { return (after = lobbyd.RssKiB()) <= before + kRssSlackKiB; }, 5000);
        std::printf("%-32s RSS %6lld KiB before, %6lld KiB after\n", fault.name,
                    static_cast<long long>(before), static_cast<long long>(after));
        EXPECT_LE(after, before + kRssSlackKiB);
    }
}

}  // namespace
}  // namespace corvelle::test
