#pragma once

#include <QDialog>

class LobbyClient;
class QCheckBox;
class QLineEdit;
class QPushButton;
class RoomWindow;

// "Create New GameRoom": the room's name, its most players and its web page. OK checks the
// entries and, when they pass, hosts the room's session, tells the lobby server and remembers
// the entries; a failed check shows every message in one message dialog and keeps this one open.
// Cancel changes nothing.
class CreateRoomDialog : public QDialog {
    Q_OBJECT

public:
    // The room's GameSession reports to `room`, the window that runs once this one is accepted.
    CreateRoomDialog(LobbyClient& client, RoomWindow& room, QWidget* parent = nullptr);

    void accept() override;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* maxPlayersField() const { return maxPlayers_; }
    QLineEdit* urlField() const { return url_; }

private:
    LobbyClient& client_;
    RoomWindow& room_;
    QLineEdit* name_;
    QLineEdit* maxPlayers_;
    QLineEdit* url_;
    QCheckBox* locked_;
    QCheckBox* invisible_;
    QLineEdit* password_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
