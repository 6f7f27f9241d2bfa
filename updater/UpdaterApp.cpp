#include "UpdaterApp.h"

#include <QFile>

#include "CommandLine.h"
#include "InstallationRecords.h"
#include "Md5Fingerprint.h"
#include "UpdaterDialog.h"

UpdaterApp::UpdaterApp(QString currentDirectory) : currentDirectory_(std::move(currentDirectory)) {}

QString UpdaterApp::backupPath() const { return currentDirectory_ + QStringLiteral("/fwl.tmp"); }

bool UpdaterApp::InitInstance(const QString& commandLine) {
    settings = ReadCommandLine(commandLine);
    if (settings.incomplete) return false;
    settings.destinationPath = ExpandDestination(
        settings.destinationTemplate, currentDirectory_,
        [] {
            const auto main = OpenInstallationStore();
            const auto beta = OpenPublicBetaStore();
            return DiscoverGameDirectory(*main, *beta);
        },
        &settings.destinationFolder);
    if (!settings.destinationPath.isEmpty())
        settings.installedFingerprint = QString::fromStdString(
            Md5FileFingerprint(QFile::encodeName(settings.destinationPath).toStdString()));
    return IsUpdateNeeded(settings, settings.installedFingerprint);
}

void UpdaterApp::Run() {
    UpdaterDialog dialog(settings, backupPath());
    dialog.setDownloadLimits(limits);
    dialog_ = &dialog;
    dialog.exec();
    dialog_ = nullptr;
}
