#include "UpdateWorker.h"

#include <QElapsedTimer>
#include <QFile>

#include "InstallFiles.h"
#include "Md5Fingerprint.h"

UpdateWorker::UpdateWorker(Job job, QObject* parent) : QObject(parent), job_(std::move(job)) {}

void UpdateWorker::Cancel() {
    const std::lock_guard<std::mutex> lock(commitLock_);
    cancel_.store(true);
}

UpdateReport UpdateWorker::Run() {
    UpdateReport report;
    if (!SplitFtpUrl(job_.sourceUrl, nullptr)) return report;

    report.backupMade = MakeBackup(job_.destination, job_.backupPath, cancel_,
                                   [this] { emit statusChanged(QStringLiteral("Making backups")); });
    if (cancel_.load()) {
        report.outcome = UpdateOutcome::Cancelled;
        return report;
    }

    StagedFile staged;
    if (!staged.Create(job_.destination)) {
        report.outcome = UpdateOutcome::NotWritable;
        return report;
    }

    emit statusChanged(QStringLiteral("Connecting to server"));
    bool receiving = false;
    QElapsedTimer sinceShown;
    sinceShown.start();
    const FtpDownload::Progress progress = [&](std::int64_t bytes) {
        if (!receiving) {
            receiving = true;
            emit statusChanged(QStringLiteral("Receiving Data"));
        }
        if (sinceShown.elapsed() >= 100) {
            sinceShown.restart();
            emit bytesReceived(bytes);
        }
    };
    FtpDownload download(cancel_, job_.limits);
    const DownloadResult result = download.Fetch(job_.sourceUrl, staged.fd(), progress);
    if (result == DownloadResult::Done && !receiving) emit statusChanged(QStringLiteral("Receiving Data"));
    emit bytesReceived(download.bytesReceived());
    switch (result) {
        case DownloadResult::Done:
            break;
        case DownloadResult::Cancelled:
            report.outcome = UpdateOutcome::Cancelled;
            return report;
        case DownloadResult::WriteFailed:
            report.outcome = UpdateOutcome::NotWritable;
            return report;
        case DownloadResult::SourceUnavailable:
            report.outcome = UpdateOutcome::SourceUnavailable;
            return report;
    }

    emit statusChanged(QStringLiteral("Generating MD5 fingerprint of the new file"));
    report.receivedFingerprint =
        QString::fromStdString(Md5FileFingerprint(QFile::encodeName(staged.readablePath()).toStdString()));
    emit statusChanged(QStringLiteral("New File MD5 %1").arg(report.receivedFingerprint));
    if (report.receivedFingerprint != job_.expectedFingerprint) {
        report.outcome = UpdateOutcome::Mismatch;
        return report;
    }

    const std::lock_guard<std::mutex> lock(commitLock_);
    if (cancel_.load())
        report.outcome = UpdateOutcome::Cancelled;
    else
        report.outcome = staged.Commit() ? UpdateOutcome::Installed : UpdateOutcome::NotWritable;
    return report;
}
