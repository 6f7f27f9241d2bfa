#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QUdpSocket>

#include "CreateRoomDialog.h"
#include "GameSession.h"
#include "LobbyFixture.h"
#include "ModalScript.h"
#include "RoomDialog.h"
#include "RoomEntries.h"
#include "SessionConfig.h"

namespace {

const QString kPlayersMessage = QStringLiteral(
    "Games need to have between 2 and 8 players. Any number of people can join the room, but no more than "
    "the maximum you specify can actually play in the game once it starts.\n");
const QString kNameMessage = QStringLiteral("A room name must be supplied\n");
const QString kExistsMessage =
    QStringLiteral("A room with that name already exists, please select a different name.\n");
const QString kCharactersMessage =
    QStringLiteral("Please use normal characters in the room name (A-Z, 0-9, spaces)\n");

class CreateRoomDialogTest : public LobbyFixture {
protected:
    std::unique_ptr<CreateRoomDialog> NewDialog() {
        return std::make_unique<CreateRoomDialog>(client, *lobby->Room(), lobby.get());
    }

    GameSession* Hosted() const { return dynamic_cast<GameSession*>(client.gameSession()); }

    // Fills the three fields and presses OK; returns the dialog's result and what the message
    // dialog said ("" when none was shown), with "\r\n" shown as line breaks.
    struct Outcome {
        int result;
        QString message;
    };
    Outcome Create(const QString& name, const QString& max, const QString& url = QString()) {
        auto dialog = NewDialog();
        QString message;
        ModalScript script;
        script
            .Then([&](QWidget*) {
                dialog->nameField()->setText(name);
                dialog->maxPlayersField()->setText(max);
                dialog->urlField()->setText(url);
                QTest::keyClick(dialog->nameField(), Qt::Key_Return);
                // A refused entry leaves the dialog open: close it for the next case.
                if (dialog->isVisible()) dialog->reject();
            })
            .Then(ReadAndAccept(&message));
        const int result = dialog->exec();
        EXPECT_TRUE(script.unexpected.isEmpty()) << script.unexpected.join(", ").toStdString();
        return {result, message};
    }

    void SetUp() override {
        LobbyFixture::SetUp();
        qputenv("CORVELLE_DPLAY_BIND", "127.0.42.1");
        lobby = OpenLobby("Ann");
        peer.SendMessage("ROOMLIST", "\r\nAlpha [2/8]\r\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.roomList().rowCount() == 1; }, 5000));
        // The first room list asks for the message of the day and the lobby's page.
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Received().endsWith("motd\r\nLOBBYURL\r\n"); }, 5000));
        sentBefore = peer.Received();
    }

    void TearDown() override { qunsetenv("CORVELLE_DPLAY_BIND"); }

    QByteArray SentSinceSetUp() const { return peer.Received().mid(sentBefore.size()); }

    std::unique_ptr<LobbyDialog> lobby;
    QByteArray sentBefore;
};

TEST_F(CreateRoomDialogTest, RefusedEntriesShowEveryMessageAndChangeNothing) {
    struct Case {
        const char* name;
        const char* max;
        QString message;
    };
    const Case cases[] = {
        {"Beta", "9", kPlayersMessage},
        {"Beta", "1", kPlayersMessage},
        {"Beta", "0", kPlayersMessage},
        {"Beta", "-3", kPlayersMessage},
        {"Beta", "", kPlayersMessage},
        {"Beta", "x4", kPlayersMessage},
        {"", "1", kPlayersMessage + kNameMessage},
        {"ALPHA", "8", kExistsMessage},
        {"alpha", "8", kExistsMessage},
        {"a<b", "8", kCharactersMessage},
        {"a[b", "8", kCharactersMessage},
        {"Alpha", "0", kPlayersMessage + kExistsMessage},
        {"", "", kPlayersMessage + kNameMessage},
        {"<Alpha", "9", kPlayersMessage + kCharactersMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.max);
        const Outcome outcome = Create(c.name, c.max);
        EXPECT_EQ(outcome.result, QDialog::Rejected);
        EXPECT_EQ(outcome.message, c.message);
    }
    EXPECT_FALSE(client.gameSession());
    EXPECT_TRUE(client.roomName().isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(SentSinceSetUp(), QByteArray());
    EXPECT_EQ(ReadRememberedRoom().name, QString());
}

TEST_F(CreateRoomDialogTest, AcceptedEntriesHostTellTheServerAndAreRemembered) {
    // With nothing stored the dialog opens empty, with 8 players.
    {
        auto fresh = NewDialog();
        EXPECT_EQ(fresh->nameField()->text(), QString());
        EXPECT_EQ(fresh->urlField()->text(), QString());
        EXPECT_EQ(fresh->maxPlayersField()->text(), QStringLiteral("8"));
        EXPECT_EQ(fresh->windowTitle(), QStringLiteral("Create New GameRoom"));
    }

    // Leading white space, then digits up to the first letter: 4.
    const Outcome outcome = Create("Fun night!", " 4x", "http://rooms.test/fun");
    EXPECT_EQ(outcome.result, QDialog::Accepted);
    EXPECT_EQ(outcome.message, QString());
    EXPECT_EQ(client.roomName(), QStringLiteral("Fun night!"));
    ASSERT_TRUE(Hosted());
    EXPECT_EQ(Hosted()->isHost(), 1);
    EXPECT_TRUE(Hosted()->HasOpenSession());
    EXPECT_EQ(Hosted()->roomUrl(), QStringLiteral("http://rooms.test/fun"));
    EXPECT_EQ(Hosted()->maxPlayers(), 4);
    ASSERT_TRUE(peer.WaitForReceived(sentBefore + "CREATE ROOM Fun night!\r\n"));

    const RememberedRoom remembered = ReadRememberedRoom();
    EXPECT_EQ(remembered.name, QStringLiteral("Fun night!"));
    EXPECT_EQ(remembered.url, QStringLiteral("http://rooms.test/fun"));
    EXPECT_EQ(remembered.maxPlayers, 4);
    auto again = NewDialog();
    EXPECT_EQ(again->nameField()->text(), QStringLiteral("Fun night!"));
    EXPECT_EQ(again->urlField()->text(), QStringLiteral("http://rooms.test/fun"));
    EXPECT_EQ(again->maxPlayersField()->text(), QStringLiteral("4"));

    // The server's confirmation sends the page and the maximum.
    peer.SendMessage("ROOMCREATE", "\r\nOK\r\n");
    EXPECT_TRUE(peer.WaitForReceived(
        sentBefore + "CREATE ROOM Fun night!\r\nROOMURL http://rooms.test/fun\r\nROOMMAX 4\r\n"));
}

// A room whose session could not open is not announced: nobody could join it.
TEST_F(CreateRoomDialogTest, ARoomWhoseSessionDidNotOpenIsNotAnnounced) {
    // The session port of this player's address, taken (an address of this run's own, so that
    // other runs on the machine cannot hold it).
    const QString address = QStringLiteral("127.0.77.%1").arg(QCoreApplication::applicationPid() % 200 + 2);
    qputenv("CORVELLE_DPLAY_BIND", address.toUtf8());
    QUdpSocket holder;
    ASSERT_TRUE(
        holder.bind(QHostAddress(address), dplay::kDefaultSessionPort, QAbstractSocket::DontShareAddress))
        << holder.errorString().toStdString();
    EXPECT_EQ(Create("Fun", "4").result, QDialog::Accepted);
    ASSERT_TRUE(Hosted());
    EXPECT_FALSE(Hosted()->HasOpenSession());
    peer.WaitForEverythingSent(client);
    EXPECT_FALSE(SentSinceSetUp().contains("CREATE ROOM")) << SentSinceSetUp().toStdString();
}

TEST_F(CreateRoomDialogTest, EightAndTwoAreAcceptedAndTheDisabledControlsAreShown) {
    for (const char* max : {"8", "2", "+5"}) {
        client.EndRoomVisit();
        EXPECT_EQ(Create("Beta", max).result, QDialog::Accepted) << max;
        ASSERT_TRUE(Hosted());
        EXPECT_EQ(Hosted()->maxPlayers(), QByteArray(max).toInt()) << max;
    }
    auto dialog = NewDialog();
    int disabled = 0;
    for (QWidget* child : dialog->findChildren<QWidget*>())
        if (!child->isEnabled()) ++disabled;
    EXPECT_EQ(disabled, 3);  // Locked, Invisible and the password
}

TEST_F(CreateRoomDialogTest, CancelSendsAndStoresNothing) {
    WriteRememberedRoom({"Old", "http://old.test/", 6});
    auto dialog = NewDialog();
    ModalScript script;
    script.Then([&](QWidget* shown) {
        dialog->nameField()->setText("New");
        dialog->maxPlayersField()->setText("3");
        Press("Cancel")(shown);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    EXPECT_FALSE(client.gameSession());
    QTest::qWait(50);
    EXPECT_EQ(SentSinceSetUp(), QByteArray());
    const RememberedRoom remembered = ReadRememberedRoom();
    EXPECT_EQ(remembered.name, QStringLiteral("Old"));
    EXPECT_EQ(remembered.url, QStringLiteral("http://old.test/"));
    EXPECT_EQ(remembered.maxPlayers, 6);
}

}  // namespace
