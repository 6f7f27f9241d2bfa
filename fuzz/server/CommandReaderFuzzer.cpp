// lobbyd's command reader and lobby under arbitrary bytes from several clients at once: the
// lobby's state stays consistent, and every message it sends is one the client can cut
// cleanly (no "<" or zero byte inside a payload).
#include <cstdint>
#include <cstdlib>
#include <map>

#include "CommandReader.h"
#include "Lobby.h"

namespace {
using namespace corvelle::lobbyd;

constexpr int kSessions = 4;

void Check(bool condition) {
    if (!condition) std::abort();
}

// One or more whole "<K>payload</K>\r\n" frames.
void CheckFrames(QByteArrayView bytes) {
    Check(!bytes.isEmpty());
    while (!bytes.isEmpty()) {
        Check(bytes.startsWith('<'));
        const qsizetype keywordEnd = bytes.indexOf('>');
        Check(keywordEnd > 1);
        const QByteArrayView keyword = bytes.sliced(1, keywordEnd - 1);
        const QByteArray closing = "</" + keyword.toByteArray() + ">\r\n";
        const qsizetype payloadEnd = bytes.indexOf(closing, keywordEnd);
        Check(payloadEnd > keywordEnd);
        const QByteArrayView payload = bytes.sliced(keywordEnd + 1, payloadEnd - keywordEnd - 1);
        Check(!payload.contains('<') && !payload.contains('\0'));
        bytes = bytes.sliced(payloadEnd + closing.size());
    }
}

class CheckingOutput : public LobbyOutput {
public:
    void Send(SessionId, const QByteArray& message) override { CheckFrames(message); }
    void Close(SessionId session) override { closed[session] = true; }
    void Note(SessionId, const QByteArray&) override {}
    std::map<SessionId, bool> closed;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingOutput output;
    LobbyConfig config;
    config.identification = "lobbyd fuzz";
    config.motd = "hello\r\n";
    config.update = UpdateOrder{"0123456789abcdef0123456789abcdef", "game.exe", "ftp://127.0.0.1/game.exe",
                                "$VANTOR\\game.exe", false};
    Lobby lobby(config, output);
    std::map<SessionId, CommandReader> readers;
    SessionId next = 1;
    SessionId sessions[kSessions];
    for (SessionId& session : sessions) {
        session = next++;
        lobby.Connect(session, "127.0.0.1");
        readers.emplace(session, CommandReader(256));
    }

    // Each step: a byte choosing the client (and whether it reconnects), a length, the bytes.
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t selector = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const QByteArrayView arrival(reinterpret_cast<const char*>(data + at + 2),
                                     static_cast<qsizetype>(length));
        at += 2 + length;
        SessionId& session = sessions[selector % kSessions];
        if ((selector & 0x80) || output.closed[session]) {
            lobby.Disconnect(session);
            readers.erase(session);
            session = next++;
            lobby.Connect(session, QByteArray("127.0.0.") + QByteArray::number(selector % kSessions + 2));
            readers.emplace(session, CommandReader(256));
        }
        QList<QByteArray> commands;
        if (!readers.at(session).Feed(arrival, commands)) output.closed[session] = true;
        for (const QByteArray& command : commands) {
            if (output.closed[session]) break;
            lobby.Handle(session, ParseClientCommand(command));
        }
        Check(lobby.Consistent());
        Check(lobby.sessionCount() <= kSessions);
    }
    for (SessionId session : sessions) lobby.Disconnect(session);
    Check(lobby.sessionCount() == 0 && lobby.playerCount() == 0 && lobby.roomCount() == 0);
    return 0;
}
