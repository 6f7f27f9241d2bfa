#pragma once

#include <QObject>
#include <QString>

#include <atomic>

#include "FtpDownload.h"

enum class UpdateOutcome {
    NoUsableUrl,          // nothing was fetched; the finish step follows without a message
    Installed,            // the new file is at the destination
    Mismatch,             // the received file has another fingerprint and was thrown away
    SourceUnavailable,    // the transfer failed
    NotWritable,          // the new file could not be written out (disk full, I/O error)
    LargerThanAnnounced,  // the server sent more than the size it told; stopped there
    NoRoom,               // the file needs more than the disk's free space less its reserve
    Cancelled,
    DestinationLocked,   // the installed file or its folder may not be written: nothing fetched
    DestinationOutside,  // the destination leaves the folder it must stay in: nothing fetched
};

struct UpdateReport {
    UpdateOutcome outcome = UpdateOutcome::NoUsableUrl;
    bool backupMade = false;
    bool hadInstalledFile = false;  // there was a file to keep, and it was kept unless Installed
    QString destination;  // the file the steps worked on; one bounded by its folder with no link left
    QString receivedFingerprint;
};

// The update, from backup to installation. Run works on its own thread and touches no widget:
// it reports through signals. The installed file is only ever replaced whole, by a file whose
// fingerprint is the expected one.
class StagedFile;

class UpdateWorker : public QObject {
    Q_OBJECT
public:
    struct Job {
        QString sourceUrl;
        QString expectedFingerprint;
        QString destination;
        QString backupPath;  // "fwl.tmp" in the start-up directory
        DownloadLimits limits;
        QString folder;  // when set, the destination must stay inside it
    };

    explicit UpdateWorker(Job job, QObject* parent = nullptr);

    UpdateReport Run();
    // Safe from any thread, and returns at once; Run ends within a tenth of a second, and
    // installs nothing once it has seen the request.
    void Cancel() { cancel_.store(true); }

signals:
    void statusChanged(const QString& text);
    // A few times a second while the file arrives, and once at the end: the bytes so far, the
    // size the server told (or -1), and the milliseconds since the transfer began.
    void progressChanged(qint64 bytesReceived, qint64 totalBytes, qint64 elapsedMs);

private:
    UpdateOutcome Receive(UpdateReport& report, const StagedFile& staged);

    Job job_;
    std::atomic<bool> cancel_{false};
};
