// The handlers' effects on the rows and the window, through DispatchCommand (the replies they
// send are checked against a real peer in LobbyClientTest).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>

#include "LobbyPeer.h"

namespace {

using corvelle::test::RecordingWindow;
using corvelle::test::Rows;
using Field = LobbyWindow::Field;
using Message = std::pair<QByteArray, QByteArray>;

TEST(LobbyHandlers, RoomAndPlayerRows) {
    struct Case {
        const char* name;
        std::vector<Message> messages;
        QStringList rooms, players;
    };
    const Case cases[] = {
        {"room list adds the missing rows once",
         {{"ROOMLIST", "\r\nBeta [0/4]\r\nAlpha [1/8]\r\n"},
          {"ROOMLIST", "\r\nalpha [1/8]\r\nGamma [2/2]\r\n"}},
         {"Alpha [1/8]", "Beta [0/4]", "Gamma [2/2]"},
         {}},
        {"new room, then its details",
         {{"ROOMNEW", "\r\nGamma\r\n"}, {"ROOMINFO", "\r\nNAME=Gamma\r\nPLAYERS=1\r\nMAX=6\r\n"}},
         {"Gamma [1/6]"},
         {}},
        {"new room that is listed in any case, or has no name or line end",
         {{"ROOMLIST", "\r\nAlpha [2/8]\r\n"},
          {"ROOMNEW", "\r\nALPHA\r\n"},
          {"ROOMNEW", "\r\n\r\n"},
          {"ROOMNEW", "\r\nDelta"}},
         {"Alpha [2/8]"},
         {}},
        {"room details without players, at the end, or for an unlisted room",
         {{"ROOMINFO", "\r\nNAME=Eps\r\nMAX=4\r\n"}, {"ROOMINFO", "\r\nMAX=3\r\nNAME=Zeta\r\nPLAYERS=2"}},
         {"Eps [/4]", "Zeta [/3]"},
         {}},
        {"room delete goes by name and the bracket",
         {{"ROOMLIST", "\r\nAlpha [1/8]\r\nAlphabet [2/4]\r\n"}, {"ROOMLISTDELETE", "\r\nAlpha\r\nNone\r\n"}},
         {"Alphabet [2/4]"},
         {}},
        {"room delete ignores case",
         {{"ROOMLIST", "\r\nAlphabet [2/4]\r\n"}, {"ROOMLISTDELETE", "\r\nALPHABET\r\n"}},
         {},
         {}},
        {"player list keeps existing rows and images",
         {{"PLAYERLIST", "\r\nCarol\r\nBob\r\n"},
          {"PLAYERLISTCHANGE", "\r\nBob=INGAME\r\n"},
          {"PLAYERLIST", "\r\nbob\r\nDave\r\n\r\n"},
          {"PLAYERLISTADD", "\r\nEve\r\n"}},
         {},
         {"Bob:2", "Carol:0", "Dave:0", "Eve:0"}},
        {"player delete takes the whole name, any case, never a longer one",
         {{"PLAYERLIST", "\r\nalice\r\nALBERT\r\nBob\r\n"},
          {"PLAYERLISTDELETE", "\r\nAl\r\nNobody\r\nBO\r\n"},
          {"PLAYERLISTDELETE", "\r\nALICE\r\n"}},
         {},
         {"ALBERT:0", "Bob:0"}},
        {"player states",
         {{"PLAYERLIST", "\r\nA\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\n"},
          {"PLAYERLISTCHANGE", "\r\nA=INROOM\r\n"},
          {"PLAYERLISTCHANGE", "\r\nB=INGAME\r\n"},
          {"PLAYERLISTCHANGE", "\r\nC=ingame\r\n"},
          {"PLAYERLISTCHANGE", "\r\nD=ASLEEP\r\n"},
          {"PLAYERLISTCHANGE", "\r\nE=INGAME"},  // no line end: the state is empty
          {"PLAYERLISTCHANGE", "\r\nB=INLOBBY\r\n"},
          {"PLAYERLISTCHANGE", "\r\nFINGAME\r\n"},
          {"PLAYERLISTCHANGE", "\r\n=INGAME\r\n"},
          {"PLAYERLISTCHANGE", "\r\nNobody=INGAME\r\n"},
          {"PLAYERLISTCHANGE", "\r\ng=INGAME\r\n"}},
         {},
         {"A:1", "B:0", "C:1", "D:1", "E:1", "F:0", "G:2"}},
    };
    for (const Case& c : cases) {
        LobbyClient client;
        for (const auto& [keyword, payload] : c.messages) client.DispatchCommand(keyword, payload);
        EXPECT_EQ(Rows(client.roomList()), c.rooms) << c.name;
        EXPECT_EQ(Rows(client.playerList()), c.players) << c.name;
    }
}

TEST(LobbyHandlers, WindowOutput) {
    struct Case {
        Message message;
        QStringList output, sounds, urls;
    };
    const Case cases[] = {
        {{"MOTD", ""}, {"\r\n--== Message Of The Day ==--\r\n\r\n--== Message Of The Day ==--\r\n"}, {}, {}},
        {{"LOBBYCHAT", "\r\n<Bob> see `this` and `b`\r\n"},
         {"<Bob> see <this< and <b<\r\n"},
         {"WAVE_FOCUSBUTTON"},
         {}},
        {{"LOBBYCHAT", "\r"}, {}, {"WAVE_FOCUSBUTTON"}, {}},
        {{"LOBBYURL", "\r\nhttp://lobby/page\r\nmore\r\n"}, {}, {}, {"http://lobby/page"}},
        {{"LOBBYURL", "\r\nhttp://lobby/page"}, {}, {}, {""}},
        {{"HELLO", "\r\nOK\r\n"}, {}, {}, {}},
        // 8-bit text: UTF-8 where it is valid UTF-8, Windows-1252 where it is not.
        {{"LOBBYCHAT",
          "\r\nCaf\xc3\xa9 \xe2\x82\xac"
          "5\r\n"},
         {"Caf\u00e9 \u20ac5\r\n"},
         {"WAVE_FOCUSBUTTON"},
         {}},
        {{"LOBBYCHAT",
          "\r\nCaf\xe9 \x80\x96"
          "5 \x81\r\n"},
         {"Caf\u00e9 \u20ac\u20135 \u0081\r\n"},
         {"WAVE_FOCUSBUTTON"},
         {}},
        {{"MOTD", "\xc3\xa9\xe9"},
         {"\r\n--== Message Of The Day ==--\r\n\u00c3\u00a9\u00e9\r\n--== Message Of The Day ==--\r\n"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        LobbyClient client;
        RecordingWindow window(client);
        client.DispatchCommand(c.message.first, c.message.second);
        EXPECT_EQ(window.output, c.output) << c.message.first.toStdString();
        EXPECT_EQ(window.sounds, c.sounds) << c.message.first.toStdString();
        EXPECT_EQ(window.urls, c.urls) << c.message.first.toStdString();
    }
}

TEST(LobbyHandlers, RejectionEmptiesThePlayerNameAndShowsIt) {
    LobbyClient client;
    RecordingWindow window(client);
    client.SetUserId("Alice");
    client.DispatchCommand("HELLO", "\r\nREJECT DUPLICATE ID\r\n");
    EXPECT_EQ(client.userId(), "");
    EXPECT_EQ(window.FieldTexts(Field::Status), QStringList{"REJECTED: Dupe ID!"});
}

TEST(LobbyHandlers, TcpDelayForChunksNamingThePlayer) {
    corvelle::test::LobbyPeer peer;
    LobbyClient client;
    RecordingWindow window(client);
    client.SetUserId("Alice");
    client.SetServer(peer.Address());
    ASSERT_TRUE(client.OpenConnection());
    client.ReceiveChunk("<LOBBYCHAT>\r\n<Alice> hi");  // nothing sent yet
    EXPECT_TRUE(window.FieldTexts(Field::Delay).isEmpty());
    client.Send("KEEPALIVE\r\n");
    QThread::msleep(250);
    client.ReceiveChunk("\r\n</LOBBYCHAT>\r\n");  // without the name
    EXPECT_TRUE(window.FieldTexts(Field::Delay).isEmpty());
    client.ReceiveChunk("<LOBBYCHAT>\r\n<Alice> hi\r\n</LOBBYCHAT>\r\n");
    const QStringList delays = window.FieldTexts(Field::Delay);
    ASSERT_EQ(delays.size(), 1);
    ASSERT_TRUE(delays[0].startsWith("TCP Delay: "));
    const int delay = delays[0].mid(11).toInt();
    EXPECT_GE(delay, 250);
    EXPECT_LT(delay, 60000);
}

}  // namespace
