#include "CreateRoomDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "GameSession.h"
#include "LobbyClient.h"
#include "RoomEntries.h"

CreateRoomDialog::CreateRoomDialog(LobbyClient& client, RoomWindow& room, QWidget* parent)
    : QDialog(parent), client_(client), room_(room) {
    setObjectName(QStringLiteral("CreateRoomDialog"));
    setWindowTitle(QStringLiteral("Create New GameRoom"));

    auto* nameLabel = new QLabel(QStringLiteral("Gameroom Name"), this);
    name_ = new QLineEdit(this);
    auto* maxLabel = new QLabel(QStringLiteral("Max Players"), this);
    maxPlayers_ = new QLineEdit(this);
    auto* urlLabel = new QLabel(QStringLiteral("Room URL"), this);
    url_ = new QLineEdit(this);
    locked_ = new QCheckBox(QStringLiteral("Locked"), this);
    invisible_ = new QCheckBox(QStringLiteral("Invisible"), this);
    invisible_->setLayoutDirection(Qt::RightToLeft);  // its text on the left of the box
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    ok_->setDefault(true);
    ok_->setAutoDefault(true);

    // Shown for what rooms may offer later; nothing reads them.
    locked_->setEnabled(false);
    invisible_->setEnabled(false);
    password_->setEnabled(false);

    nameLabel->setBuddy(name_);
    maxLabel->setBuddy(maxPlayers_);
    urlLabel->setBuddy(url_);
    passwordLabel->setBuddy(password_);
    maxPlayers_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);

    auto* layout = new QGridLayout(this);
    layout->addWidget(nameLabel, 0, 0, 1, 2);
    layout->addWidget(name_, 1, 0, 1, 2);
    layout->addWidget(maxLabel, 2, 0);
    layout->addWidget(maxPlayers_, 2, 1, Qt::AlignRight);
    layout->addWidget(invisible_, 3, 0, 1, 2, Qt::AlignLeft);
    layout->addWidget(urlLabel, 0, 2);
    layout->addWidget(url_, 1, 2);
    layout->addWidget(locked_, 2, 2);
    layout->addWidget(passwordLabel, 3, 2);
    layout->addWidget(password_, 4, 2);
    layout->addWidget(ok_, 0, 3, 2, 1, Qt::AlignTop);
    layout->addWidget(cancel_, 2, 3, 2, 1, Qt::AlignTop);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 2);

    setTabOrder(name_, maxPlayers_);
    setTabOrder(maxPlayers_, url_);
    setTabOrder(url_, ok_);
    setTabOrder(ok_, cancel_);

    connect(ok_, &QPushButton::clicked, this, &CreateRoomDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    const RememberedRoom remembered = ReadRememberedRoom();
    name_->setText(remembered.name);
    url_->setText(remembered.url);
    maxPlayers_->setText(QString::number(remembered.maxPlayers));
    name_->setFocus();
}

void CreateRoomDialog::accept() {
    const int maxPlayers = LeadingInteger(maxPlayers_->text());
    const QString name = name_->text();
    // Read at each press: lobby traffic goes on while the dialog is open.
    const bool taken = client_.roomList().FindPrefix((name + QStringLiteral(" [")).toUtf8()) >= 0;
    const QString errors = RoomEntryErrors(maxPlayers, name, taken);
    if (!errors.isEmpty()) {
        if (client_.mainWindow()) client_.mainWindow()->ShowMessageDialog(errors);
        return;
    }

    auto session = std::make_unique<GameSession>(client_, room_);
    GameSession& hosting = *session;
    client_.BeginRoomVisit(name, std::move(session));
    hosting.SetRoomUrl(url_->text());
    hosting.SetMaxPlayers(maxPlayers);
    hosting.HostSession(name);
    // A room is listed only once its session is open: nobody could join it otherwise.
    if (hosting.HasOpenSession()) client_.CreateRoom();
    QDialog::accept();
    WriteRememberedRoom({client_.roomName(), url_->text(), maxPlayers});
}
