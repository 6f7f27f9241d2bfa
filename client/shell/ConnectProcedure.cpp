#include "ConnectProcedure.h"

#include <optional>

#include "ConfigureDialog.h"
#include "LobbyClient.h"
#include "LobbyWindow.h"
#include "MessageDialog.h"
#include "ShellSettings.h"

ConnectProcedure::ConnectProcedure(LobbyClient& client, LobbyWindow& window,
                                   std::function<void()> closeWindow)
    : client_(client), window_(window), closeWindow_(std::move(closeWindow)) {}

void ConnectProcedure::ShowSettings() {
    window_.SetStatusText(LobbyWindow::Field::Player, client_.userId());
    window_.SetStatusText(LobbyWindow::Field::Server, client_.server());
}

bool ConnectProcedure::Run() {
    // Built when first needed, then kept for this run: most runs connect without either.
    std::optional<ConfigureDialog> configure;
    std::optional<MessageDialog> message;
    client_.BeginConnectProcedure();
    bool settingsNeeded = client_.userId().isEmpty() || client_.server().isEmpty();
    for (;;) {
        if (settingsNeeded) {
            ShowSettings();
            if (!configure) configure.emplace(client_, window_);
            if (configure->exec() != QDialog::Accepted) {
                cancelled_ = true;
                closeWindow_();
                return false;
            }
            // Cancelled in a procedure that this dialog's OK ran: the window is going, so no
            // more attempts and no more dialogs.
            if (cancelled_) return false;
        }
        const bool opened = client_.OpenConnection();
        if (opened) {
            window_.SetStatusText(LobbyWindow::Field::Status,
                                  QStringLiteral("Cconnected, logging in...\r\n"));
            // The fields show what this connection uses (a name or a server just entered).
            ShowSettings();
        } else {
            if (onFailedAttempt_) onFailedAttempt_();
            if (!message) message.emplace();
            message->text = QStringLiteral("Error connecting to ") + client_.server();
            message->exec();
            settingsNeeded = true;
        }
        // Saved after every attempt, so a mistyped server is still there at the next start.
        WriteConnectionSettings(client_.server(), client_.userId());
        if (opened) return true;
    }
}
