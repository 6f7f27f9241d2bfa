#include "UpdaterDialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include "InstallFiles.h"

static void InitialiseUpdaterResources() { Q_INIT_RESOURCE(fetchwell); }

namespace {

const QString kRestartText =
    QStringLiteral("You will need to quit Corvelle \r\nbefore downloading this update.\r\n");
const QString kMismatchText = QStringLiteral(
    "Warning!\r\nThe file received does *NOT* match the\r\nfile the server expects!\r\nThis file will *NOT* "
    "be "
    "installed\r\n");
const QString kIntactLine = QStringLiteral("The original file is in tact.\r\n");
const QString kLargerText = QStringLiteral(
    "Warning!\r\nThe server sent more than the size it announced.\r\nThis file will *NOT* be installed\r\n");
const QString kNoRoomText = QStringLiteral(
    "Warning!\r\nThere is not enough free space for this file\r\non the disk of\r\n%1\r\n"
    "This file will *NOT* be installed\r\n");
const QString kUnavailableText = QStringLiteral(
    "The source file is not available.\r\nThis could be because it is misconfigured on the Corvelle "
    "server\r\nor the FTP server is too busy to handle this request\r\n");
const QString kLockedText = QStringLiteral(
    "The file\r\n%1\r\ncan't be replaced: it is read-only, in use or another user's,\r\n"
    "or its folder can't be written.\r\nNothing was downloaded.\r\n");
const QString kOutsideText =
    QStringLiteral("The destination\r\n%1\r\nlies outside the folder\r\n%2\r\nNothing was downloaded.\r\n");

QLineEdit* ReadOnlyField(const QString& name, const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

}  // namespace

void ShowUpdaterMessage(QWidget* parent, bool stopIcon, const QString& text) {
    QMessageBox box(stopIcon ? QMessageBox::Critical : QMessageBox::Information, QStringLiteral("fetchwell"),
                    text, QMessageBox::Ok, parent);
    box.exec();
}

UpdaterDialog::UpdaterDialog(UpdateSettings& settings, QString backupPath, QWidget* parent)
    : QDialog(parent), settings_(settings), backupPath_(std::move(backupPath)) {
    InitialiseUpdaterResources();
    setWindowTitle(QStringLiteral("fetchwell"));
    setWindowIcon(QIcon(QStringLiteral(":/fetchwell/128")));

    fileField_ = ReadOnlyField(QStringLiteral("file"), settings_.fileLabel, this);
    fingerprintField_ = ReadOnlyField(QStringLiteral("fingerprint"), settings_.expectedFingerprint, this);
    sourceField_ = ReadOnlyField(QStringLiteral("source"), settings_.sourceUrl, this);
    destinationField_ = new QLineEdit(settings_.destinationPath, this);
    destinationField_->setObjectName(QStringLiteral("destination"));
    kbytesField_ = new QLabel(this);
    kbytesField_->setObjectName(QStringLiteral("kbytes"));
    totalField_ = new QLabel(this);
    totalField_->setObjectName(QStringLiteral("total"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progress"));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    rateField_ = new QLabel(this);
    rateField_->setObjectName(QStringLiteral("rate"));
    timeLeftField_ = new QLabel(this);
    timeLeftField_->setObjectName(QStringLiteral("timeLeft"));
    statusLine_ = new QLabel(settings_.installedFingerprint, this);
    statusLine_->setObjectName(QStringLiteral("status"));
    executeOnReceive_ = new QCheckBox(QStringLiteral("Execute On Receive"), this);
    executeOnReceive_->setObjectName(QStringLiteral("executeOnReceive"));
    executeOnReceive_->setChecked(settings_.executeOnReceive);
    goButton_ = new QPushButton(QStringLiteral("GO!"), this);
    goButton_->setObjectName(QStringLiteral("go"));
    goButton_->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    connect(goButton_, &QPushButton::clicked, this, &UpdaterDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &UpdaterDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("File"), this), 0, 0);
    grid->addWidget(fileField_, 0, 1, 1, 2);
    grid->addWidget(goButton_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("MD5 Fingerprint"), this), 1, 0);
    grid->addWidget(fingerprintField_, 1, 1, 1, 2);
    grid->addWidget(cancelButton, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Source"), this), 2, 0);
    grid->addWidget(sourceField_, 2, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Destination"), this), 3, 0);
    grid->addWidget(destinationField_, 3, 1, 1, 3);
    auto* amount = new QHBoxLayout;
    amount->addWidget(kbytesField_);
    amount->addWidget(totalField_);
    amount->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("KBytes"), this), 4, 0);
    grid->addLayout(amount, 4, 1);
    grid->addWidget(executeOnReceive_, 4, 2, 1, 2, Qt::AlignRight);
    auto* speed = new QHBoxLayout;
    speed->addWidget(progressBar_, 1);
    speed->addWidget(rateField_);
    speed->addWidget(timeLeftField_);
    grid->addLayout(speed, 5, 0, 1, 4);
    grid->addWidget(statusLine_, 6, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    setMinimumWidth(460);
    goButton_->setFocus();
}

UpdaterDialog::~UpdaterDialog() { StopWorker(); }

bool UpdaterDialog::isWorkerRunning() const { return thread_ && !thread_->isFinished(); }

void UpdaterDialog::accept() {
    // One worker per run: a second one would work on the same files.
    if (worker_) return;
    goButton_->setEnabled(false);
    if (settings_.restartRequired) ShowUpdaterMessage(this, false, kRestartText);
    destination_ = destinationField_->text();

    UpdateWorker::Job job{
        settings_.sourceUrl, settings_.expectedFingerprint, destination_, backupPath_, limits_, {}};
    // The folder bounds only the destination the server named; one the player typed is theirs.
    if (destination_ == settings_.destinationPath) job.folder = settings_.destinationFolder;
    worker_ = std::make_unique<UpdateWorker>(std::move(job));
    connect(worker_.get(), &UpdateWorker::statusChanged, this, [this](const QString& text) {
        statusLine_->setText(text);
        emit statusChanged(text);
    });
    connect(worker_.get(), &UpdateWorker::progressChanged, this, &UpdaterDialog::OnProgress);
    UpdateWorker* worker = worker_.get();
    thread_.reset(QThread::create([this, worker] { report_ = worker->Run(); }));
    connect(thread_.get(), &QThread::finished, this, &UpdaterDialog::OnWorkerFinished);
    thread_->start();
}

void UpdaterDialog::OnProgress(qint64 bytesReceived, qint64 totalBytes, qint64 elapsedMs) {
    meter_.Add(elapsedMs, bytesReceived);
    kbytesField_->setText(QString::number(bytesReceived / 1024));
    totalField_->setText(totalBytes >= 0 ? QStringLiteral("/ %1").arg(totalBytes / 1024) : QString());
    if (totalBytes > 0) {
        progressBar_->setRange(0, 100);
        progressBar_->setValue(static_cast<int>(std::min<qint64>(100, bytesReceived * 100 / totalBytes)));
    } else {
        progressBar_->setRange(0, 0);  // busy: no end known
    }
    rateField_->setText(TransferMeter::RateText(meter_.bytesPerSecond()));
    timeLeftField_->setText(TransferMeter::TimeLeftText(meter_.secondsLeft(totalBytes)));
}

void UpdaterDialog::OnWorkerFinished() {
    if (!worker_ || closing_) return;
    settings_.backupMade = settings_.backupMade || report_.backupMade;
    if (cancelPressed_) {
        FinishCancel();
        return;
    }
    const QString intact = report_.hadInstalledFile ? kIntactLine : QString();
    bool openDestination = true;
    switch (report_.outcome) {
        case UpdateOutcome::Installed:
        case UpdateOutcome::NoUsableUrl:
        case UpdateOutcome::Cancelled:
            break;
        case UpdateOutcome::Mismatch:
        case UpdateOutcome::NotWritable:
            ShowUpdaterMessage(this, true, kMismatchText + intact);
            break;
        case UpdateOutcome::LargerThanAnnounced:
            ShowUpdaterMessage(this, true, kLargerText + intact);
            break;
        case UpdateOutcome::NoRoom:
            ShowUpdaterMessage(this, true, kNoRoomText.arg(destination_) + intact);
            break;
        case UpdateOutcome::SourceUnavailable:
            ShowUpdaterMessage(this, true, kUnavailableText);
            break;
        case UpdateOutcome::DestinationLocked:
            ShowUpdaterMessage(this, true, kLockedText.arg(destination_));
            break;
        case UpdateOutcome::DestinationOutside:
            // Not even opened: whatever lies there is not the game's.
            openDestination = false;
            ShowUpdaterMessage(this, true, kOutsideText.arg(destination_, settings_.destinationFolder));
            break;
    }
    Finish(openDestination);
}

void UpdaterDialog::Finish(bool openDestination) {
    closing_ = true;
    settings_.destinationPath = destination_;
    if (openDestination && executeOnReceive_->isChecked() && !destination_.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(destination_));
    done(QDialog::Rejected);
}

void UpdaterDialog::StopWorker() {
    if (!thread_) return;
    disconnect(thread_.get(), &QThread::finished, this, &UpdaterDialog::OnWorkerFinished);
    worker_->Cancel();
    thread_->wait();
}

void UpdaterDialog::reject() {
    if (closing_ || cancelPressed_) return;
    if (thread_ && !thread_->isFinished()) {
        // The worker ends within a tenth of a second and says so through OnWorkerFinished;
        // the dialog goes on painting meanwhile.
        cancelPressed_ = true;
        worker_->Cancel();
        return;
    }
    if (thread_) settings_.backupMade = settings_.backupMade || report_.backupMade;
    FinishCancel();
}

void UpdaterDialog::FinishCancel() {
    closing_ = true;
    // The worker installs nothing after Cancel; only an update finished just before the press
    // is undone here.
    if (report_.outcome == UpdateOutcome::Installed && settings_.backupMade)
        RestoreBackup(backupPath_, report_.destination);
    if (settings_.backupMade) QFile::remove(backupPath_);
    done(QDialog::Rejected);
}
