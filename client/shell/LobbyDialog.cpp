#include "LobbyDialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "ChatServices.h"
#include "ConfigureDialog.h"
#include "CorvelleResources.h"
#include "DirectPlayObject.h"
#include "ListScrollBar.h"
#include "LobbyClient.h"
#include "LobbyListView.h"
#include "MessageDialog.h"
#include "OpenUrl.h"
#include "OutputPane.h"
#include "RoomDialog.h"
#include "ServerText.h"
#include "ShellSettings.h"
#include "SkinPalette.h"
#include "SkinnedEdit.h"
#include "SoundButton.h"
#include "SoundPlayer.h"
#include "StatusField.h"
#include "WindowPlacement.h"

QStringList LobbyDialog::BitmapsOfItsFirstPicture() {
    QStringList names;
    for (const char* caption : {"OPTIONS", "CREATE", "QUIT"})
        for (const char* face : {"U", "D", "F", "X"}) names << QLatin1String(caption) + QLatin1String(face);
    names << QStringLiteral("326");
    for (const char* part : {"BA", "BI", "TA", "TI", "DA", "DI", "BK"})
        names << QLatin1String("PLIST") + QLatin1String(part);
    names << QStringLiteral("237");
    return names;
}

LobbyDialog::LobbyDialog(LobbyClient& client, QWidget* parent)
    : SkinnedWindow(QStringLiteral("237"), kLobbyWindowSize, parent),
      client_(client),
      connectProcedure_(client, *this, [this] { CloseWithCancel(); }) {
    setObjectName(QStringLiteral("LobbyDialog"));
    // The program's main window: a window of its own (a taskbar entry), without a frame.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Corvelle Beta"));
    setAccessibleName(QStringLiteral("Corvelle lobby"));
    // Start-up has given the application the icon already; reading it again costs time.
    icon_ = QGuiApplication::windowIcon().isNull() ? AppIcon() : QGuiApplication::windowIcon();
    setWindowIcon(icon_);

    chatInput_ = new SkinnedEdit(this);
    chatInput_->setAccessibleName(QStringLiteral("Chat message"));
    chatInput_->installEventFilter(this);

    outputPane_ = new OutputPane(this);
    outputPane_->setAccessibleName(QStringLiteral("Lobby messages"));
    connect(outputPane_, &OutputPane::linkActivated, this, [this](const QString& url) { OpenUrl(url); });

    optionsButton_ = new SoundButton(QStringLiteral("OPTIONS"), this);
    createButton_ = new SoundButton(QStringLiteral("CREATE"), this);
    quitButton_ = new SoundButton(QStringLiteral("QUIT"), this);
    optionsButton_->setAccessibleName(QStringLiteral("Options"));
    createButton_->setAccessibleName(QStringLiteral("Create a game room"));
    quitButton_->setAccessibleName(QStringLiteral("Quit"));
    connect(optionsButton_, &QPushButton::clicked, this, &LobbyDialog::OnOptions);
    connect(createButton_, &QPushButton::clicked, this, &LobbyDialog::OnCreate);
    connect(quitButton_, &QPushButton::clicked, this, &LobbyDialog::QuitAction);

    playerList_ = new LobbyListView(this);
    playerList_->setModel(&client_.playerList());
    playerList_->SetStateImagesShown(true);
    playerList_->setAccessibleName(QStringLiteral("Players"));
    roomList_ = new LobbyListView(this);
    roomList_->setModel(&client_.roomList());
    roomList_->setAccessibleName(QStringLiteral("Rooms"));
    connect(roomList_, &QAbstractItemView::doubleClicked, this, [this] { JoinRoom(); });

    playerScrollBar_ = new ListScrollBar(this);
    roomScrollBar_ = new ListScrollBar(this);
    playerScrollBar_->Create(QStringLiteral("PLIST"));
    roomScrollBar_->Create(QStringLiteral("PLIST"));
    playerScrollBar_->setAccessibleName(QStringLiteral("Players scroll bar"));
    roomScrollBar_->setAccessibleName(QStringLiteral("Rooms scroll bar"));
    playerList_->AttachScrollBar(playerScrollBar_);
    roomList_->AttachScrollBar(roomScrollBar_);

    delayField_ = new StatusField(this);
    serverField_ = new StatusField(this);
    playerField_ = new StatusField(this);
    statusField_ = new StatusField(this);
    delayField_->setAccessibleName(QStringLiteral("TCP delay"));
    serverField_->setAccessibleName(QStringLiteral("Server"));
    playerField_->setAccessibleName(QStringLiteral("Player name"));
    statusField_->setAccessibleName(QStringLiteral("Connection status"));

    // Keyboard order: type, pick a room, look at the players, then the buttons.
    setTabOrder(chatInput_, roomList_);
    setTabOrder(roomList_, playerList_);
    setTabOrder(playerList_, optionsButton_);
    setTabOrder(optionsButton_, createButton_);
    setTabOrder(createButton_, quitButton_);
    setTabOrder(quitButton_, outputPane_);
    SetTypingTarget(chatInput_);

    keepaliveTimer_.setInterval(kKeepaliveIntervalMs);
    connect(&keepaliveTimer_, &QTimer::timeout, this, [this] { client_.KeepaliveTick(); });

    chat_ = std::make_unique<ChatServices>(ReadChatSettings(), MakeDesktopNotifier());
    chat_->SetIdentity([this] { return client_.userId(); }, [this] { return client_.server(); });
    playerList_->SetDimmedRows([this](const QString& name) { return chat_->ignoreList().Contains(name); });
    connect(chat_.get(), &ChatServices::ignoreListChanged, playerList_->viewport(),
            qOverload<>(&QWidget::update));
    // Lost for good, as far as the player waiting elsewhere is concerned: the connection went and
    // the first try to connect again failed too (not a blip). The lobby layer goes on trying;
    // before any login the connect procedure does, and its Error dialog follows.
    connectProcedure_.SetOnFailedAttempt([this] {
        if (std::exchange(reconnecting_, false)) CallBackOnLostConnection();
    });
    connect(&client_, &LobbyClient::reconnectScheduled, this, [this](int attempt, int) {
        if (attempt == 2) CallBackOnLostConnection();
    });

    LayOut();
}

LobbyDialog::~LobbyDialog() {
    if (client_.mainWindow() == this) client_.SetMainWindow(nullptr);
    PlayClosingSound(true);
}

void LobbyDialog::LayOut() {
    outputPane_->setGeometry(140, 60, 280, 305);
    chatInput_->setGeometry(140, 370, 415, 20);
    roomList_->setGeometry(425, 75, 108, 288);
    roomScrollBar_->setGeometry(533, 75, 19, 288);
    playerList_->setGeometry(5, 75, 108, 197);
    playerScrollBar_->setGeometry(113, 75, 19, 197);
    optionsButton_->move(5, 280);
    createButton_->move(5, 315);
    quitButton_->move(5, 350);
    delayField_->setGeometry(5, 395, 130, 20);
    serverField_->setGeometry(140, 395, 135, 20);
    playerField_->setGeometry(282, 395, 130, 20);
    statusField_->setGeometry(420, 396, 130, 20);
    outputPane_->SetIgnoreTyping(true);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        PlaceOnScreen(LobbyWindowPosition(screen->geometry()));
}

int LobbyDialog::Run() {
    Initialise();
    if (Closing()) return result();
    return exec();
}

bool LobbyDialog::Initialise() {
    client_.SetMainWindow(this);
    const ShellSettings settings = ReadShellSettings();
    client_.SetServer(settings.server);
    client_.SetUserId(settings.userId);
    // Several players on one machine each have their own address for their sessions; the
    // lobby server must see a room's host at the address its session listens on.
    client_.SetLocalAddress(QString::fromStdString(dplay::LoadSessionConfig().bindAddress));
    chat_->SetSoundsMuted(SoundPlayer::Instance().Muted());
    const bool connected = connectProcedure_.Run();
    ShowStatus(playerField_, client_.userId());
    ShowStatus(serverField_, client_.server());
    ShowStatus(statusField_, QStringLiteral("Connecting..."));
    update();
    keepaliveTimer_.start();
    chatInput_->setFocus();
    return connected;
}

// --- LobbyWindow ---

void LobbyDialog::AppendOutput(const QString& text) { outputPane_->AppendOutput(text); }

bool LobbyDialog::ShowLobbyChat(const QByteArray& line, const QString& shown) {
    const ChatServices::LineLook look = chat_->TakeLobbyLine(line, shown, this);
    if (look == ChatServices::LineLook::Hidden) {
        if (client_.debugMode())
            AppendOutput(
                QStringLiteral("DEBUG: hid a chat line: %1 is ignored\r\n").arg(LobbyChatSpeaker(shown)));
        return false;
    }
    outputPane_->AppendOutput(shown,
                              look == ChatServices::LineLook::Mention ? SkinMentionColour() : QColor());
    return true;
}

StatusField* LobbyDialog::StatusFieldOf(Field which) const {
    switch (which) {
        case Field::Status:
            return statusField_;
        case Field::Server:
            return serverField_;
        case Field::Player:
            return playerField_;
        case Field::Delay:
            return delayField_;
    }
    return statusField_;
}

void LobbyDialog::SetStatusText(Field which, const QString& text) { ShowStatus(StatusFieldOf(which), text); }

void LobbyDialog::ShowStatus(StatusField* field, const QString& text) {
    field->SetStatusText(text);
    // A text longer than the field shows its beginning, as the status texts are read.
    field->setCursorPosition(0);
}

void LobbyDialog::ShowMessageDialog(const QString& text) {
    MessageDialog message;
    message.text = text;
    message.exec();
}

void LobbyDialog::CallBackOnLostConnection() {
    chat_->Notice(AttentionKind::ConnectionLost, this,
                  QStringLiteral("The connection to %1 is lost.").arg(client_.server()));
}

// The close path's: the connection was lost.
bool LobbyDialog::ConnectToServer() {
    reconnecting_ = true;
    const bool connected = connectProcedure_.Run();
    reconnecting_ = false;
    return connected;
}

// The protocol's sounds stop whatever plays (the chat line's click among them).
void LobbyDialog::PlaySound(const QString& resourceName) { SoundPlayer::Instance().PlayAsync(resourceName); }

void LobbyDialog::OpenUrl(const QString& url) { ::OpenUrl(url); }

void LobbyDialog::EnterRoom(const QString& hostAddress, const QString& roomUrl) {
    EnterJoinedRoom(client_, *Room(), hostAddress, roomUrl);
}

void LobbyDialog::LeaveRoom() {
    // The room's own leaving (RoomDialog::Run) follows when its modal run ends.
    if (room_ && room_->isVisible()) room_->done(QDialog::Rejected);
}

// --- Actions ---

void LobbyDialog::QuitAction() {
    client_.CloseConnection();
    CloseWithCancel();
}

void LobbyDialog::CloseWithCancel() {
    closing_ = true;
    QDialog::done(QDialog::Rejected);
}

void LobbyDialog::accept() {
    const QString text = chatInput_->text();
    const ChatAction action = InterpretChatLine(text, client_.userId());
    if (action.kind == ChatAction::Kind::Nothing) return;
    chatHistory_.Add(text);
    switch (action.kind) {
        case ChatAction::Kind::DebugOn:
            client_.SetDebugMode(true);
            break;
        case ChatAction::Kind::DebugOff:
            client_.SetDebugMode(false);
            break;
        case ChatAction::Kind::Quit:
            QuitAction();
            break;
        case ChatAction::Kind::Local:
            chatInput_->clear();
            AppendOutput(chat_->Run(*action.local));
            return;
        case ChatAction::Kind::Chat:
            client_.SendChat(action.text);
            chat_->TakeOwnLine(action.echo.toUtf8(), QString());
            break;
        case ChatAction::Kind::Nothing:
            break;
    }
    chatInput_->clear();
    AppendOutput(action.echo);
}

void LobbyDialog::OnOptions() {
    ConfigureDialog configure(client_, *this);
    configure.exec();
}

void LobbyDialog::OnCreate() { CreateAndEnterRoom(client_, *Room(), this); }

RoomDialog* LobbyDialog::Room() {
    if (!room_) {
        room_ = new RoomDialog(client_, this);
        room_->SetChatServices(chat_.get());
    }
    return room_;
}

void LobbyDialog::JoinRoom() {
    const QModelIndex focused = roomList_->currentIndex();
    if (!focused.isValid()) return;
    client_.RequestJoinRoom(focused.row());
}

bool LobbyDialog::CompleteNameInChatInput() {
    QStringList names;
    for (int row = 0; row < client_.playerList().rowCount(); ++row)
        names.append(DecodeServerText(client_.playerList().RowText(row)));
    const auto completed = CompleteName(chatInput_->text(), chatInput_->cursorPosition(), names);
    if (!completed) return false;
    chatInput_->setText(completed->text);
    chatInput_->setCursorPosition(completed->cursor);
    return true;
}

// --- Window events ---

void LobbyDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    // Ending the modal run closes the window too; that close is not a second QUIT.
    if (!Closing()) QuitAction();
}

void LobbyDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            if (focusWidget() == roomList_) {
                JoinRoom();
            } else if (!ClickFocusedButton()) {
                accept();
            }
            return;
        default:
            break;
    }
    QDialog::keyPressEvent(event);
}

bool LobbyDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == chatInput_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up) {
            chatInput_->setText(chatHistory_.Older(chatInput_->text()));
            return true;
        }
        if (key->key() == Qt::Key_Down) {
            chatInput_->setText(chatHistory_.Newer(chatInput_->text()));
            return true;
        }
        if (key->key() == Qt::Key_Tab) return CompleteNameInChatInput();
    }
    return QDialog::eventFilter(watched, event);
}
