// fetchwell: started by the lobby client with an update order's options as its command line.
#include <QApplication>
#include <QDir>
#include <QStringList>

#include "CommandLine.h"
#include "UpdaterApp.h"

int main(int argc, char** argv) {
    // Taken before QApplication, which would consume arguments that look like its own options.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("fetchwell"));
    UpdaterApp updater(QDir::currentPath());
    if (updater.InitInstance(JoinArguments(arguments))) updater.Run();
    return 0;
}
