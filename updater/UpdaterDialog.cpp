#include "UpdaterDialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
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
const QString kUnavailableText = QStringLiteral(
    "The source file is not available.\r\nThis could be because it is misconfigured on the Corvelle "
    "server\r\nor the FTP server is too busy to handle this request\r\n");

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
    grid->addWidget(new QLabel(QStringLiteral("KBytes"), this), 4, 0);
    grid->addWidget(kbytesField_, 4, 1);
    grid->addWidget(executeOnReceive_, 4, 2, 1, 2, Qt::AlignRight);
    grid->addWidget(statusLine_, 5, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    setMinimumWidth(460);
}

UpdaterDialog::~UpdaterDialog() { StopWorker(); }

bool UpdaterDialog::isWorkerRunning() const { return thread_ && !thread_->isFinished(); }

void UpdaterDialog::accept() {
    // One worker per run: a second one would work on the same files.
    if (worker_) return;
    goButton_->setEnabled(false);
    if (settings_.restartRequired) ShowUpdaterMessage(this, false, kRestartText);
    destination_ = destinationField_->text();

    UpdateWorker::Job job{settings_.sourceUrl, settings_.expectedFingerprint, destination_, backupPath_,
                          limits_};
    worker_ = std::make_unique<UpdateWorker>(std::move(job));
    connect(worker_.get(), &UpdateWorker::statusChanged, this, [this](const QString& text) {
        statusLine_->setText(text);
        emit statusChanged(text);
    });
    connect(worker_.get(), &UpdateWorker::bytesReceived, kbytesField_,
            [this](qint64 bytes) { kbytesField_->setText(QString::number(bytes / 1024)); });
    UpdateWorker* worker = worker_.get();
    thread_.reset(QThread::create([this, worker] { report_ = worker->Run(); }));
    connect(thread_.get(), &QThread::finished, this, &UpdaterDialog::OnWorkerFinished);
    thread_->start();
}

void UpdaterDialog::OnWorkerFinished() {
    if (!worker_) return;
    settings_.backupMade = settings_.backupMade || report_.backupMade;
    switch (report_.outcome) {
        case UpdateOutcome::Installed:
        case UpdateOutcome::NoUsableUrl:
        case UpdateOutcome::Cancelled:
            break;
        case UpdateOutcome::Mismatch:
        case UpdateOutcome::NotWritable:
            ShowUpdaterMessage(this, true,
                               settings_.backupMade ? kMismatchText + kIntactLine : kMismatchText);
            break;
        case UpdateOutcome::SourceUnavailable:
            ShowUpdaterMessage(this, true, kUnavailableText);
            break;
    }
    Finish();
}

void UpdaterDialog::Finish() {
    settings_.destinationPath = destination_;
    if (executeOnReceive_->isChecked() && !destination_.isEmpty())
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
    if (thread_) {
        StopWorker();
        settings_.backupMade = settings_.backupMade || report_.backupMade;
        // The worker installs nothing after Cancel; only an update finished just before the
        // press is undone here.
        if (report_.outcome == UpdateOutcome::Installed && settings_.backupMade)
            RestoreBackup(backupPath_, destination_);
    }
    if (settings_.backupMade) QFile::remove(backupPath_);
    done(QDialog::Rejected);
}
