#include "UpdateWorker.h"

#include <QElapsedTimer>

#include <algorithm>

#include "CommandLine.h"
#include "FolderGuard.h"
#include "InstallFiles.h"
#include "ReceivedFile.h"

namespace {
constexpr qint64 kProgressIntervalMs = 250;
}

UpdateWorker::UpdateWorker(Job job, QObject* parent) : QObject(parent), job_(std::move(job)) {}

UpdateReport UpdateWorker::Run() {
    UpdateReport report;
    if (!SplitFtpUrl(job_.sourceUrl, nullptr)) return report;
    // Every later step works on the resolved path, so what is backed up, staged and replaced is
    // what was checked, with no link left on the way.
    report.destination = job_.destination;
    if (!job_.folder.isEmpty()) {
        if (StaysInFolder(job_.destination, job_.folder))
            report.destination = ResolveInsideFolder(job_.destination, job_.folder);
        if (!StaysInFolder(job_.destination, job_.folder) || report.destination.isNull()) {
            report.destination = job_.destination;
            report.outcome = UpdateOutcome::DestinationOutside;
            return report;
        }
    }
    const QString& destination = report.destination;
    const DestinationAccess access = InspectDestination(destination);
    report.hadInstalledFile = access != DestinationAccess::Absent;
    StagedFile staged;
    if (access == DestinationAccess::Locked || !staged.Create(destination)) {
        report.outcome = UpdateOutcome::DestinationLocked;
        return report;
    }

    report.backupMade = MakeBackup(destination, job_.backupPath, cancel_,
                                   [this] { emit statusChanged(QStringLiteral("Making backups")); });
    if (cancel_.load()) {
        report.outcome = UpdateOutcome::Cancelled;
        return report;
    }

    report.outcome = Receive(report, staged);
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
UpdateOutcome UpdateWorker::Receive(UpdateReport& report, const StagedFile& staged) {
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

    ReceivedFile received(staged.fd(), cancel_);
    FtpDownload download(cancel_, job_.limits);
    // A file that never ends, or one larger than the disk can take, stops while the player's
    // disk still has room.
    const std::int64_t free = staged.FreeSpace();
    if (free >= 0) download.SetRoom(std::max<std::int64_t>(0, free - job_.limits.diskReserveBytes));
    const DownloadResult result = download.Fetch(
        job_.sourceUrl, [&](const char* data, std::size_t size) { return received.Append(data, size); },
        progress, showReceiving);
    if (result == DownloadResult::Cancelled) return UpdateOutcome::Cancelled;
    showReceiving();
    emit progressChanged(download.bytesReceived(), total, clock.elapsed());
    if (result == DownloadResult::WriteFailed) return UpdateOutcome::NotWritable;
    if (result == DownloadResult::LargerThanAnnounced) return UpdateOutcome::LargerThanAnnounced;
    if (result == DownloadResult::NoRoom) return UpdateOutcome::NoRoom;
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
