#include "ConfigureDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LobbyClient.h"
#include "LobbyWindow.h"
#include "MessageDialog.h"
#include "ShellSettings.h"

const QStringList& ConfigureDialog::DefaultServers() {
    static const QStringList servers{QStringLiteral("127.0.0.1"), QString::fromLatin1(kDefaultServer)};
    return servers;
}

ConfigureDialog::ConfigureDialog(LobbyClient& client, LobbyWindow& window, QWidget* parent)
    : QDialog(parent), client_(client), window_(window) {
    setWindowTitle(QStringLiteral("Configure"));
    setObjectName(QStringLiteral("ConfigureDialog"));

    playerName_ = new QLineEdit(this);
    playerName_->setAccessibleName(QStringLiteral("Player Name"));
    server_ = new QComboBox(this);
    server_->setEditable(true);
    server_->setInsertPolicy(QComboBox::InsertAlphabetically);
    server_->addItems(DefaultServers());
    server_->model()->sort(0);
    server_->setMinimumContentsLength(24);
    server_->setAccessibleName(QStringLiteral("Server"));

    auto* nameLabel = new QLabel(QStringLiteral("Player Name"), this);
    nameLabel->setBuddy(playerName_);
    auto* serverLabel = new QLabel(QStringLiteral("Server"), this);
    serverLabel->setBuddy(server_);

    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConfigureDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ConfigureDialog::reject);

    auto* fields = new QVBoxLayout;
    fields->addWidget(nameLabel);
    fields->addWidget(playerName_);
    fields->addSpacing(6);
    fields->addWidget(serverLabel);
    fields->addWidget(server_);
    fields->addStretch();
    auto* layout = new QGridLayout(this);
    layout->addLayout(fields, 0, 0);
    layout->addWidget(buttons, 0, 1);
    setTabOrder(playerName_, server_);
}

int ConfigureDialog::exec() {
    window_.SetStatusText(LobbyWindow::Field::Player, client_.userId());
    // The name the connection uses, so that OK without typing keeps it (empty when none is set
    // or the server refused it).
    playerName_->setText(client_.userId());
    server_->setEditText(client_.server());
    playerName_->setFocus();
    return QDialog::exec();
}

void ConfigureDialog::accept() {
    const QString oldServer = client_.server();
    const QString oldUserId = client_.userId();
    // Nothing is taken before the check passes: a refused OK, then Cancel, leaves the
    // connection's name and server as they were (and the fields showing them).
    const QString userId = playerName_->text();
    const QString server = server_->currentText();
    if (userId.isEmpty() || server.isEmpty()) {
        MessageDialog message;
        message.text = QStringLiteral(
            "A player name, alternate player name, and server must be set before a connection can be "
            "established. Please provide this information to continue.");
        message.exec();
        return;
    }
    client_.SetUserId(userId);
    client_.SetServer(server);
    WriteConnectionSettings(client_.server(), client_.userId());
    if (client_.server() != oldServer || client_.userId() != oldUserId) {
        client_.CloseConnection();
        window_.SetStatusText(LobbyWindow::Field::Status, QStringLiteral("Disconnected"));
        client_.ClearLists();
        window_.ConnectToServer();
    }
    QDialog::accept();
}
