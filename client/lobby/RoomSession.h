#pragma once

#include <QString>

// What the lobby protocol knows of the session of the room the player is in. The room layer's
// GameSession derives from it, so LobbyClient can own the session without depending on it.
class RoomSession {
public:
    virtual ~RoomSession() = default;

    QString roomUrl;     // the room's web page; empty when it has none
    int maxPlayers = 0;  // the most players in the game of a room this player created
};
