#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

#include "FtpDownload.h"

enum class UpdateOutcome {
    NoUsableUrl,        // nothing was fetched; the finish step follows without a message
    Installed,          // the new file is at the destination
    Mismatch,           // the received file has another fingerprint and was thrown away
    SourceUnavailable,  // the transfer failed
    NotWritable,        // the new file could not be written beside the destination
    Cancelled,
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::NoUsableUrl;
    bool backupMade = false;
    QString receivedFingerprint;
};

// The update, from backup to installation. Run works on its own thread and touches no widget:
// it reports through signals. The installed file is only ever replaced whole, by a file whose
// fingerprint is the expected one.
class UpdateWorker : public QObject {
    Q_OBJECT
public:
    struct Job {
        QString sourceUrl;
        QString expectedFingerprint;
        QString destination;
        QString backupPath;  // "fwl.tmp" in the start-up directory
        DownloadLimits limits;
    };

    explicit UpdateWorker(Job job, QObject* parent = nullptr);

    UpdateReport Run();
    // Safe from any thread. Once this returns, Run installs nothing it had not installed yet.
    void Cancel();

signals:
    void statusChanged(const QString& text);
    void bytesReceived(qint64 bytes);

private:
    Job job_;
    std::atomic<bool> cancel_{false};
    std::mutex commitLock_;
};
