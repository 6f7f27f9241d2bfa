#pragma once

#include <QStringList>
#include <functional>
#include <string>

class LobbyClient;

// The lobby client's start-up: debug mode from the command line, the settings' organisation,
// the installed game's fingerprint, the session layer, then the lobby window, run modally; the
// program ends when it closes.
class LobbyApp {
public:
    // The session layer's initialisation; 0 is success.
    using SessionLayerStart = std::function<long()>;

    LobbyApp(LobbyClient& client, SessionLayerStart startSessionLayer);

    // `arguments` without the program name. Returns the program's exit code: 0 when the lobby
    // window has closed, -1 when the session layer could not start.
    int Run(const QStringList& arguments);

    // The installed game executable's fingerprint; empty when none was found.
    std::string gameFingerprint;

    static QString SessionLayerFailedText();

private:
    LobbyClient& client_;
    SessionLayerStart startSessionLayer_;
};

// The whole program: answers --help and --version on the terminal, otherwise makes the
// application and runs the start-up above.
int CorvelleMain(int argc, char** argv, LobbyApp::SessionLayerStart startSessionLayer);
