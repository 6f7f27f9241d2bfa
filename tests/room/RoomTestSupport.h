#pragma once
// What the room session tests share: a room window that records every call the session makes of
// it, and a lobby connection to a scripted lobby peer that records every byte sent to it.
#include <QString>
#include <QStringList>
#include <optional>

#include "LobbyClient.h"
#include "LobbyListModel.h"
#include "LobbyPeer.h"  // the test kit
#include "RoomWindow.h"

namespace roomtest {

class RecordingRoomWindow : public RoomWindow {
public:
    LobbyListModel& PlayerList() override { return players; }
    void AppendRoomText(const QString& text) override { roomText += text; }
    void EnableLaunch() override { ++launchEnabled; }
    void ShowMessageBox(const QString& text) override { messageBoxes << text; }
    void EndProgram(int exitCode) override { endedWith = exitCode; }

    LobbyListModel players;
    QString roomText;
    int launchEnabled = 0;
    QStringList messageBoxes;
    std::optional<int> endedWith;
};

// One player's side of the lobby: a LobbyClient logged on to its own scripted peer (nothing
// is dispatched; the peer only records), with a window that records the lobby pane.
struct LobbySide {
    explicit LobbySide(const QString& userId) : window(client) {
        client.SetUserId(userId);
        client.SetServer(peer.Address());
        connected = client.OpenConnection() && peer.WaitForConnections(1);
    }
    // The lines the client sent to its lobby server so far, once they have all arrived.
    QByteArray Sent() {
        peer.WaitForEverythingSent(client);
        return peer.Received();
    }

    corvelle::test::LobbyPeer peer;
    LobbyClient client;
    corvelle::test::RecordingWindow window;
    RecordingRoomWindow room;
    bool connected = false;
};

}  // namespace roomtest
