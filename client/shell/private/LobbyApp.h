#pragma once

#include <QStringList>
#include <functional>
#include <string>

class LobbyClient;

// The lobby client's start-up: the socket layer, debug mode from the command line, the
// settings' organisation, the installed game's fingerprint, the session layer, then the lobby
// window, run modally; the program ends when it closes.
class LobbyApp {
public:
    // The session layer's initialisation; 0 is success.
    using SessionLayerStart = std::function<long()>;
    // The socket layer's (SocketLayer.h); true is success.
    using SocketLayerStart = std::function<bool()>;

    LobbyApp(LobbyClient& client, SessionLayerStart startSessionLayer);

    // `arguments` without the program name. Returns the program's exit code: 0 when the lobby
    // window has closed, -1 when the socket layer or the session layer could not start.
    int Run(const QStringList& arguments);

    // In place of StartSocketLayer, for tests of its failure.
    void SetSocketLayerStart(SocketLayerStart start) { startSocketLayer_ = std::move(start); }

    // The installed game executable's fingerprint; empty when none was found.
    std::string gameFingerprint;

    static QString SessionLayerFailedText();
    static QString SocketLayerFailedText();

private:
    LobbyClient& client_;
    SessionLayerStart startSessionLayer_;
    SocketLayerStart startSocketLayer_;
};

// The whole program: answers --help and --version on the terminal, otherwise makes the
// application and runs the start-up above.
int CorvelleMain(int argc, char** argv, LobbyApp::SessionLayerStart startSessionLayer);
