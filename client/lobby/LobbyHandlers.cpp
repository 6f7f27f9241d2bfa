// The handlers of the server's messages, one per keyword of LobbyClient's command table.
#include "LobbyClient.h"
#include "LobbyVocabulary.h"
#include "PayloadRules.h"
#include "ServerText.h"

namespace {

QString ToText(QByteArrayView bytes) { return DecodeServerText(bytes); }

QList<QByteArray> NonEmptyLines(QByteArrayView payload) {
    QList<QByteArray> lines = SplitIntoLines(payload);
    lines.removeIf([](const QByteArray& line) { return line.isEmpty(); });
    return lines;
}

QByteArray RoomRowPrefix(QByteArrayView name) { return name.toByteArray() + " ["; }

}  // namespace

void LobbyClient::OnServerIdent(QByteArray payload) {
    static constexpr QByteArrayView kBanner("\r\n--== Server Identification ==--\r\n");
    Output(ToText(kBanner.toByteArray() + payload + kBanner.toByteArray()));
}

void LobbyClient::OnMotd(QByteArray payload) {
    static constexpr QByteArrayView kBanner("\r\n--== Message Of The Day ==--\r\n");
    Output(ToText(kBanner.toByteArray() + payload + kBanner.toByteArray()));
}

void LobbyClient::OnHello(QByteArray payload) {
    if (payload == "\r\nlogin\r\n") {
        Send(protocol::LoginLine(userId_.toUtf8(), gameFingerprint_));
    } else if (payload == "\r\nOK\r\n") {
        SetField(LobbyWindow::Field::Status, QStringLiteral("Logged In!"));
        AfterLogin();
        Send(protocol::ListRoomsLine());
        Send(protocol::ListPlayersLine());
    } else if (payload == "\r\nREJECT DUPLICATE ID\r\n") {
        SetField(LobbyWindow::Field::Status, QStringLiteral("REJECTED: Dupe ID!"));
        // Back after a loss, the server may still hold our last connection until it notices it
        // is gone: the name is ours, so the client tries again later with the same name.
        if (reconnecting_ || everLoggedIn_) {
            Output(QStringLiteral("The lobby server still knows the name from the lost connection.\r\n"));
            return;
        }
        // Only for this run: the stored setting keeps the name.
        userId_.clear();
        if (socket()) socket()->MarkIdRejected();
    }
}

void LobbyClient::OnRoomList(QByteArray payload) {
    NoteDroppedRows("room", roomList_.AddMissingRows(NonEmptyLines(payload), LobbyListModel::kNoImage));
    if (motdRequested_ == 0) {
        Send(protocol::MotdLine());
        motdRequested_ = 1;
        Send(protocol::LobbyUrlLine());
    }
}

void LobbyClient::OnRoomNew(QByteArray payload) {
    const QByteArrayView rest = QByteArrayView(payload).sliced(qMin<qsizetype>(2, payload.size()));
    const qsizetype end = rest.indexOf("\r\n");
    if (end <= 0) return;
    const QByteArrayView name = rest.first(end);
    if (roomList_.FindPrefix(RoomRowPrefix(name)) >= 0) return;
    if (roomList_.AddRow(RoomRowPrefix(name) + "0/0]") < 0) NoteDroppedRows("room", 1);
}

void LobbyClient::OnRoomInfo(QByteArray payload) {
    const QByteArray name = LabelledValue(payload, "NAME=").value_or(QByteArray());
    const QByteArray players = LabelledValue(payload, "PLAYERS=").value_or(QByteArray());
    const QByteArray max = LabelledValue(payload, "MAX=").value_or(QByteArray());
    // A delete and an add of the row, done as one change so that the room keeps the focus.
    if (roomList_.ReplaceRow(roomList_.FindPrefix(RoomRowPrefix(name)),
                             RoomRowPrefix(name) + players + '/' + max + ']') < 0)
        NoteDroppedRows("room", 1);
}

void LobbyClient::OnRoomListDelete(QByteArray payload) {
    for (const QByteArray& name : NonEmptyLines(payload))
        roomList_.DeleteRow(roomList_.FindPrefix(RoomRowPrefix(name)));
}

void LobbyClient::OnPlayerList(QByteArray payload) {
    NoteDroppedRows("player", playerList_.AddMissingRows(NonEmptyLines(payload), 0));
}

void LobbyClient::NoteDroppedRows(const char* list, int dropped) {
    if (!debugMode_ || dropped <= 0) return;
    const LobbyListModel& rows = qstrcmp(list, "room") == 0 ? roomList_ : playerList_;
    Output(QStringLiteral("DEBUG: the %1 list is full (%2 rows): %3 new rows dropped\r\n")
               .arg(QLatin1String(list))
               .arg(rows.rowLimit())
               .arg(dropped));
}

void LobbyClient::OnPlayerListAdd(QByteArray payload) {
    OnPlayerList(std::move(payload));
    Send(protocol::ListPlayersLine());
}

void LobbyClient::OnPlayerListDelete(QByteArray payload) {
    // The whole name: a player who leaves never takes a longer name's row with it ("Al", "Alice").
    for (const QByteArray& name : NonEmptyLines(payload)) playerList_.DeleteRow(playerList_.FindExact(name));
}

void LobbyClient::OnPlayerListChange(QByteArray payload) {
    const QByteArrayView rest = QByteArrayView(payload).sliced(qMin<qsizetype>(2, payload.size()));
    const qsizetype equals = rest.indexOf('=');
    if (equals <= 0) return;
    const QByteArrayView afterName = rest.sliced(equals + 1);
    const qsizetype end = afterName.indexOf("\r\n");
    const QByteArrayView state = end < 0 ? QByteArrayView() : afterName.first(end);
    const int image = state == "INLOBBY" ? 0 : state == "INGAME" ? 2 : 1;
    playerList_.SetRowImage(playerList_.FindExact(rest.first(equals)), image);
}

void LobbyClient::OnLobbyChat(QByteArray payload) {
    // Senders write "<" and ">" as a backquote so chat cannot pass for a message marker.
    QByteArray text = payload.mid(2);
    text.replace('`', '<');
    if (!mainWindow_) return;
    // An ignored player's line makes no sound either.
    if (!text.isEmpty() && !mainWindow_->ShowLobbyChat(text, CutLongLines(ToText(text)))) return;
    mainWindow_->PlaySound(QStringLiteral("WAVE_FOCUSBUTTON"));
}

void LobbyClient::OnLobbyUrl(QByteArray payload) {
    if (mainWindow_) mainWindow_->OpenUrl(ToText(LeadingValue(payload)));
}

void LobbyClient::OnRoomCreate(QByteArray payload) {
    const bool reannounced = std::exchange(roomReannounced_, false);
    if (!gameSession_) return;
    if (payload.indexOf("OK") == 2) {
        if (!gameSession_->roomUrl().isEmpty()) Send(protocol::RoomUrlLine(gameSession_->roomUrl().toUtf8()));
        Send(protocol::RoomMaxLine(gameSession_->maxPlayers()));
        return;
    }
    const QString why = ToText(LeadingValue(payload));
    if (reannounced) {
        // The players in the room still have their session: it stays. The server may still list
        // the room under another host (it only lost our connection), or another room took the name.
        Output(QStringLiteral("The lobby server did not take the room %1 back (%2); the room goes on.\r\n")
                   .arg(roomName_, why));
        return;
    }
    // Nobody could find the room: the session goes, and the player hears why.
    Output(QStringLiteral("The lobby server refused the room %1: %2\r\n").arg(roomName_, why));
    if (mainWindow_) mainWindow_->LeaveRoom();
}

void LobbyClient::OnJoinRoom(QByteArray payload) {
    const std::optional<QByteArray> host = LabelledValue(payload, "DPLAYHOST=");
    if (!host) {
        const QByteArray answer = LeadingValue(payload);
        if (answer.startsWith("REJECT"))
            Output(QStringLiteral("The lobby server did not let you join %1: %2\r\n")
                       .arg(roomName_, ToText(answer)));
        return;
    }
    // There is one room window: an order to enter a room while one is open (through a nested
    // pass) would replace the session that window is using.
    if (roomVisits_ > 0 || gameSession_) return;
    const QByteArray url = LabelledValue(payload, "URL=").value_or(QByteArray());
    SetField(LobbyWindow::Field::Status, QStringLiteral("Entering Room..."));
    if (!mainWindow_) return;
    ++roomVisits_;
    mainWindow_->EnterRoom(ToText(*host), ToText(url));
    --roomVisits_;
}

void LobbyClient::OnFetchwell(QByteArray payload) {
    const QString program = FetchwellProgram();
    if (program.isEmpty()) return;
    // One argument, no shell: the downloader joins its arguments with spaces itself.
    StartDetachedWithArgument(program, FetchwellArgumentText(payload));
}
