#include "LobbyApp.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "CorvelleCommandLine.h"
#include "CorvelleResources.h"
#include "InstallationRecords.h"
#include "LobbyClient.h"
#include "LobbyDialog.h"
#include "ShellSettings.h"
#include "SocketLayer.h"
#include "SoundPlayer.h"

namespace {

// Releases the sound output once the first window (the lobby, or a dialog before it) has
// painted itself: see SoundPlayer::HoldOutput.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Posted twice: it runs when this picture is finished and after what was posted
            // while it was painted.
            QTimer::singleShot(0, this, [this] {
                QTimer::singleShot(0, this, [this] {
                    SoundPlayer::Instance().ReleaseOutput();
                    deleteLater();
                });
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

void HoldSoundUntilFirstPaint() {
    SoundPlayer::Instance().HoldOutput();
    qApp->installEventFilter(new FirstPaintWatch(qApp));
}

}  // namespace

LobbyApp::LobbyApp(LobbyClient& client, SessionLayerStart startSessionLayer)
    : client_(client),
      startSessionLayer_(std::move(startSessionLayer)),
      startSocketLayer_(StartSocketLayer) {}

QString LobbyApp::SessionLayerFailedText() {
    return QStringLiteral(
        "Microsoft COM interface failed to initialize.\r\nThis is required for DirectPlay.\r\nAre DirectPlay "
        "and DirectX installed correctly?");
}

QString LobbyApp::SocketLayerFailedText() { return QStringLiteral("Windows sockets initialization failed."); }

int LobbyApp::Run(const QStringList& arguments) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const BitmapPreload preload(LobbyDialog::BitmapsOfItsFirstPicture(),
                                screen ? screen->devicePixelRatio() : 1.0);
    if (!startSocketLayer_ || !startSocketLayer_()) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), SocketLayerFailedText(),
                        QMessageBox::Ok);
        box.exec();
        return -1;
    }
    client_.SetDebugMode(false);
    if (ParseCommandLine(arguments).debug) client_.SetDebugMode(true);

    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvelle"));
    QGuiApplication::setWindowIcon(AppIcon());
    // The lobby window is the program; dialogs that open before it or after it must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const ShellSettings settings = ReadShellSettings();
    SoundPlayer::Instance().SetMuted(settings.muteSounds);
    HoldSoundUntilFirstPaint();
    if (settings.maxListRows > 0) client_.SetListRowLimit(settings.maxListRows);

    gameFingerprint = DiscoverGameFingerprint(*OpenInstallationStore());
    client_.SetGameFingerprint(QByteArray::fromStdString(gameFingerprint));

    if (!startSessionLayer_ || startSessionLayer_() != 0) {
        QString text = SessionLayerFailedText();
        text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok);
        box.exec();
        return -1;
    }

    LobbyDialog lobby(client_);
    lobby.Run();
    return 0;
}

int CorvelleMain(int argc, char** argv, LobbyApp::SessionLayerStart startSessionLayer) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // Answered before any window system is needed, so they work on a plain terminal.
    const CorvelleCommandLine line = ParseCommandLine(arguments);
    if (line.help || line.version) {
        std::fputs((line.help ? HelpText() : VersionText()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    LobbyClient client;
    LobbyApp lobbyApp(client, std::move(startSessionLayer));
    return lobbyApp.Run(arguments);
}
