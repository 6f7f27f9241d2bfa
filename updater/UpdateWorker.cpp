#include "UpdateWorker.h"

#include <QElapsedTimer>

#include "CommandLine.h"
#include "InstallFiles.h"
#include "ReceivedFile.h"

namespace {
constexpr qint64 kProgressIntervalMs = 250;
}

UpdateWorker::UpdateWorker(Job job, QObject* parent) : QObject(parent), job_(std::move(job)) {}

UpdateReport UpdateWorker::Run() {
    UpdateReport report;
    if (!SplitFtpUrl(job_.sourceUrl, nullptr)) return report;
    if (!job_.folder.isEmpty() && !StaysInFolder(job_.destination, job_.folder)) {
        report.outcome = UpdateOutcome::DestinationOutside;
        return report;
    }
    const DestinationAccess access = InspectDestination(job_.destination);
    report.hadInstalledFile = access != DestinationAccess::Absent;
    StagedFile staged;
    if (access == DestinationAccess::Locked || !staged.Create(job_.destination)) {
        report.outcome = UpdateOutcome::DestinationLocked;
        return report;
    }

    report.backupMade = MakeBackup(job_.destination, job_.backupPath, cancel_,
                                   [this] { emit statusChanged(QStringLiteral("Making backups")); });
    if (cancel_.load()) {
        report.outcome = UpdateOutcome::Cancelled;
        return report;
    }

    report.outcome = Receive(report, staged.fd());
    if (report.outcome != UpdateOutcome::Installed) return report;
    if (!staged.Seal()) {
        report.outcome = UpdateOutcome::NotWritable;
        return report;
    }
    // The last moment a Cancel can stop the installation; after it the dialog restores the backup.
    if (cancel_.load())
        report.outcome = UpdateOutcome::Cancelled;
    else if (!staged.Commit())
        report.outcome =
            staged.DestinationInUse() ? UpdateOutcome::DestinationLocked : UpdateOutcome::NotWritable;
    return report;
}

// Fetches into `fd` and fingerprints on the way. Installed here means: received whole, with
// the expected fingerprint.
UpdateOutcome UpdateWorker::Receive(UpdateReport& report, int fd) {
    emit statusChanged(QStringLiteral("Connecting to server"));
    bool receivingShown = false;
    const auto showReceiving = [&] {
        if (receivingShown) return;
        receivingShown = true;
        emit statusChanged(QStringLiteral("Receiving Data"));
    };
    QElapsedTimer clock;
    clock.start();
    qint64 shownAt = -kProgressIntervalMs;
    std::int64_t total = -1;
    const FtpDownload::Progress progress = [&](std::int64_t bytes, std::int64_t totalBytes) {
        total = totalBytes;
        if (clock.elapsed() - shownAt < kProgressIntervalMs) return;
        shownAt = clock.elapsed();
        emit progressChanged(bytes, totalBytes, shownAt);
    };

    ReceivedFile received(fd, cancel_);
    FtpDownload download(cancel_, job_.limits);
    const DownloadResult result = download.Fetch(
        job_.sourceUrl, [&](const char* data, std::size_t size) { return received.Append(data, size); },
        progress, showReceiving);
    if (result == DownloadResult::Cancelled) return UpdateOutcome::Cancelled;
    showReceiving();
    emit progressChanged(download.bytesReceived(), total, clock.elapsed());
    if (result == DownloadResult::WriteFailed) return UpdateOutcome::NotWritable;
    if (result == DownloadResult::SourceUnavailable) return UpdateOutcome::SourceUnavailable;

    emit statusChanged(QStringLiteral("Generating MD5 fingerprint of the new file"));
    const std::string fingerprint = received.Finish();
    if (cancel_.load()) return UpdateOutcome::Cancelled;
    if (fingerprint.empty()) return UpdateOutcome::NotWritable;
    report.receivedFingerprint = QString::fromStdString(fingerprint);
    emit statusChanged(QStringLiteral("New File MD5 %1").arg(report.receivedFingerprint));
    return report.receivedFingerprint == job_.expectedFingerprint ? UpdateOutcome::Installed
                                                                  : UpdateOutcome::Mismatch;
}
