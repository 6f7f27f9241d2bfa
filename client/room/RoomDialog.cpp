#include "RoomDialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>

#include "ChatServices.h"
#include "CorvelleResources.h"
#include "CreateRoomDialog.h"
#include "GameSession.h"
#include "ListScrollBar.h"
#include "LobbyClient.h"
#include "LobbyListView.h"
#include "OutputPane.h"
#include "ServerText.h"
#include "SkinPalette.h"
#include "SkinnedEdit.h"
#include "SoundButton.h"
#include "StatusField.h"
#include "WindowPlacement.h"

namespace {
GameSession* Session(LobbyClient& client) { return dynamic_cast<GameSession*>(client.gameSession()); }
}  // namespace

RoomDialog::RoomDialog(LobbyClient& client, QWidget* parent)
    : SkinnedWindow(QStringLiteral("239"), kRoomWindowSize, parent), client_(client) {
    setObjectName(QStringLiteral("RoomDialog"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Corvelle GameRoom"));
    setAccessibleName(QStringLiteral("Game room"));

    // Created in the window's tab order: chat input, players, LAUNCH, QUITROOM, output pane.
    chatInput_ = new SkinnedEdit(this);
    chatInput_->setAccessibleName(QStringLiteral("Room chat message"));
    chatInput_->installEventFilter(this);
    playerList_ = new LobbyListView(this);
    playerList_->setModel(&players_);
    playerList_->setItemDelegate(new RoomPlayerDelegate(playerList_));
    linkRefresh_.setInterval(1000);
    connect(&linkRefresh_, &QTimer::timeout, this, &RoomDialog::RefreshLinks);
    playerList_->setAccessibleName(QStringLiteral("Players"));
    launchButton_ = new SoundButton(this);
    quitButton_ = new SoundButton(this);
    outputPane_ = new OutputPane(this);
    outputPane_->setAccessibleName(QStringLiteral("Room messages"));
    connect(outputPane_, &OutputPane::linkActivated, this, [this](const QString& url) {
        if (client_.mainWindow()) client_.mainWindow()->OpenUrl(url);
    });
    roomNameField_ = new StatusField(this);
    roomNameField_->setAccessibleName(QStringLiteral("Room name"));
    latencyField_ = new StatusField(this);
    latencyField_->setAccessibleName(QStringLiteral("Latency"));

    setTabOrder(chatInput_, playerList_);
    setTabOrder(playerList_, launchButton_);
    setTabOrder(launchButton_, quitButton_);
    setTabOrder(quitButton_, outputPane_);
    SetTypingTarget(chatInput_);

    connect(quitButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(launchButton_, &QPushButton::clicked, this, &RoomDialog::LaunchAction);
}

RoomDialog::~RoomDialog() = default;

void RoomDialog::SetChatServices(ChatServices* chat) {
    chat_ = chat;
    if (!chat_) return;
    playerList_->SetDimmedRows([this](const QString& name) { return chat_->ignoreList().Contains(name); });
    connect(chat_, &ChatServices::ignoreListChanged, playerList_->viewport(), qOverload<>(&QWidget::update));
}

void RoomDialog::Run() {
    Initialise();
    linkRefresh_.start();
    exec();
    linkRefresh_.stop();
    LeaveRoom();
}

void RoomDialog::Initialise() {
    launchButton_->BindToControl(QStringLiteral("LAUNCH"));
    quitButton_->BindToControl(QStringLiteral("QUITROOM"));
    launchButton_->setAccessibleName(QStringLiteral("Launch the game"));
    quitButton_->setAccessibleName(QStringLiteral("Leave the room"));
    const GameSession* session = Session(client_);
    launchButton_->setEnabled(session && session->isHost() == 1);
    LayOut();
    // Every visit starts with an empty room.
    outputPane_->clear();
    chatInput_->clear();
    latencyField_->SetStatusText(QString());
    roomNameField_->SetStatusText(client_.roomName());
    roomNameField_->setCursorPosition(0);
    TypeHere();
}

void RoomDialog::LayOut() {
    outputPane_->setGeometry(140, 60, 414, 305);
    chatInput_->setGeometry(140, 370, 414, 20);
    playerList_->setGeometry(5, 78, 130, 230);
    launchButton_->setGeometry(5, 315, 128, 35);
    quitButton_->setGeometry(5, 351, 128, 35);
    roomNameField_->setGeometry(5, 395, 270, 20);
    latencyField_->setGeometry(280, 395, 273, 20);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        PlaceOnScreen(RoomWindowPosition(screen->geometry()));
}

// "WAVE_THUNK" is the skinned window's, once the window's first picture is out.
void RoomDialog::ShowStep() {
    players_.Clear();
    GameSession* session = Session(client_);
    if (session) {
        for (const QByteArray& name : session->PlayerNames()) players_.AddRow(name);
        RefreshLinks();
        if (!session->roomUrl().isEmpty() && client_.mainWindow())
            client_.mainWindow()->OpenUrl(session->roomUrl());
    }
    if (client_.mainWindow())
        client_.mainWindow()->SetStatusText(LobbyWindow::Field::Status, QStringLiteral("Logged In"));
}

// --- RoomWindow ---

void RoomDialog::AppendRoomText(const QString& text) { outputPane_->AppendOutput(text); }

void RoomDialog::ShowRoomChat(const QByteArray& line) {
    const QString shown = CutLongLines(QString::fromUtf8(line));
    const ChatServices::LineLook look =
        chat_ ? chat_->TakeRoomLine(line, shown, client_.roomName(), this) : ChatServices::LineLook::Plain;
    if (look == ChatServices::LineLook::Hidden) {
        if (client_.debugMode() && client_.mainWindow())
            client_.mainWindow()->AppendOutput(
                QStringLiteral("DEBUG: ROOM: hid a chat line: %1 is ignored\r\n")
                    .arg(RoomChatSpeaker(shown)));
        return;
    }
    outputPane_->AppendOutput(shown + QStringLiteral("\r\n"),
                              look == ChatServices::LineLook::Mention ? SkinMentionColour() : QColor());
}

void RoomDialog::Notice(Moment moment, const QString& who) {
    if (!chat_) return;
    switch (moment) {
        case Moment::PlayerJoined:
            chat_->Notice(AttentionKind::RoomJoin, this,
                          QStringLiteral("%1 joined the room %2.").arg(who, client_.roomName()), who);
            break;
        case Moment::LaunchOrdered:
            chat_->Notice(AttentionKind::Launch, this,
                          QStringLiteral("The game in %1 is starting.").arg(client_.roomName()));
            break;
        case Moment::BecameHost:
            chat_->Notice(AttentionKind::BecameHost, this,
                          QStringLiteral("You are now the host of %1.").arg(client_.roomName()));
            break;
    }
}

void RoomDialog::EnableLaunch() { launchButton_->setEnabled(true); }

void RoomDialog::ShowMessageBox(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), shown, QMessageBox::Ok,
                    isVisible() ? this : parentWidget());
    box.setObjectName(QStringLiteral("RoomMessageBox"));
    box.exec();
}

void RoomDialog::EndProgram(int exitCode) { std::exit(exitCode); }

// --- Actions ---

void RoomDialog::accept() {
    chatHistory_.Add(chatInput_->text());
    if (RunLocalCommand(chatInput_->text())) return;
    const QString line = client_.userId() + QStringLiteral(": ") + chatInput_->text();
    if (chat_) chat_->TakeOwnLine(line.toUtf8(), client_.roomName());
    GameSession* session = Session(client_);
    if (session) session->SendChatText(line);
    chatInput_->clear();
    AppendRoomText(line);
    AppendRoomText(QStringLiteral("\r\n"));
    if (session) {
        if (const std::optional<DWORD> latency = session->Latency())
            latencyField_->SetStatusText(QString::asprintf("%lu ms", static_cast<unsigned long>(*latency)));
    }
    if (client_.inGame() == 1) client_.ReportInRoom();
}

// The chat inputs' own commands; the room's chat has no others (debug and quit are the lobby's).
bool RoomDialog::RunLocalCommand(const QString& text) {
    if (!chat_) return false;
    const std::optional<LocalChatCommand> command = ParseLocalChatCommand(text);
    if (!command) return false;
    chatInput_->clear();
    AppendRoomText(chat_->Run(*command));
    return true;
}

void RoomDialog::LaunchAction() {
    GameSession* session = Session(client_);
    if (session) session->LaunchFromHost();
}

// The session layer measures its links all the time (its keep-alive pings): this only reads.
void RoomDialog::RefreshLinks() {
    GameSession* session = Session(client_);
    if (!session) return players_.ClearLinks();
    players_.SetLinks(session->PlayerLinks());
    if (const std::optional<DWORD> latency = session->Latency())
        latencyField_->SetStatusText(QString::asprintf("%lu ms", static_cast<unsigned long>(*latency)));
}

void RoomDialog::LeaveRoom() {
    PlayClosingSound(false);
    if (GameSession* session = Session(client_)) session->DestroyLocalPlayer();
    client_.QuitRoom();
    players_.Clear();
    players_.ClearLinks();
}

// --- Window events ---

void RoomDialog::showEvent(QShowEvent* event) {
    SkinnedWindow::showEvent(event);
    // Typing goes to the room at once, in front of the lobby window.
    raise();
    activateWindow();
    ShowStep();
}

void RoomDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            if (!ClickFocusedButton()) accept();
            return;
        default:
            break;
    }
    // Escape: the base's cancel, which leaves the room as QUITROOM does.
    SkinnedWindow::keyPressEvent(event);
}

bool RoomDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == chatInput_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up:
                chatInput_->setText(chatHistory_.Older(chatInput_->text()));
                return true;
            case Qt::Key_Down:
                chatInput_->setText(chatHistory_.Newer(chatInput_->text()));
                return true;
            case Qt::Key_Tab: {
                QStringList names;
                for (int row = 0; row < players_.rowCount(); ++row)
                    names.append(QString::fromUtf8(players_.RowText(row)));
                const auto completed = CompleteName(chatInput_->text(), chatInput_->cursorPosition(), names);
                if (!completed) return false;
                chatInput_->setText(completed->text);
                chatInput_->setCursorPosition(completed->cursor);
                return true;
            }
            default:
                break;
        }
    }
    return SkinnedWindow::eventFilter(watched, event);
}

// --- Entering ---

void EnterJoinedRoom(LobbyClient& client, RoomDialog& room, const QString& hostAddress,
                     const QString& roomUrl) {
    auto session = std::make_unique<GameSession>(client, room);
    GameSession& joining = *session;
    client.BeginRoomVisit(client.roomName(), std::move(session));
    joining.SetRoomUrl(roomUrl);
    joining.JoinSession(hostAddress);
    room.Run();
}

void CreateAndEnterRoom(LobbyClient& client, RoomDialog& room, QWidget* parent) {
    CreateRoomDialog create(client, room, parent);
    if (create.exec() == QDialog::Accepted) room.Run();
}
