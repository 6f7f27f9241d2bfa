#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include "Lobby.h"

namespace corvelle::lobbyd {

struct LobbyOptions {
    QHostAddress listenAddress = QHostAddress::Any;
    quint16 port = 4500;  // 0: any free port (the log says which)
    LobbyConfig lobby;
    int idleTimeoutMs = 120'000;    // well above the client's 30 s keepalive
    int loginTimeoutMs = 30'000;    // from the connect to the login; the client logs in at once
    int maxClients = 4000;          // what the broadcast benchmark shows it serving in time
    int maxPerAddress = 32;         // connections from one address (IPv6: one /64) at once
    qsizetype maxOutput = 4 << 20;  // bytes queued for one client before it counts as not reading
    double commandRate = 50;        // commands per second and client; bursts of four seconds' worth
    double chatRate = 20;           // chat lines per second from one address, all its clients together
    int flushDelayMs = 2;           // how long a message may wait to leave with the next ones
    int writeThreads = 4;           // threads that help write to many clients at once; 0: none
    QString configPath;             // the configuration file read, or empty when none was
};

struct OptionsOutcome {
    enum class Action { Run, CheckConfig, Help, Version, Error };
    Action action = Action::Error;
    QString text;  // help, version or the error
    LobbyOptions options;
};

// Reads lobbyd's command line (the program's name first) and its configuration file (named by
// --config, or the default one when it exists), the command line taking precedence, and checks
// every text that will travel to clients, so a bad setting is an error at start-up, not a
// garbled message later. Running it again gives what a reload should apply.
OptionsOutcome ParseLobbyOptions(const QStringList& arguments);

}  // namespace corvelle::lobbyd
