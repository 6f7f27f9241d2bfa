#include "UpdaterApp.h"

#include <QFile>
#include <QTimer>

#include <time.h>

#include <cstdio>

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
    // For benchmarks only (bench_updater): GO! pressed as soon as the dialog runs, its moment on
    // the monotonic clock on standard error, so the run from GO! to the file installed can be
    // timed without a person.
    if (qEnvironmentVariableIsSet("FETCHWELL_BENCH_PRESS_GO"))
        QTimer::singleShot(0, &dialog, [&dialog] {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "GO! %lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stderr);
            dialog.accept();
        });
    dialog.exec();
    dialog_ = nullptr;
}
