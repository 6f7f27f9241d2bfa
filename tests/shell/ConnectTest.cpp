#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "ConfigureDialog.h"
#include "InstallationRecordWriter.h"
#include "LobbyApp.h"
#include "LobbyFixture.h"
#include "Md5Fingerprint.h"
#include "OutputPane.h"
#include "SoundButton.h"
#include "SoundPlayer.h"
#include "StatusField.h"

namespace {

using Field = LobbyWindow::Field;

const QString kMissingSettings =
    "A player name, alternate player name, and server must be set before a connection can be established. "
    "Please provide this information to continue.";

QStringList ServerListOf(ConfigureDialog* configure) {
    QStringList listed;
    for (int i = 0; i < configure->ServerBox()->count(); ++i) listed << configure->ServerBox()->itemText(i);
    return listed;
}

using ConnectTest = LobbyFixture;

TEST_F(ConnectTest, FirstStartAsksThenConnectsTwice) {
    LobbyDialog lobby(client);
    ModalScript script;
    bool reachedLobby = false;
    script
        .Then([&](QWidget* dialog) {
            auto* configure = qobject_cast<ConfigureDialog*>(dialog);
            ASSERT_NE(configure, nullptr);
            EXPECT_EQ(configure->windowTitle(), QString("Configure"));
            EXPECT_TRUE(configure->PlayerNameEdit()->text().isEmpty());
            EXPECT_EQ(configure->ServerBox()->currentText(), QString("localhost"));  // the default setting
            EXPECT_EQ(ServerListOf(configure), QStringList({"127.0.0.1", "localhost"}));
            FillAndAccept({"Ann", peer.Address()})(dialog);
        })
        .Then([&](QWidget* dialog) {
            // OK connected (the settings had changed), then the connect procedure that asked
            // replaced that connection with its own.
            EXPECT_EQ(dialog, &lobby);
            EXPECT_TRUE(peer.WaitForConnections(2));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !peer.IsOpen(0); }));
            EXPECT_TRUE(peer.IsOpen(1));
            EXPECT_EQ(client.connected(), 1);
            reachedLobby = true;
            lobby.QuitAction();
        });
    EXPECT_EQ(lobby.Run(), QDialog::Rejected);
    EXPECT_TRUE(reachedLobby);
    EXPECT_TRUE(script.unexpected.isEmpty()) << script.unexpected.join(", ").toStdString();
    EXPECT_EQ(peer.ConnectionCount(), 2);
    EXPECT_EQ(Saved().server, peer.Address());
    EXPECT_EQ(Saved().userId, QString("Ann"));
}

TEST_F(ConnectTest, OptionsOkWithoutChangesKeepsTheConnection) {
    auto lobby = OpenLobby();
    LobbySocket* before = client.socket();
    WriteConnectionSettings("elsewhere", "Other");  // to see that OK writes them again
    ModalScript script;
    script.Then(FillAndAccept({"Ann", peer.Address()}));
    lobby->optionsButton()->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(client.socket(), before);
    QTest::qWait(50);
    EXPECT_EQ(peer.ConnectionCount(), 1);
    EXPECT_TRUE(peer.IsOpen());
    EXPECT_EQ(Saved().server, peer.Address());
    EXPECT_EQ(Saved().userId, QString("Ann"));
}

TEST_F(ConnectTest, OptionsOkWithAnotherServerEmptiesTheListsAndReconnects) {
    auto lobby = OpenLobby();
    peer.SendMessage("ROOMLIST", "\r\nAlpha [1/8]\r\n");
    peer.SendMessage("PLAYERLIST", "\r\nAnn\r\nBob\r\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client.playerList().rowCount() == 2 && client.roomList().rowCount() == 1; }));

    LobbyPeer other;
    QSignalSpy statuses(lobby->StatusFieldOf(Field::Status), &QLineEdit::textChanged);
    ModalScript script;
    script.Then(FillAndAccept({"Ann", other.Address()}));
    lobby->optionsButton()->click();

    EXPECT_EQ(client.roomList().rowCount(), 0);
    EXPECT_EQ(client.playerList().rowCount(), 0);
    QStringList shown;
    for (const QList<QVariant>& change : statuses) shown << change.at(0).toString();
    EXPECT_EQ(shown, QStringList({"Disconnected", "Cconnected, logging in...\r\n"}));
    EXPECT_TRUE(other.WaitForConnections(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peer.IsOpen(); }));
    EXPECT_EQ(client.server(), other.Address());
    EXPECT_EQ(Saved().server, other.Address());
}

TEST_F(ConnectTest, ThePlayerAndServerFieldsShowWhatTheConnectionUses) {
    auto lobby = OpenLobby();
    LobbyPeer other;
    ModalScript script;
    script.Then(FillAndAccept({"Bea", other.Address()}));
    lobby->optionsButton()->click();
    ASSERT_TRUE(other.WaitForConnections(1));
    EXPECT_EQ(lobby->StatusFieldOf(Field::Player)->text(), QString("Bea"));
    EXPECT_EQ(lobby->StatusFieldOf(Field::Server)->text(), other.Address());

    // A refused name replaced in the Configure dialog that the close path opens.
    script.Then(Press("OK")).Then(FillAndAccept({"Bea2", other.Address()}));
    other.SendMessage("HELLO", "\r\nREJECT DUPLICATE ID\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.userId().isEmpty(); }));
    other.Close();
    ASSERT_TRUE(other.WaitForConnections(3));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script.Done() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(lobby->StatusFieldOf(Field::Player)->text(), QString("Bea2"));
    EXPECT_EQ(lobby->StatusFieldOf(Field::Server)->text(), other.Address());
}

TEST_F(ConnectTest, OptionsOkWithTheNameLeftEmptyExplainsAndStaysOpen) {
    auto lobby = OpenLobby();
    QString message;
    QString nameShown;
    bool stayedOpen = false;
    ModalScript script;
    script
        .Then([&](QWidget* configure) {
            for (const QLineEdit* edit : configure->findChildren<QLineEdit*>())
                if (edit->accessibleName() == QLatin1String("Player Name")) nameShown = edit->text();
            FillAndAccept({"", "elsewhere"})(configure);  // the message dialog runs inside
            stayedOpen = configure->isVisible();
            Press("Cancel")(configure);
        })
        .Then(ReadAndAccept(&message));
    lobby->optionsButton()->click();
    EXPECT_EQ(nameShown, QString("Ann"));  // what the connection uses, ready to be kept
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(message, kMissingSettings);
    // A refused OK takes nothing: the connection's name and server stay what they are.
    EXPECT_EQ(client.userId(), QString("Ann"));
    EXPECT_EQ(client.server(), peer.Address());
    EXPECT_EQ(lobby->StatusFieldOf(Field::Player)->text(), QString("Ann"));
    EXPECT_TRUE(peer.IsOpen());
    EXPECT_EQ(peer.ConnectionCount(), 1);
    EXPECT_EQ(Saved().userId, QString("Ann"));  // nothing was written
}

TEST_F(ConnectTest, ARefusingServerAsksAgainUntilCancelEndsTheProgram) {
    const QString refusing = corvelle::test::ServerSetting("127.0.0.1", RefusingPort());
    WriteConnectionSettings(refusing, "Ann");
    LobbyDialog lobby(client);
    QString first, second;
    ModalScript script;
    script.Then(ReadAndAccept(&first))
        .Then(FillAndAccept({"Ann", refusing}))
        .Then(ReadAndAccept(&second))
        .Then(Press("Cancel"));
    EXPECT_EQ(lobby.Run(), QDialog::Rejected);
    EXPECT_EQ(script.seen, QStringList({"Error", "Configure", "Error", "Configure"}));
    EXPECT_TRUE(script.unexpected.isEmpty());
    EXPECT_EQ(first, "Error connecting to " + refusing);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(lobby.Closing());
    EXPECT_EQ(client.connected(), 0);
    EXPECT_EQ(Saved().server, refusing);  // saved after every attempt
}

TEST_F(ConnectTest, StartUpFingerprintsTheGameAndRunsTheLobbyInDebugMode) {
    QTemporaryDir game;
    ASSERT_TRUE(game.isValid());
    QFile executable(game.filePath("vantor.exe"));
    ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
    executable.write("the game");
    executable.close();
    const QString records = corvelle::test::WriteInstallationRecord("Retail", game.path());
    WriteConnectionSettings(peer.Address(), "Ann");

    LobbyApp app(client, [] { return 0L; });
    ModalScript script;
    bool loggedIn = false;
    script.Then([&](QWidget* dialog) {
        auto* lobby = qobject_cast<LobbyDialog*>(dialog);
        ASSERT_NE(lobby, nullptr);
        EXPECT_TRUE(client.debugMode());
        ASSERT_TRUE(peer.WaitForConnections(1));
        peer.SendMessage("HELLO", "\r\nlogin\r\n");
        const QByteArray login =
            "login:Ann:" + QByteArray::fromStdString(Md5Fingerprint("the game", 8)) + "\r\n";
        loggedIn = peer.WaitForReceived(login);
        EXPECT_TRUE(lobby->outputPane()->toPlainText().contains("DEBUG: SEND: " +
                                                                QString::fromLatin1(login.trimmed())));
        lobby->QuitAction();
    });
    EXPECT_EQ(app.Run({"--no-debugger"}), 0);
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(app.gameFingerprint, Md5Fingerprint("the game", 8));
    QFile::remove(records);
}

TEST_F(ConnectTest, TheMuteSettingSilencesEverySound) {
    WriteConnectionSettings(peer.Address(), "Ann");
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quellmark", "Corvelle")
        .setValue("sound/mute", true);
    QSignalSpy started(&SoundPlayer::Instance(), &SoundPlayer::started);
    LobbyApp app(client, [] { return 0L; });
    ModalScript script;
    script.Then([&](QWidget* dialog) {
        auto* lobby = qobject_cast<LobbyDialog*>(dialog);
        QTest::qWait(50);  // the window's first picture, after which it would play its sound
        peer.SendMessage("LOBBYCHAT", "\r\n`Bob` hi\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return lobby->outputPane()->toPlainText().contains("hi"); }));
        EXPECT_FALSE(SoundPlayer::Instance().IsPlaying());
        lobby->QuitAction();
    });
    EXPECT_EQ(app.Run({}), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(started.size(), 0);
    EXPECT_TRUE(SoundPlayer::Instance().Muted());
    SoundPlayer::Instance().SetMuted(false);
}

TEST_F(ConnectTest, StartUpEndsWithMinusOneWhenTheSessionLayerFails) {
    WriteConnectionSettings(peer.Address(), "Ann");
    LobbyApp app(client, [] { return static_cast<long>(0x80004005); });
    QString shown;
    ModalScript script;
    script.Then(ReadAndAccept(&shown));
    EXPECT_EQ(app.Run({}), -1);
    EXPECT_EQ(script.seen, QStringList({"Corvelle"}));  // no lobby window after it
    QString expected = LobbyApp::SessionLayerFailedText();
    EXPECT_EQ(shown, expected.replace("\r\n", "\n"));
    EXPECT_EQ(peer.ConnectionCount(), 0);
}

TEST_F(ConnectTest, StartUpEndsWithMinusOneWhenTheSocketLayerFails) {
    WriteConnectionSettings(peer.Address(), "Ann");
    bool sessionLayerStarted = false;
    LobbyApp app(client, [&] {
        sessionLayerStarted = true;
        return 0L;
    });
    app.SetSocketLayerStart([] { return false; });
    QString shown;
    ModalScript script;
    script.Then(ReadAndAccept(&shown));
    EXPECT_EQ(app.Run({}), -1);
    EXPECT_EQ(script.seen, QStringList({"Corvelle"}));  // no lobby window after it
    EXPECT_EQ(shown, QString("Windows sockets initialization failed."));
    EXPECT_FALSE(sessionLayerStarted);
    EXPECT_EQ(peer.ConnectionCount(), 0);
}

TEST_F(ConnectTest, AServerCloseReconnectsAndARejectedNameIsAskedFor) {
    auto lobby = OpenLobby();
    ModalScript script;
    peer.Close();
    ASSERT_TRUE(peer.WaitForConnections(2));  // same settings: at once, without asking
    EXPECT_TRUE(script.seen.isEmpty());
    EXPECT_EQ(lobby->StatusFieldOf(Field::Status)->text(), QString("Cconnected, logging in...\r\n"));

    QString message;
    script.Then(ReadAndAccept(&message)).Then([&](QWidget* configure) {
        EXPECT_EQ(lobby->StatusFieldOf(Field::Status)->text(), QString("Disconnected"));
        FillAndAccept({"Ann2", peer.Address()})(configure);
    });
    peer.SendMessage("HELLO", "\r\nREJECT DUPLICATE ID\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.userId().isEmpty(); }));
    peer.Close();
    // The changed name connects from the dialog's OK, and the asking procedure once more.
    ASSERT_TRUE(peer.WaitForConnections(4));
    EXPECT_EQ(message, QString("That ID is already in use, please select another one."));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(client.userId(), QString("Ann2"));
    EXPECT_EQ(Saved().userId, QString("Ann2"));
    EXPECT_FALSE(lobby->Closing());
}

TEST_F(ConnectTest, CancelInsideTheDialogsOwnConnectEndsEverything) {
    const QString refusing = corvelle::test::ServerSetting("127.0.0.1", RefusingPort());
    LobbyDialog lobby(client);
    ModalScript script;
    // First start; OK with a refusing server connects from inside the dialog, fails, asks
    // again in a dialog of its own, and that one is cancelled.
    script.Then(FillAndAccept({"Ann", refusing})).Then(Press("OK")).Then(Press("Cancel"));
    EXPECT_EQ(lobby.Run(), QDialog::Rejected);
    EXPECT_EQ(script.seen, QStringList({"Configure", "Error", "Configure"}));
    EXPECT_TRUE(script.unexpected.isEmpty());  // the first procedure tried nothing more
    EXPECT_TRUE(lobby.Closing());
    EXPECT_EQ(client.connected(), 0);
}

}  // namespace
