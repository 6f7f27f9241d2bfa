// fetchwell: started by the lobby client with an update order's options as its command line.
#include <QApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

#include "CommandLine.h"
#include "ProgramEnd.h"
#include "UpdaterApp.h"

namespace {
// An update order always holds -MD5= and -URL=, so a lone --help or --version is never one.
constexpr char kHelpText[] =
    "Usage: fetchwell -URL=ftp://HOST[:PORT]/PATH -MD5=FINGERPRINT [OPTION=VALUE]...\n"
    "The Vantor update downloader: fetches one file by anonymous FTP, checks its MD5\n"
    "fingerprint and installs it, keeping the file that was there until the new one is whole.\n"
    "The lobby client starts it with the options of the lobby server's update order.\n"
    "\n"
    "  -URL=URL                  the file's ftp:// address\n"
    "  -MD5=FINGERPRINT          the new file's MD5 fingerprint (32 hex digits)\n"
    "  -REMOTEDIR=TEMPLATE       where the file goes: $VANTOR\\path (the game's folder),\n"
    "                            $CORVELLE\\path or $TEMP\\path (the current folder)\n"
    "  -FILE=NAME                the file's name, as the dialog shows it\n"
    "  -EXCLUDEMD5=FINGERPRINT   never replace an installed file with this fingerprint\n"
    "  -ONLYUPGRADEMD5=FINGERPRINT  only replace an installed file with this fingerprint\n"
    "  -EXECUTE=NO               leave \"Execute On Receive\" unticked (other values tick it)\n"
    "  -RESTART=YES              ask the player to quit the lobby client first\n"
    "  --help                    show this text and exit\n"
    "  --version                 show the version and exit\n"
    "\n"
    "A value runs to the next blank followed by a hyphen. Without -URL= or -MD5=, or when the\n"
    "installed file needs no update, fetchwell ends without showing anything.\n";
}  // namespace

int main(int argc, char** argv) {
    // Taken before QApplication, which would consume arguments that look like its own options.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    // Answered before any window system is needed, so they work on a plain terminal.
    if (arguments == QStringList{QStringLiteral("--help")}) return std::fputs(kHelpText, stdout) < 0;
    if (arguments == QStringList{QStringLiteral("--version")})
        return std::fputs("fetchwell " CORVELLE_VERSION "\n", stdout) < 0;

    // Every window, file and the application object are gone when this block ends.
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("fetchwell"));
        UpdaterApp updater(QDir::currentPath());
        if (updater.InitInstance(JoinArguments(arguments))) updater.Run();
    }
    EndProgram(0);
}
