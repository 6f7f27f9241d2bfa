#pragma once

#include <QDialog>
#include <QString>

#include <memory>

#include "FtpDownload.h"
#include "TransferMeter.h"
#include "UpdateSettings.h"
#include "UpdateWorker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;

// The one window of fetchwell: what is about to be fetched and where it goes, and while it
// arrives how much, how fast and how long yet. "GO!" (also Enter, and it has the focus) starts
// the update worker; "Cancel" (also Esc and the close box) stops it and leaves the installed
// file as it was, without ever waiting for the worker on this thread. The dialog closes itself
// when the worker is done.
class UpdaterDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` outlives the dialog; the finish step writes the destination used back into it.
    UpdaterDialog(UpdateSettings& settings, QString backupPath, QWidget* parent = nullptr);
    ~UpdaterDialog() override;

    void setDownloadLimits(const DownloadLimits& limits) { limits_ = limits; }
    bool isWorkerRunning() const;

public slots:
    void accept() override;  // GO!
    void reject() override;  // Cancel

signals:
    // Every text the status line shows after the first, in order.
    void statusChanged(const QString& text);

private:
    void OnWorkerFinished();
    void OnProgress(qint64 bytesReceived, qint64 totalBytes, qint64 elapsedMs);
    void Finish(bool openDestination);
    void FinishCancel();
    void StopWorker();

    UpdateSettings& settings_;
    QString backupPath_;
    DownloadLimits limits_;
    QString destination_;  // the Destination field's text when GO! was pressed

    QLineEdit* fileField_;
    QLineEdit* fingerprintField_;
    QLineEdit* sourceField_;
    QLineEdit* destinationField_;
    QLabel* kbytesField_;
    QLabel* totalField_;
    QProgressBar* progressBar_;
    QLabel* rateField_;
    QLabel* timeLeftField_;
    QLabel* statusLine_;
    QCheckBox* executeOnReceive_;
    QPushButton* goButton_;

    std::unique_ptr<UpdateWorker> worker_;
    std::unique_ptr<QThread> thread_;
    UpdateReport report_;
    bool cancelPressed_ = false;
    bool closing_ = false;  // the dialog is done; a late word from the worker changes nothing
    TransferMeter meter_;
};

// The program's message boxes: caption "fetchwell", one OK button, modal on `parent`.
void ShowUpdaterMessage(QWidget* parent, bool stopIcon, const QString& text);
