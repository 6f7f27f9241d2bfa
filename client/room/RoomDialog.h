#pragma once

#include <QTimer>

#include "ChatHistory.h"
#include "RoomPlayerList.h"
#include "RoomWindow.h"
#include "SkinnedWindow.h"

class ChatServices;
class LobbyClient;
class LobbyListView;
class OutputPane;
class SkinnedEdit;
class SoundButton;
class StatusField;

// The game room window: a SkinnedWindow (caption-less, 560 x 420, bitmap 239, moved by
// dragging its background). It shows the room's players, its chat (the output pane and the chat input), the
// room name and the session's latency, and the LAUNCH and QUITROOM buttons. There is one for the
// life of the lobby window; each room visit runs it modally (Run), and the end of the run
// leaves the room (LeaveRoom). It is the RoomWindow the room's GameSession reports to.
class RoomDialog : public SkinnedWindow, public RoomWindow {
    Q_OBJECT

public:
    explicit RoomDialog(LobbyClient& client, QWidget* parent = nullptr);
    ~RoomDialog() override;

    // The lobby window's chat services (ignore list, logs, attention, local commands); without
    // them the room shows every line and has no local commands.
    void SetChatServices(ChatServices* chat);

    // The visit: initialisation, the modal run until QUITROOM or Escape, then LeaveRoom.
    // client.gameSession() holds the room's GameSession (hosted or joined, possibly failed).
    void Run();

    // RoomWindow
    LobbyListModel& PlayerList() override { return players_; }
    const RoomPlayerList& PlayerRows() const { return players_; }
    void AppendRoomText(const QString& text) override;
    void ShowRoomChat(const QByteArray& line) override;
    void Notice(Moment moment, const QString& who) override;
    void EnableLaunch() override;
    void ShowMessageBox(const QString& text) override;
    void EndProgram(int exitCode) override;

    // The chat input's Enter: the chat line goes to the other players and into the pane.
    void accept() override;
    // The LAUNCH button.
    void LaunchAction();

    // The parts, for the keyboard, tests and accessibility.
    SkinnedEdit* chatInput() const { return chatInput_; }
    OutputPane* outputPane() const { return outputPane_; }
    LobbyListView* playerList() const { return playerList_; }
    SoundButton* launchButton() const { return launchButton_; }
    SoundButton* quitButton() const { return quitButton_; }
    StatusField* roomNameField() const { return roomNameField_; }
    StatusField* latencyField() const { return latencyField_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Initialise();
    void LayOut();
    void ShowStep();
    void LeaveRoom();
    bool RunLocalCommand(const QString& text);
    // The player list's marks and the latency field, from what the session knows now.
    void RefreshLinks();

    LobbyClient& client_;
    RoomPlayerList players_;
    QTimer linkRefresh_;

    SoundButton* quitButton_;
    SoundButton* launchButton_;
    StatusField* latencyField_;
    SkinnedEdit* chatInput_;
    OutputPane* outputPane_;
    LobbyListView* playerList_;
    StatusField* roomNameField_;
    ChatServices* chat_ = nullptr;
    ChatHistory chatHistory_;
};

// Entering a room from the lobby window. Both run the room window and return when the player
// has left the room.
// Joining, on the server's order to enter a room: a new GameSession joins the session at the host's address.
void EnterJoinedRoom(LobbyClient& client, RoomDialog& room, const QString& hostAddress,
                     const QString& roomUrl);
// Creating, from the CREATE button: the Create New GameRoom dialog, then the room window when it
// was accepted.
void CreateAndEnterRoom(LobbyClient& client, RoomDialog& room, QWidget* parent);
