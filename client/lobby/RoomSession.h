#pragma once

#include <QString>

// What the lobby protocol knows of the session of the room the player is in. The room layer's
// GameSession derives from it, so LobbyClient can own the session without depending on it.
class RoomSession {
public:
    virtual ~RoomSession() = default;

    // The room's web page; empty when it has none.
    const QString& roomUrl() const { return roomUrl_; }
    void SetRoomUrl(const QString& url) { roomUrl_ = url; }
    // The most players in the game of a room this player created.
    int maxPlayers() const { return maxPlayers_; }
    void SetMaxPlayers(int maximum) { maxPlayers_ = maximum; }
    // 1 while this player hosts the room's session (it announces the room to a lobby server
    // that comes back after a loss).
    virtual int isHost() const { return 0; }
    // Whether the game this player's room launched here still runs.
    virtual bool gameRunning() const { return false; }

private:
    QString roomUrl_;
    int maxPlayers_ = 0;
};
