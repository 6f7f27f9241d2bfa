#pragma once

#include <QIcon>
#include <QTimer>
#include <memory>

#include "ChatInput.h"
#include "ConnectProcedure.h"
#include "LobbyWindow.h"
#include "SkinnedWindow.h"

class ChatServices;
class LobbyClient;
class LobbyListView;
class ListScrollBar;
class OutputPane;
class RoomDialog;
class SkinnedEdit;
class SoundButton;
class StatusField;

// The lobby window: a SkinnedWindow (caption-less, 560 x 420, bitmap 237, moved by dragging its
// background). It shows the room and player lists with their bitmap scroll bars, the output
// pane, the chat input, four status fields and the OPTIONS, CREATE and QUIT buttons, and is
// the LobbyWindow the protocol writes to. Run() initialises it (settings, connect procedure,
// keepalive timer) and runs it modally; QUIT, closing it, ":quit" or a cancelled connect end it.
class LobbyDialog : public SkinnedWindow, public LobbyWindow {
    Q_OBJECT

public:
    static constexpr int kKeepaliveIntervalMs = 30000;

    // The bitmaps the window reads while it is built and first painted, in that order: worth
    // reading ahead (BitmapPreload).
    static QStringList BitmapsOfItsFirstPicture();

    explicit LobbyDialog(LobbyClient& client, QWidget* parent = nullptr);
    // Plays "WAVE_HOLLOW" to its end before the window goes.
    ~LobbyDialog() override;

    // Initialisation, then the modal run unless the connect procedure was cancelled. Returns
    // the dialog's result.
    int Run();
    // Reads the settings, runs the connect procedure, shows the fields and starts the keepalive
    // timer. True when connected; false when the user cancelled (the window is then closing).
    bool Initialise();

    // LobbyWindow
    void AppendOutput(const QString& text) override;
    void AppendSessionLog(const QString& text) override { AppendOutput(text); }
    bool ShowLobbyChat(const QByteArray& line, const QString& shown) override;
    void SetStatusText(Field field, const QString& text) override;
    void ShowMessageDialog(const QString& text) override;
    bool ConnectToServer() override;
    void PlaySound(const QString& resourceName) override;
    void OpenUrl(const QString& url) override;
    void EnterRoom(const QString& hostAddress, const QString& roomUrl) override;
    void LeaveRoom() override;

    // Drops the connection and ends the modal run (QUIT button, closing, ":quit").
    void QuitAction();
    // Ends the modal run with Cancel at the next opportunity, also before it has begun.
    void CloseWithCancel();
    bool Closing() const { return closing_ || connectProcedure_.Cancelled(); }

    // The chat input's Enter: a local command, or chat sent and echoed.
    void accept() override;
    // Escape leaves the window open.
    void reject() override {}

    // The parts, for the keyboard, tests and accessibility.
    SkinnedEdit* chatInput() const { return chatInput_; }
    OutputPane* outputPane() const { return outputPane_; }
    LobbyListView* roomList() const { return roomList_; }
    LobbyListView* playerList() const { return playerList_; }
    ListScrollBar* roomScrollBar() const { return roomScrollBar_; }
    ListScrollBar* playerScrollBar() const { return playerScrollBar_; }
    SoundButton* optionsButton() const { return optionsButton_; }
    SoundButton* createButton() const { return createButton_; }
    SoundButton* quitButton() const { return quitButton_; }
    StatusField* StatusFieldOf(Field which) const;
    const QTimer& KeepaliveTimer() const { return keepaliveTimer_; }
    // The room window, built when first asked for (most players start in the lobby).
    RoomDialog* Room();
    ChatServices& Chat() const { return *chat_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void ShowStatus(StatusField* field, const QString& text);
    void LayOut();
    void OnOptions();
    void OnCreate();
    void JoinRoom();
    bool CompleteNameInChatInput();
    void CallBackOnLostConnection();

    LobbyClient& client_;

    ConnectProcedure connectProcedure_;
    ListScrollBar* playerScrollBar_;
    ListScrollBar* roomScrollBar_;
    SoundButton* optionsButton_;
    SoundButton* createButton_;
    SoundButton* quitButton_;
    SkinnedEdit* chatInput_;
    OutputPane* outputPane_;
    LobbyListView* roomList_;
    LobbyListView* playerList_;
    StatusField* playerField_;
    StatusField* statusField_;
    StatusField* serverField_;
    StatusField* delayField_;
    QIcon icon_;
    std::unique_ptr<ChatServices> chat_;  // before the room window, which uses it
    RoomDialog* room_ = nullptr;          // the one room window, run for each room visit

    QTimer keepaliveTimer_;
    ChatHistory chatHistory_;
    bool closing_ = false;
    // The running connect procedure began after a lost connection (not at start-up).
    bool reconnecting_ = false;
};
