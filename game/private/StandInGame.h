#pragma once

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "DPlay.h"

// The stand-in for the game that a room's launch starts: it creates the game's session (on the
// host's machine) or joins it at the host's address, shows the session's name and its players,
// and writes one line per event to standard output and to its log.
class StandInGame : public QWidget {
public:
    struct Options {
        QString logPath;            // empty: standard output only
        int joinTimeoutMs = 20000;  // how long a join keeps trying while the host's game starts
    };

    // `settings` is the buffer GetConnectionSettings filled; a DPLCONNECTION heads it.
    StandInGame(std::vector<std::uint8_t> settings, const Options& options);
    ~StandInGame() override;

    // Opens the session and creates the local player; false (after a "failed" line) otherwise.
    bool Start();

    void Log(const QString& line);

private:
    HRESULT CreateSession();
    HRESULT JoinSession();
    void DrainQueue();
    void ShowPlayers();

    std::vector<std::uint8_t> settings_;
    DPLCONNECTION* connection_;
    Options options_;
    QFile log_;
    IDirectPlay3A* directPlay_ = nullptr;
    DPSESSIONDESC2 session_{};
    AutoResetEvent receiveEvent_;
    DPID localPlayer_ = 0;
    std::vector<std::uint8_t> buffer_;
    QTimer poll_;
    QLabel* sessionLabel_;
    QListWidget* playerList_;
};
