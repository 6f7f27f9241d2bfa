#pragma once

#include <QByteArray>
#include <QString>

// Everything the lobby protocol hands to the lobby window. The shell's lobby dialog implements
// it; the protocol reaches the window only through here, so it runs without any widget.
// All calls come on the user-interface thread. Texts are plain text, never rich text: they hold
// what the server sent.
class LobbyWindow {
public:
    // The four read-only fields along the bottom of the lobby window.
    enum class Field {
        Status,  // connection state: "Logged In!", "Disconnected", "Entering Room..."
        Server,  // the server setting
        Player,  // the player name
        Delay,   // "TCP Delay: " and a number
    };

    virtual ~LobbyWindow() = default;

    // Appends the text to the output pane and scrolls so its last line is visible.
    virtual void AppendOutput(const QString& text) = 0;

    // A line of the session layer's log (debug mode only: refused frames, link changes), with
    // its "\r\n". The lobby dialog shows it in the output pane; a window without that pane
    // drops it.
    virtual void AppendSessionLog(const QString& text) { (void)text; }

    // A line of lobby chat: `line` its bytes as received (with the backquotes turned back into
    // "<"), `shown` how the pane shows them (decoded, long lines cut). False when it is not shown (an ignored
    // player's).
    virtual bool ShowLobbyChat(const QByteArray& line, const QString& shown) {
        (void)line;
        AppendOutput(shown);
        return true;
    }

    // Replaces the text of one of the fields.
    virtual void SetStatusText(Field field, const QString& text) = 0;

    // Runs the modal "Error" dialog showing the text; returns after OK.
    virtual void ShowMessageDialog(const QString& text) = 0;

    // The connect procedure: asks for the settings when they are missing and retries until a
    // connection is made (true) or the user cancels (false; the window is then closing).
    // Called by the close path after the server has closed the connection.
    virtual bool ConnectToServer() = 0;

    // Plays one of the program's wave resources by name ("WAVE_FOCUSBUTTON"), without waiting.
    virtual void PlaySound(const QString& resourceName) = 0;

    // Opens an "http://" or "ftp://" address in the web browser; anything else is dropped.
    virtual void OpenUrl(const QString& url) = 0;

    // Enters a game room the server told us to join: creates the room's GameSession, begins
    // the visit with it (LobbyClient::BeginRoomVisit) with its roomUrl, joins the session hosted at
    // hostAddress and runs the room window modally. Returns when the player has left the room.
    virtual void EnterRoom(const QString& hostAddress, const QString& roomUrl) = 0;

    // Ends the room visit under way, as leaving the room does (the server refused the room the
    // player created); nothing when no room window runs. Must return at once.
    virtual void LeaveRoom() {}
};
