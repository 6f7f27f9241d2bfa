#pragma once

#include <QByteArray>
#include <QString>

#include "ServerText.h"

class LobbyListModel;

// What a room's GameSession hands to the room window. The room window implements it; the
// session reaches the window only through here, so the session runs without any widget.
// Every call comes on the user-interface thread: the receive thread never calls it, it posts
// its work to that thread (see GameSession.h).
//
// The lobby side of a room visit goes through LobbyClient itself: its mainWindow gets the lobby
// pane's reports (AppendOutput) and the "In Session" status, and its operations tell the lobby
// server what happens in the room (ReportInGame, ClaimHost, ...).
class RoomWindow {
public:
    virtual ~RoomWindow() = default;

    // The rows of the room's player list (the model its list view shows). The session adds a
    // row per arriving player (AddRow) and deletes the row FindExact finds for a leaving one.
    virtual LobbyListModel& PlayerList() = 0;

    // Appends the text to the room's output pane and scrolls to its end; the text brings its own
    // "\r\n" where it has one.
    virtual void AppendRoomText(const QString& text) = 0;

    // A chat line from another player, its bytes as they came (UTF-8): shown in the output pane
    // with "\r\n", unless the window hides it (an ignored player's). A member's line may be as
    // long as a session message (65 000 bytes): it is cut like the lobby's.
    virtual void ShowRoomChat(const QByteArray& line) {
        AppendRoomText(CutLongLines(QString::fromUtf8(line)) + QStringLiteral("\r\n"));
    }

    // Moments the player may want to hear of while away from the windows.
    enum class Moment {
        PlayerJoined,   // `who` has entered the room
        LaunchOrdered,  // the host pressed LAUNCH
        BecameHost,     // this player is the room's host now
    };
    virtual void Notice(Moment moment, const QString& who) {
        (void)moment;
        (void)who;
    }

    // Enables the LAUNCH button: this player has become the session's host. It stays enabled.
    virtual void EnableLaunch() = 0;

    // A modal message box titled "Corvelle", with an exclamation icon and OK; returns after OK.
    virtual void ShowMessageBox(const QString& text) = 0;

    // Ends the program with the exit code (the session layer is unusable). The real window
    // does not return; a test's may, and the session then has no lobby object.
    virtual void EndProgram(int exitCode) = 0;
};
