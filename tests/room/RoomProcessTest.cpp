// The room windows in separate processes (room_player), over the real session layer on
// 127.0.21.N, each with a scripted lobby peer on its lobby connection that checks the exact
// lines the client sends.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "LobbyPeer.h"

namespace {

// One player's process and its own lobby peer.
class Player {
public:
    // peerTimeoutMs: the session layer's, when not its default.
    Player(const QString& name, const QString& address, const QString& folder, int peerTimeoutMs = 0)
        : name_(name), folder_(folder) {
        QDir().mkpath(folder_ + "/config");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", folder_ + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("CORVELLE_DPLAY_BIND", address);
        QProcess registering;
        registering.setProcessEnvironment(env);
        registering.start(VANTOR_STANDIN_PATH, {"--register", "--", "--log", GameLog()});
        EXPECT_TRUE(registering.waitForFinished(20000) && registering.exitCode() == 0);
        if (peerTimeoutMs > 0) {
            QSettings store(folder_ + "/config/Corvelle/dplay.conf", QSettings::IniFormat);
            store.setValue("session/peerTimeout", peerTimeoutMs);
        }

        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(ROOM_PLAYER_PATH, {peer.Address(), name});
    }
    ~Player() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        // The games the launches started run detached, on past the player: end them.
        static const QRegularExpression launched("launched pid=(\\d+)");
        for (const QRegularExpressionMatch& match : launched.globalMatch(QString::fromUtf8(GameLines())))
            ::kill(static_cast<pid_t>(match.captured(1).toLongLong()), SIGKILL);
    }

    void Do(const QByteArray& command) { process_.write(command + "\n"); }
    void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
    void Kill() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }

    // Waits for a report, exactly (after its time stamp); true when it came.
    bool WaitFor(const QString& event, int timeoutMs = 10000) {
        const bool seen = QTest::qWaitFor([&] { return Seen(event); }, timeoutMs);
        if (!seen)
            ADD_FAILURE() << name_.toStdString() << " never reported \"" << event.toStdString()
                          << "\"; last: " << lines_.mid(qMax(0, lines_.size() - 5)).join(" / ").toStdString();
        return seen;
    }
    // Asks with the command until a report that begins with `prefix` contains `part`.
    bool AskUntil(const QByteArray& command, const QString& prefix, const QString& part, int timeoutMs) {
        const bool seen = QTest::qWaitFor(
            [&] {
                Do(command);
                QTest::qWait(100);
                return Last(prefix).contains(part);
            },
            timeoutMs);
        if (!seen)
            ADD_FAILURE() << name_.toStdString() << ": no \"" << part.toStdString() << "\" in \""
                          << Last(prefix).toStdString() << "\"";
        return seen;
    }
    QString Last(const QString& prefix) const {
        for (qsizetype i = lines_.size() - 1; i >= 0; --i)
            if (lines_[i].section(' ', 1).startsWith(prefix)) return lines_[i].section(' ', 1);
        return {};
    }
    bool Seen(const QString& event) const {
        for (const QString& line : lines_)
            if (line.section(' ', 1) == event) return true;
        return false;
    }
    // What the peer received since the last call.
    QByteArray NewlySent() {
        const QByteArray all = peer.Received();
        const QByteArray fresh = all.mid(sentSeen_);
        sentSeen_ = all.size();
        return fresh;
    }
    bool WaitForSent(const QByteArray& bytes) {
        const bool seen = QTest::qWaitFor([&] { return peer.Received().mid(sentSeen_) == bytes; }, 10000);
        const QByteArray got = NewlySent();
        if (!seen)
            ADD_FAILURE() << name_.toStdString() << " sent \"" << got.toStdString() << "\", not \""
                          << bytes.toStdString() << "\"";
        return seen;
    }
    QString GameLog() const { return folder_ + "/game.log"; }
    QByteArray GameLines() const {
        QFile log(GameLog());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    corvelle::test::LobbyPeer peer;

private:
    QString name_;
    QString folder_;
    QProcess process_;
    QStringList lines_;
    qsizetype sentSeen_ = 0;
};

QByteArray JoinRoom(const QByteArray& host) { return "\r\nDPLAYHOST=" + host + "\r\nURL=\r\n"; }

TEST(RoomProcesses, CreateJoinChatLaunchHostLossAndLeaving) {
    QTemporaryDir folder;
    Player ann("ann", "127.0.21.2", folder.filePath("ann"));
    Player bob("bob", "127.0.21.3", folder.filePath("bob"));
    Player cy("cy", "127.0.21.4", folder.filePath("cy"));
    for (Player* player : {&ann, &bob, &cy}) {
        ASSERT_TRUE(player->peer.WaitForConnections(1));
        ASSERT_TRUE(player->WaitFor("lobby"));
        player->NewlySent();
    }

    // ann creates the room; the server's confirmation brings the maximum.
    ann.Do("create Fun 3");
    ASSERT_TRUE(ann.WaitForSent("CREATE ROOM Fun\r\n"));
    ASSERT_TRUE(ann.WaitFor("room-shown"));
    ann.peer.SendMessage("ROOMCREATE", "\r\nOK\r\n");
    ASSERT_TRUE(ann.WaitForSent("ROOMMAX 3\r\n"));
    ASSERT_TRUE(ann.WaitFor("players ann"));
    ann.Do("launch-enabled");
    ASSERT_TRUE(ann.WaitFor("launch-enabled 1"));

    // bob and cy double-click the room's row; their servers let them in.
    for (Player* player : {&bob, &cy}) {
        player->peer.SendMessage("ROOMLIST", "\r\nFun [1/3]\r\n");
        ASSERT_TRUE(player->WaitForSent("motd\r\nLOBBYURL\r\n"));
    }
    bob.Do("join 0");
    ASSERT_TRUE(bob.WaitForSent("JOINROOM Fun\r\n"));
    bob.peer.SendMessage("JOINROOM", JoinRoom("127.0.21.2"));
    ASSERT_TRUE(bob.WaitFor("room-shown"));
    ASSERT_TRUE(bob.WaitFor("players ann,bob"));
    ASSERT_TRUE(ann.WaitFor("players ann,bob"));
    bob.Do("launch-enabled");
    ASSERT_TRUE(bob.WaitFor("launch-enabled 0"));
    cy.Do("join 0");
    ASSERT_TRUE(cy.WaitForSent("JOINROOM Fun\r\n"));
    cy.peer.SendMessage("JOINROOM", JoinRoom("127.0.21.2"));
    for (Player* player : {&ann, &bob, &cy}) ASSERT_TRUE(player->WaitFor("players ann,bob,cy"));

    // Chat crosses; before any launch no "INROOM".
    ann.Do("say hi");
    for (Player* player : {&ann, &bob, &cy}) ASSERT_TRUE(player->WaitFor("pane ann: hi\\n"));

    // LAUNCH: "INGAME" from each, the host's game creating the session, the others joining it.
    ann.Do("launch");
    for (Player* player : {&ann, &bob, &cy}) ASSERT_TRUE(player->WaitForSent("INGAME\r\n"));
    // One session: the host's game lists all three, and every game names the same instance.
    const auto instance = [](const QByteArray& lines) {
        const QRegularExpressionMatch found =
            QRegularExpression("^session (created|joined) .*instance=(\\S+)$",
                               QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(lines));
        return found.hasMatch() ? found.captured(2) : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return ann.GameLines().contains("players count=3") && !instance(ann.GameLines()).isEmpty() &&
                   instance(bob.GameLines()) == instance(ann.GameLines()) &&
                   instance(cy.GameLines()) == instance(ann.GameLines());
        },
        20000))
        << ann.GameLines().toStdString() << "--\n"
        << bob.GameLines().toStdString() << "--\n"
        << cy.GameLines().toStdString();
    EXPECT_TRUE(ann.GameLines().contains("mode=create session=Fun player=ann"));
    EXPECT_TRUE(bob.GameLines().contains("mode=join session=Fun player=bob"));
    EXPECT_TRUE(cy.GameLines().contains("mode=join session=Fun player=cy"));

    // From now on each chat line is followed by "INROOM".
    cy.Do("say back");
    ASSERT_TRUE(cy.WaitForSent("INROOM\r\n"));
    ASSERT_TRUE(ann.WaitFor("pane ann: hi\\ncy: back\\n"));

    // The host dies: bob, the oldest player left, takes over.
    ann.Kill();
    ASSERT_TRUE(bob.WaitFor("pane ann: hi\\ncy: back\\nYou are now the session host.\\n"));
    ASSERT_TRUE(cy.WaitFor("pane ann: hi\\ncy: back\\nbob is now the session host.\\n"));
    ASSERT_TRUE(bob.WaitForSent("ROOMHOST bob"));
    for (Player* player : {&bob, &cy}) ASSERT_TRUE(player->WaitFor("players bob,cy"));
    bob.Do("launch-enabled");
    ASSERT_TRUE(bob.WaitFor("launch-enabled 1"));

    // Escape leaves the room with its two lines.
    for (Player* player : {&cy, &bob}) {
        player->Do("escape");
        ASSERT_TRUE(player->WaitFor("room-left"));
    }
    EXPECT_TRUE(bob.WaitForSent("ROOMQUIT bob\r\nlist rooms\r\n"));
    EXPECT_TRUE(cy.WaitForSent("ROOMQUIT cy\r\nlist rooms\r\n"));

    // A room whose host is gone: the failure box, the room window all the same, a clean leave.
    cy.peer.SendMessage("JOINROOM", JoinRoom("127.0.21.2"));
    ASSERT_TRUE(
        cy.WaitFor("box Corvelle|DirectPlay: \\nJoin GameRoom, Failure to Open\\nDPERR_NOSESSIONS\\n"));
    cy.Do("say anyone?");
    ASSERT_TRUE(cy.WaitFor("pane cy: anyone?\\n"));
    ASSERT_TRUE(cy.WaitForSent("INROOM\r\n"));
    cy.Do("escape");
    EXPECT_TRUE(cy.WaitForSent("ROOMQUIT cy\r\nlist rooms\r\n"));
}

}  // namespace

namespace {

// The check before LAUNCH: a member that stops answering (its process stopped; the layer's peer
// time-out is long here, so it stays a member) shows "not at all" at the host within 3 s, and
// the host's LAUNCH names it while the others' games start.
TEST(RoomProcesses, TheHostSeesWhoCannotBeReachedAndLaunchNamesThem) {
    QTemporaryDir folder;
    Player ann("ann", "127.0.21.12", folder.filePath("ann"), 15000);
    Player bob("bob", "127.0.21.13", folder.filePath("bob"), 15000);
    Player cy("cy", "127.0.21.14", folder.filePath("cy"), 15000);
    for (Player* player : {&ann, &bob, &cy}) {
        ASSERT_TRUE(player->peer.WaitForConnections(1));
        ASSERT_TRUE(player->WaitFor("lobby"));
    }
    ann.Do("create Far 3");
    ASSERT_TRUE(ann.WaitFor("room-shown"));
    for (Player* player : {&bob, &cy}) {
        player->peer.SendMessage("ROOMLIST", "\r\nFar [1/3]\r\n");
        ASSERT_TRUE(player->WaitForSent("motd\r\nLOBBYURL\r\n"));
        player->Do("join 0");
        ASSERT_TRUE(player->WaitForSent("JOINROOM Far\r\n"));
        player->peer.SendMessage("JOINROOM", JoinRoom("127.0.21.12"));
        ASSERT_TRUE(player->WaitFor("room-shown"));
    }
    ASSERT_TRUE(ann.WaitFor("players ann,bob,cy"));
    ASSERT_TRUE(ann.AskUntil("links", "links ", "cy=direct, ", 5000));
    EXPECT_TRUE(ann.Last("links ").startsWith("links ann=host,bob=direct, "))
        << ann.Last("links ").toStdString();
    ASSERT_TRUE(bob.AskUntil("links", "links ", "ann=host; direct, ", 5000));

    cy.Signal(SIGSTOP);
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(ann.AskUntil("links", "links ", "cy=not at all", 3000));
    EXPECT_LE(cut.elapsed(), 3000);
    ann.NewlySent();
    bob.NewlySent();
    ann.Do("launch");
    ASSERT_TRUE(ann.WaitFor("pane LAUNCH: cy cannot reach the host: no game starts there.\\n"));
    ASSERT_TRUE(ann.WaitForSent("INGAME\r\n"));
    ASSERT_TRUE(bob.WaitForSent("INGAME\r\n"));
    cy.Signal(SIGCONT);
    // Cy's way back brings no late launch: it was never sent one.
    ASSERT_TRUE(ann.AskUntil("links", "links ", "cy=direct, ", 5000));
    QTest::qWait(500);
    EXPECT_EQ(cy.NewlySent().count("INGAME"), 0);
}

}  // namespace
