#pragma once

#include <functional>

class LobbyClient;
class LobbyWindow;

// The lobby window's connect procedure: asks for the player name and the server with the
// Configure dialog while either is empty, connects, shows "Error connecting to " + server and
// asks again on failure, and writes both settings after every attempt. It ends with a
// connection (true) or with Cancel in a Configure dialog (false), which closes the lobby
// window. Runs nest: the Configure dialog's OK runs the procedure again when the settings
// changed, and a Cancel in the inner run ends the outer one too.
class ConnectProcedure {
public:
    // `closeWindow` ends the lobby window's modal run with Cancel.
    ConnectProcedure(LobbyClient& client, LobbyWindow& window, std::function<void()> closeWindow);

    bool Run();
    // Runs before the "Error connecting to" dialog of each failed attempt.
    void SetOnFailedAttempt(std::function<void()> onFailed) { onFailedAttempt_ = std::move(onFailed); }
    // A run was cancelled: the window is closing, and no run tries again.
    bool Cancelled() const { return cancelled_; }

private:
    void ShowSettings();

    LobbyClient& client_;
    LobbyWindow& window_;
    std::function<void()> closeWindow_;
    std::function<void()> onFailedAttempt_;
    bool cancelled_ = false;
};
