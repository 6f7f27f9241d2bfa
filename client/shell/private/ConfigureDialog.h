#pragma once

#include <QDialog>

class LobbyClient;
class LobbyWindow;
class QComboBox;
class QLineEdit;

// The "Configure" dialog: the player name and the lobby server. It works on the lobby client's
// `server` and `userId` directly. Each run starts with an empty name and the current server.
// OK takes both values before checking them; when either is empty it explains and stays open;
// otherwise it saves them, and when they changed it drops the connection, empties the lists and
// runs the window's connect procedure before it closes.
class ConfigureDialog : public QDialog {
    Q_OBJECT

public:
    // The server list's two entries: the development server of the README, by name and by the
    // address the run script has it listen on.
    static const QStringList& DefaultServers();

    ConfigureDialog(LobbyClient& client, LobbyWindow& window, QWidget* parent = nullptr);

    int exec() override;
    void accept() override;

    QLineEdit* PlayerNameEdit() const { return playerName_; }
    QComboBox* ServerBox() const { return server_; }

private:
    LobbyClient& client_;
    LobbyWindow& window_;
    QLineEdit* playerName_;
    QComboBox* server_;
};
