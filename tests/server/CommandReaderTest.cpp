// How the bytes of a client become commands, arrival by arrival.
#include <gtest/gtest.h>

#include "CommandReader.h"
#include "LobbyProtocol.h"
#include "Printers.h"

namespace corvelle::lobbyd {
namespace {

struct ReaderCase {
    const char* what;
    QList<QByteArray> arrivals;
    QList<QByteArray> commands;
};

TEST(CommandReaderTest, CutsArrivalsIntoCommands) {
    const ReaderCase cases[] = {
        {"terminated lines", {"login:Al:ab\r\nlist rooms\r\n"}, {"login:Al:ab", "list rooms"}},
        {"a bare line feed ends a line too", {"motd\nLOBBYURL\r\n"}, {"motd", "LOBBYURL"}},
        {"empty lines are nothing", {"\r\n\r\n\n"}, {}},
        {"a line across arrivals", {"list ro", "oms\r", "\n"}, {"list rooms"}},
        {"chat runs to the end of its arrival", {"CHAT hello there"}, {"CHAT hello there"}},
        {"and to a line break within it", {"CHAT one\r\nKEEPALIVE\r\n"}, {"CHAT one", "KEEPALIVE"}},
        {"a chat after a line", {"KEEPALIVE\r\nCHAT last"}, {"KEEPALIVE", "CHAT last"}},
        {"two chats, two arrivals", {"CHAT a", "CHAT b"}, {"CHAT a", "CHAT b"}},
        {"the host line has no terminator", {"ROOMHOST Bob"}, {"ROOMHOST Bob"}},
        {"a chat word cut by the arrival waits", {"CHA", "T hi"}, {"CHAT hi"}},
        {"other unterminated text waits", {"list rooms", "\r\n"}, {"list rooms"}},
        {"a chat's own line break split off", {"CHAT hi\r", "\n"}, {"CHAT hi"}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandReader reader;
        QList<QByteArray> commands;
        for (const QByteArray& arrival : c.arrivals) EXPECT_TRUE(reader.Feed(arrival, commands));
        EXPECT_EQ(commands, c.commands);
    }
}

TEST(CommandReaderTest, ASkippedArrivalTakesTheRestOfItsLineWithIt) {
    // Arrivals marked "!" are skipped.
    const ReaderCase cases[] = {
        {"up to the next line break", {"motd\r\n", "!CHAT a\r\nINGA", "ME\r\nmotd\r\n"}, {"motd", "motd"}},
        {"nothing more when it ends a line", {"!KEEPALIVE\r\n", "INGAME\r\n"}, {"INGAME"}},
        {"the line it interrupts is gone", {"list ro", "!x", "oms\r\nmotd\r\n"}, {"motd"}},
        {"across arrivals without a break", {"!CHAT a", "CHAT b", "\r\nmotd\r\n"}, {"motd"}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandReader reader;
        QList<QByteArray> commands;
        for (const QByteArray& arrival : c.arrivals) {
            if (arrival.startsWith('!'))
                reader.Skip(arrival.mid(1));
            else
                EXPECT_TRUE(reader.Feed(arrival, commands));
        }
        EXPECT_EQ(commands, c.commands);
    }
}

TEST(CommandReaderTest, AnOverlongLineFailsTheReaderWithoutKeepingIt) {
    for (const QByteArray& tail : {QByteArray(), QByteArray("\r\n")}) {
        CommandReader reader(16);
        QList<QByteArray> commands;
        EXPECT_TRUE(reader.Feed("list rooms\r\n" + QByteArray(16, 'x'), commands));
        EXPECT_FALSE(reader.Feed("y" + tail, commands));
        EXPECT_EQ(reader.partialSize(), 0);
        EXPECT_FALSE(reader.Feed("motd\r\n", commands));
        EXPECT_EQ(commands, QList<QByteArray>{"list rooms"});
    }
    // A line of exactly the bound, with its CR LF, is still a command.
    CommandReader reader(16);
    QList<QByteArray> commands;
    EXPECT_TRUE(reader.Feed("CHAT " + QByteArray(11, 'z') + "\r\n", commands));
    EXPECT_EQ(commands.size(), 1);
}

TEST(ClientCommandTest, WordsMatchExactly) {
    struct Case {
        QByteArray line;
        CommandKind kind;
        QByteArray argument;
        QByteArray fingerprint;
    };
    const Case cases[] = {
        {"login:Bob:0123", CommandKind::Login, "Bob", "0123"},
        {"login::", CommandKind::Login, "", ""},
        {"login:a:b:c", CommandKind::Login, "a:b", "c"},
        {"login:NoColon", CommandKind::Login, "NoColon", ""},
        {"list rooms", CommandKind::ListRooms, "", ""},
        {"list rooms ", CommandKind::Unknown, "", ""},
        {"LIST ROOMS", CommandKind::Unknown, "", ""},
        {"list players", CommandKind::ListPlayers, "", ""},
        {"motd", CommandKind::Motd, "", ""},
        {"LOBBYURL", CommandKind::LobbyUrl, "", ""},
        {"KEEPALIVE", CommandKind::KeepAlive, "", ""},
        {"CHAT ", CommandKind::Chat, "", ""},
        {"CHAT  two spaces", CommandKind::Chat, " two spaces", ""},
        {"CHAThi", CommandKind::Unknown, "", ""},
        {"CREATE ROOM Alpha Beta", CommandKind::CreateRoom, "Alpha Beta", ""},
        {"ROOMURL http://x/", CommandKind::RoomUrl, "http://x/", ""},
        {"ROOMMAX 8", CommandKind::RoomMax, "8", ""},
        {"JOINROOM Alpha", CommandKind::JoinRoom, "Alpha", ""},
        {"ROOMQUIT Bob", CommandKind::RoomQuit, "Bob", ""},
        {"ROOMHOST Bob", CommandKind::RoomHost, "Bob", ""},
        {"INGAME", CommandKind::InGame, "", ""},
        {"INROOM", CommandKind::InRoom, "", ""},
        {"INROOMS", CommandKind::Unknown, "", ""},
        {"", CommandKind::Unknown, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ClientCommand command = ParseClientCommand(c.line);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.argument, c.argument);
        EXPECT_EQ(command.fingerprint, c.fingerprint);
    }
}

}  // namespace
}  // namespace corvelle::lobbyd
