// The lobby vocabulary against both of its ends. The client's lines go through lobbyd's own
// reader into a real Lobby, and what that Lobby sends is set beside the client's dispatch table:
// a word that one end has and the other lacks fails here, not end to end.
#include <gtest/gtest.h>

#include <QSet>
#include <set>

#include "CommandReader.h"
#include "Lobby.h"
#include "LobbyClient.h"
#include "LobbyProtocol.h"
#include "LobbyVocabulary.h"
#include "Printers.h"

namespace {

using corvelle::lobbyd::ClientCommand;
using corvelle::lobbyd::CommandKind;
using corvelle::lobbyd::SessionId;

// The words only one end has, each with its reason. The protocol has none today: every message
// lobbyd sends has a handler, and every command lobbyd reads is one the client says.
const QSet<QByteArray> kHandledButNeverSent{};  // keywords of messages from elsewhere
const QSet<QByteArray> kSentButDropped{};       // keywords the client ignores by design
const QSet<QByteArray> kReadButNeverSaid{};     // command words of other clients

TEST(LobbyVocabulary, TheClientsLinesAreTheBytesOnTheWire) {
    struct Case {
        QByteArray line;
        QByteArray bytes;
    };
    const Case cases[] = {
        {protocol::LoginLine("Ann", "0123abcd"), "login:Ann:0123abcd\r\n"},
        {protocol::LoginLine("Ann", ""), "login:Ann:\r\n"},
        {protocol::ListRoomsLine(), "list rooms\r\n"},
        {protocol::ListPlayersLine(), "list players\r\n"},
        {protocol::MotdLine(), "motd\r\n"},
        {protocol::LobbyUrlLine(), "LOBBYURL\r\n"},
        {protocol::KeepaliveLine(), "KEEPALIVE\r\n"},
        {protocol::CreateRoomLine("Fun Room"), "CREATE ROOM Fun Room\r\n"},
        {protocol::RoomUrlLine("http://r/a"), "ROOMURL http://r/a\r\n"},
        {protocol::RoomMaxLine(12), "ROOMMAX 12\r\n"},
        {protocol::JoinRoomLine("Fun"), "JOINROOM Fun\r\n"},
        {protocol::RoomQuitLine("Ann"), "ROOMQUIT Ann\r\n"},
        {protocol::InGameLine(), "INGAME\r\n"},
        {protocol::InRoomLine(), "INROOM\r\n"},
        // These two never had a line end.
        {protocol::RoomHostLine("Ann"), "ROOMHOST Ann"},
        {protocol::ChatLine("a <b> c"), "CHAT a `b` c"},
        // The limit counts the whole line in bytes.
        {protocol::ChatLine(QByteArray(1018, 'x')), "CHAT " + QByteArray(1018, 'x')},
        {protocol::ChatLine(QByteArray(1019, 'x')), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.bytes);
}

// Records what a Lobby sends, to anyone, as the keywords of the messages.
class KeywordRecorder : public corvelle::lobbyd::LobbyOutput {
public:
    std::set<QByteArray> keywords;

    void Send(SessionId, const QByteArray& message) override { Take(message); }
    void Admit(SessionId) override {}
    void Broadcast(const QByteArray& message, SessionId) override { Take(message); }
    void BroadcastChat(const QByteArray& message, SessionId) override { Take(message); }
    void Close(SessionId) override {}
    void Note(SessionId, const QByteArray&) override {}

private:
    // A send may hold several messages; a closing marker starts with "</".
    void Take(const QByteArray& message) {
        for (qsizetype at = message.indexOf('<'); at >= 0; at = message.indexOf('<', at + 1)) {
            if (at + 1 < message.size() && message[at + 1] == '/') continue;
            const qsizetype end = message.indexOf('>', at);
            if (end > at) keywords.insert(message.sliced(at + 1, end - at - 1));
        }
    }
};

// A lobby visited by two clients, Ann (session 1) and Bob (2), who say everything a client can
// say, each line through lobbyd's reader as one send.
struct LobbyVisit {
    KeywordRecorder output;
    corvelle::lobbyd::Lobby lobby{Config(), output};
    corvelle::lobbyd::CommandReader readers[4];  // by session
    std::set<CommandKind> kindsRead;
    QList<QByteArray> unread;

    static corvelle::lobbyd::LobbyConfig Config() {
        corvelle::lobbyd::LobbyConfig config;
        config.identification = "lobbyd test";
        config.motd = "Welcome\r\n";
        config.lobbyUrl = "http://lobby.test/";
        config.update = corvelle::lobbyd::UpdateOrder{QByteArray(32, 'f'), "vantor.exe",
                                                      "ftp://127.0.0.1/v.exe", "$VANTOR\\vantor.exe", true};
        return config;
    }

    void Say(SessionId session, const QByteArray& line) {
        QList<QByteArray> commands;
        ASSERT_TRUE(readers[session].Feed(line, commands)) << line.toStdString();
        ASSERT_EQ(commands.size(), 1) << line.toStdString();
        const ClientCommand command = corvelle::lobbyd::ParseClientCommand(commands.front());
        if (command.kind == CommandKind::Unknown) unread.append(line);
        kindsRead.insert(command.kind);
        lobby.Handle(session, command);
    }

    void Run() {
        lobby.Connect(1, "127.0.0.1");
        lobby.Connect(2, "127.0.0.2");
        Say(1, protocol::LoginLine("Ann", QByteArray(32, '0')));  // outdated: the update order
        Say(2, protocol::LoginLine("Bob", QByteArray(32, 'f')));
        for (SessionId who : {SessionId(1), SessionId(2)}) {
            Say(who, protocol::ListRoomsLine());
            Say(who, protocol::ListPlayersLine());
        }
        Say(1, protocol::MotdLine());
        Say(1, protocol::LobbyUrlLine());
        Say(1, protocol::KeepaliveLine());
        Say(1, protocol::ChatLine("hello"));
        Say(1, protocol::CreateRoomLine("Fun"));
        Say(1, protocol::RoomUrlLine("http://fun.test/"));
        Say(1, protocol::RoomMaxLine(4));
        Say(2, protocol::JoinRoomLine("Fun"));
        Say(1, protocol::InGameLine());
        Say(1, protocol::InRoomLine());
        Say(1, protocol::RoomQuitLine("Ann"));
        Say(2, protocol::RoomHostLine("Bob"));
        Say(2, protocol::RoomQuitLine("Bob"));  // the last one out: the room goes
        lobby.Disconnect(2);
        // A second Ann is turned away.
        lobby.Connect(3, "127.0.0.3");
        Say(3, protocol::LoginLine("ann", ""));
    }
};

TEST(LobbyVocabulary, EveryLineTheClientSendsIsOneLobbydReadsAndBack) {
    LobbyVisit visit;
    visit.Run();
    EXPECT_EQ(visit.unread, QList<QByteArray>()) << "lines lobbyd does not read";
    ASSERT_TRUE(visit.lobby.Consistent());

    for (const corvelle::lobbyd::CommandWord& word : corvelle::lobbyd::CommandWords()) {
        const QByteArray text = word.text.toByteArray();
        if (kReadButNeverSaid.contains(text)) continue;
        EXPECT_TRUE(visit.kindsRead.count(word.kind))
            << "lobbyd reads \"" << text.toStdString() << "\", which no client line says";
    }
}

TEST(LobbyVocabulary, EveryKeywordTheClientHandlesIsOneLobbydSendsAndBack) {
    LobbyVisit visit;
    visit.Run();
    std::set<QByteArray> handled;
    for (QByteArrayView keyword : LobbyClient::HandledKeywords()) handled.insert(keyword.toByteArray());

    for (const QByteArray& keyword : handled) {
        if (kHandledButNeverSent.contains(keyword)) continue;
        EXPECT_TRUE(visit.output.keywords.count(keyword))
            << "the client handles \"" << keyword.toStdString() << "\", which lobbyd never sends";
    }
    for (const QByteArray& keyword : visit.output.keywords) {
        if (kSentButDropped.contains(keyword)) continue;
        EXPECT_TRUE(handled.count(keyword))
            << "lobbyd sends \"" << keyword.toStdString() << "\", which the client drops";
    }
}

}  // namespace
