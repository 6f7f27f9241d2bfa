// One player's lobby client for the room tests and the room benchmark: the real lobby window
// and room window (on whatever platform Qt is given, offscreen in the tests), driven by lines
// on standard input, reporting on standard output. Every report line begins with the time
// (CLOCK_MONOTONIC, milliseconds) and the event.
//
//   room_player SERVER NAME
//
// Commands: "create NAME MAX" (CREATE, then the dialog), "join ROW" (double-click on a row of
// the room list), "say TEXT" (the room's chat input and Enter), "launch", "escape", "pane",
// "players", "rooms", "launch-enabled", "links". Reports: "lobby", "room-shown", "room-left", "players A,B",
// "rooms A,B" (the lobby's room list), "links A=MARKS,B=MARKS" (the player rows' marks in words), "pane TEXT"
// (line breaks as \n), "box TITLE|TEXT" (a message box, answered with OK), "launch-enabled 0|1", "dialog
// TITLE" (any other modal dialog, left to the commands).
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "CreateRoomDialog.h"
#include "ListScrollBar.h"
#include "LobbyClient.h"
#include "LobbyDialog.h"
#include "LobbyListView.h"
#include "OutputPane.h"
#include "RoomDialog.h"
#include "ShellSettings.h"
#include "SkinnedEdit.h"
#include "SoundButton.h"

namespace {

qint64 NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Report(const QString& event) {
    std::printf("%lld %s\n", static_cast<long long>(NowMs()), event.toUtf8().constData());
    std::fflush(stdout);
}

QString OneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1String("\\n")); }

QString Rows(const LobbyListModel& model) {
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) rows << QString::fromUtf8(model.RowText(i));
    return rows.join(QLatin1Char(','));
}

// Answers message boxes and reports the room window's comings and goings.
class Watcher : public QObject {
public:
    Watcher(RoomDialog& room) : room_(room) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                Report(QStringLiteral("box ") + box->windowTitle() + QLatin1Char('|') + OneLine(box->text()));
                QTimer::singleShot(0, box, [box] { box->accept(); });
            } else if (watched == &room_) {
                Report(QStringLiteral("room-shown"));
            } else if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal()) {
                Report(QStringLiteral("dialog ") + dialog->windowTitle());
            }
        } else if (event->type() == QEvent::Hide && watched == &room_) {
            Report(QStringLiteral("room-left"));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    RoomDialog& room_;
};

void Create(LobbyDialog& lobby, const QString& name, const QString& max) {
    // Filled from inside the dialog's own modal run, as a player would.
    QTimer::singleShot(0, [name, max] {
        auto* dialog = qobject_cast<CreateRoomDialog*>(QApplication::activeModalWidget());
        if (!dialog) return Report(QStringLiteral("error no create dialog"));
        dialog->nameField()->setText(name);
        dialog->maxPlayersField()->setText(max);
        QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    });
    lobby.createButton()->click();
}

void Join(LobbyDialog& lobby, int row) {
    LobbyListView* rooms = lobby.roomList();
    const QModelIndex index = rooms->model()->index(row, 0);
    if (!index.isValid()) return Report(QStringLiteral("error no room row %1").arg(row));
    Report(QStringLiteral("double-click"));
    const QPoint at = rooms->visualRect(index).center();
    QTest::mouseClick(rooms->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(rooms->viewport(), Qt::LeftButton, {}, at);
}

void Command(LobbyClient& client, LobbyDialog& lobby, RoomDialog& room, const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("create")) {
        Create(lobby, rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
    } else if (verb == QLatin1String("join")) {
        Join(lobby, rest.toInt());
    } else if (verb == QLatin1String("say")) {
        room.chatInput()->setText(rest);
        QTest::keyClick(room.chatInput(), Qt::Key_Return);
        Report(QStringLiteral("said"));
    } else if (verb == QLatin1String("launch")) {
        Report(QStringLiteral("launch-pressed"));
        room.launchButton()->click();
    } else if (verb == QLatin1String("escape")) {
        QTest::keyClick(&room, Qt::Key_Escape);
    } else if (verb == QLatin1String("pane")) {
        Report(QStringLiteral("pane ") + OneLine(room.outputPane()->toPlainText()));
    } else if (verb == QLatin1String("players")) {
        Report(QStringLiteral("players ") + Rows(room.PlayerList()));
    } else if (verb == QLatin1String("rooms")) {
        Report(QStringLiteral("rooms ") + Rows(client.roomList()));
    } else if (verb == QLatin1String("links")) {
        QStringList rows;
        const RoomPlayerList& players = room.PlayerRows();
        for (int i = 0; i < players.rowCount(); ++i)
            rows << QString::fromUtf8(players.RowText(i)) + QLatin1Char('=') + players.MarkText(i);
        Report(QStringLiteral("links ") + rows.join(QLatin1Char(',')));
    } else if (verb == QLatin1String("launch-enabled")) {
        Report(QStringLiteral("launch-enabled %1").arg(room.launchButton()->isEnabled() ? 1 : 0));
    } else {
        Report(QStringLiteral("error unknown command ") + verb);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: room_player SERVER NAME\n");
        return 2;
    }
    WriteConnectionSettings(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    LobbyClient client;
    LobbyDialog lobby(client);
    RoomDialog& room = *lobby.Room();
    Watcher watcher(room);
    LobbyListModel& players = room.PlayerList();
    const auto reportPlayers = [&] { Report(QStringLiteral("players ") + Rows(players)); };
    QObject::connect(&players, &QAbstractItemModel::rowsInserted, reportPlayers);
    QObject::connect(&players, &QAbstractItemModel::rowsRemoved, reportPlayers);
    QObject::connect(&players, &QAbstractItemModel::modelReset, reportPlayers);
    QObject::connect(room.outputPane(), &QPlainTextEdit::textChanged,
                     [&] { Report(QStringLiteral("pane ") + OneLine(room.outputPane()->toPlainText())); });

    // Commands run from whichever event loop is running: the lobby's, a dialog's or the room's.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return QCoreApplication::exit(0);
        }
        pending.append(buffer, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            QTimer::singleShot(0, &lobby,
                               [&client, &lobby, &room, line] { Command(client, lobby, room, line); });
        }
    });
    if (!lobby.Initialise()) return 1;
    lobby.show();
    Report(QStringLiteral("lobby"));
    lobby.exec();
    return 0;
}
