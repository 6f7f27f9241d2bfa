#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class LobbyClient;
class QCheckBox;
class QLineEdit;
class QPushButton;
class RoomSession;

// "Create New GameRoom": the room's name, its most players and its web page. OK checks the
// entries and, when they pass, hosts the room's session, tells the lobby server and remembers
// the entries; a failed check shows every message in one message dialog and keeps this one open.
// Cancel changes nothing.
class CreateRoomDialog : public QDialog {
    Q_OBJECT

public:
    // Makes the room's session and hosts it under the room name (reporting its own failures).
    struct Hosting {
        std::function<std::unique_ptr<RoomSession>()> newSession;
        std::function<void(RoomSession& session, const QString& roomName)> host;
    };

    CreateRoomDialog(LobbyClient& client, Hosting hosting, QWidget* parent = nullptr);

    void accept() override;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* maxPlayersField() const { return maxPlayers_; }
    QLineEdit* urlField() const { return url_; }

private:
    LobbyClient& client_;
    Hosting hosting_;
    QLineEdit* name_;
    QLineEdit* maxPlayers_;
    QLineEdit* url_;
    QCheckBox* locked_;
    QCheckBox* invisible_;
    QLineEdit* password_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
