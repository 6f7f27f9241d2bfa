#pragma once

#include "LobbyWindow.h"

// A lobby window that shows nothing and never connects: for running the protocol without any
// window (benchmarks, fuzzing).
class NullLobbyWindow : public LobbyWindow {
public:
    void AppendOutput(const QString&) override {}
    void SetStatusText(Field, const QString&) override {}
    void ShowMessageDialog(const QString&) override {}
    bool ConnectToServer() override { return false; }
    void PlaySound(const QString&) override {}
    void OpenUrl(const QString&) override {}
    void EnterRoom(const QString&, const QString&) override {}
};
