#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>
#include <memory>

#include "LobbyClient.h"
#include "LobbyDialog.h"
#include "LobbyPeer.h"
#include "ModalScript.h"
#include "Printers.h"
#include "ShellSettings.h"
#include "SkinnedEdit.h"
#include "UrlCatcher.h"

using corvelle::test::FillAndAccept;
using corvelle::test::LobbyPeer;
using corvelle::test::ModalScript;
using corvelle::test::Press;
using corvelle::test::ReadAndAccept;
using corvelle::test::RefusingPort;
using corvelle::test::UrlCatcher;

// A lobby client, a scripted server on loopback, and clean settings for every test.
class LobbyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quellmark", "Corvelle");
        settings.clear();
        client.SetConnectTimeout(3000);
    }

    static ShellSettings Saved() { return ReadShellSettings(); }

    // The lobby window logged in to `peer` as `user`, shown but not run modally.
    std::unique_ptr<LobbyDialog> OpenLobby(const QString& user = "Ann") {
        WriteConnectionSettings(peer.Address(), user);
        auto lobby = std::make_unique<LobbyDialog>(client);
        EXPECT_TRUE(lobby->Initialise());
        lobby->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(lobby.get()));
        EXPECT_TRUE(peer.WaitForConnections(1));
        return lobby;
    }

    // Types a line into the chat input and presses Enter.
    static void Say(LobbyDialog& lobby, const QString& line) {
        lobby.chatInput()->setFocus();
        QTest::keyClicks(lobby.chatInput(), line);
        QTest::keyClick(lobby.chatInput(), Qt::Key_Return);
    }

    LobbyClient client;
    LobbyPeer peer;
};
