// fetchwell's dialog and worker against a real FTP server, with real files and widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include "QStringPrinter.h"
#include "UpdaterDialog.h"
#include "UpdaterFixture.h"

namespace {

const QString kMismatch = QStringLiteral(
    "Warning!\r\nThe file received does *NOT* match the\r\nfile the server expects!\r\nThis file will *NOT* "
    "be "
    "installed\r\n");
const QString kIntact = QStringLiteral("The original file is in tact.\r\n");
const QString kUnavailable = QStringLiteral(
    "The source file is not available.\r\nThis could be because it is misconfigured on the Corvelle "
    "server\r\nor the FTP server is too busy to handle this request\r\n");

struct RunResult {
    QStringList statuses;
    std::vector<MessageBoxAnswerer::Seen> messages;
    bool closedByItself = false;
};

class UpdaterDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        gameDir = folder.filePath("game");
        ftpRoot = folder.filePath("ftp");
        backup = folder.filePath("fwl.tmp");
        installed = gameDir + "/patch.exe";
        WriteAll(ftpRoot + "/patch.exe", newBuild);
        WriteAll(installed, oldBuild);
    }
    void TearDown() override {
        if (!mountPoint.isEmpty()) ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }

    UpdateSettings Settings(const QString& url, const QString& destination) {
        UpdateSettings s;
        s.sourceUrl = url;
        s.expectedFingerprint = FingerprintOf(newBuild);
        s.fileLabel = "Vantor patch";
        s.destinationPath = destination;
        s.installedFingerprint = FingerprintOf(ReadAll(destination));
        return s;
    }

    // Presses GO! and runs the dialog until it closes; `whileRunning` may act on it meanwhile.
    RunResult Update(UpdateSettings& settings,
                     const std::function<void(UpdaterDialog&, const QString&)>& onStatus = {}) {
        RunResult result;
        UpdaterDialog dialog(settings, backup);
        dialog.setDownloadLimits(limits);
        MessageBoxAnswerer answerer;
        QObject::connect(&dialog, &UpdaterDialog::statusChanged, [&](const QString& text) {
            result.statuses.append(text);
            if (onStatus) onStatus(dialog, text);
        });
        bool timedOut = false;
        QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>("go")->click(); });
        QTimer::singleShot(20000, &dialog, [&] {
            timedOut = true;
            dialog.reject();
        });
        dialog.exec();
        result.closedByItself = !timedOut;
        result.messages = answerer.seen;
        return result;
    }

    bool StartServer(const QStringList& arguments = {}) {
        return server.Start("ftp_server.py", QStringList{ftpRoot} + arguments);
    }

    // A tmpfs of its own for the installation, for faults the disk makes.
    bool MountSmallDisk(const QString& options) {
        mountPoint = folder.filePath("disk");
        QDir().mkpath(mountPoint);
        return ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                       options.toUtf8().constData()) == 0;
    }

    QTemporaryDir folder;
    QString gameDir, ftpRoot, backup, installed, mountPoint;
    const QByteArray oldBuild = Pattern(100 * 1024, 'o');
    const QByteArray newBuild = Pattern(300 * 1024, 'n');
    DownloadLimits limits;
    ScriptedFtpServer server;
};

TEST_F(UpdaterDialogTest, ShowsWhatItIsAboutToDo) {
    UpdateSettings s = Settings("ftp://127.0.0.1/patch.exe", installed);
    s.executeOnReceive = true;
    UpdaterDialog dialog(s, backup);
    EXPECT_EQ(dialog.windowTitle(), "fetchwell");
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("file")->text(), "Vantor patch");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("fingerprint")->text(), s.expectedFingerprint);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("source")->text(), s.sourceUrl);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("destination")->text(), installed);
    EXPECT_FALSE(dialog.findChild<QLineEdit*>("destination")->isReadOnly());
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("source")->isReadOnly());
    EXPECT_EQ(dialog.findChild<QLabel*>("status")->text(), FingerprintOf(oldBuild));
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("executeOnReceive")->isChecked());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("go")->isDefault());
}

TEST_F(UpdaterDialogTest, GoodUpdateInstallsAndKeepsTheBackup) {
    ASSERT_TRUE(StartServer({"--rate", "1000000"}));
    // As the lobby client passes it when -URL= stands last: with a blank after it.
    UpdateSettings s = Settings(server.Url("patch.exe") + " ", installed);
    bool goWhileRunning = true;
    QString kbytes;
    const RunResult run = Update(s, [&](UpdaterDialog& dialog, const QString& status) {
        if (status == "Receiving Data") goWhileRunning = dialog.findChild<QPushButton*>("go")->isEnabled();
        kbytes = dialog.findChild<QLabel*>("kbytes")->text();
    });
    EXPECT_EQ(run.statuses, QStringList({"Making backups", "Connecting to server", "Receiving Data",
                                         "Generating MD5 fingerprint of the new file",
                                         "New File MD5 " + FingerprintOf(newBuild)}));
    EXPECT_TRUE(run.messages.empty());
    EXPECT_TRUE(run.closedByItself);
    EXPECT_FALSE(goWhileRunning);
    EXPECT_EQ(kbytes, "300");
    EXPECT_EQ(ReadAll(installed), newBuild);
    EXPECT_EQ(ReadAll(backup), oldBuild);
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));
    EXPECT_TRUE(s.backupMade);
}

TEST_F(UpdaterDialogTest, FirstInstallation) {
    ASSERT_TRUE(StartServer());
    const QString fresh = gameDir + "/maps/new.map";
    QDir().mkpath(gameDir + "/maps");
    UpdateSettings good = Settings(server.Url("patch.exe"), fresh);
    RunResult run = Update(good);
    EXPECT_EQ(run.statuses.value(0), "Connecting to server");
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(ReadAll(fresh), newBuild);
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(QFileInfo(fresh).permissions() & QFileDevice::ReadOwner, QFileDevice::ReadOwner);

    // Wrong fingerprint with nothing installed: the warning without the reassurance, no file.
    QFile::remove(fresh);
    UpdateSettings wrong = Settings(server.Url("patch.exe"), fresh);
    wrong.expectedFingerprint = FingerprintOf(oldBuild);
    run = Update(wrong);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, kMismatch);
    EXPECT_EQ(run.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(run.messages[0].title, "fetchwell");
    EXPECT_EQ(Entries(gameDir + "/maps"), QStringList());
}

// Every way an update can go wrong ends with the installed file as it was and nothing left
// beside it.
TEST_F(UpdaterDialogTest, FaultsKeepTheInstalledFile) {
    ScriptedFtpServer refusedPort;
    ASSERT_TRUE(refusedPort.Start("fake_ftp_server.py", {"busy"}));
    const QString refusedUrl = refusedPort.Url("patch.exe");
    refusedPort.Kill();  // now nothing listens on that port
    ASSERT_TRUE(StartServer());
    ScriptedFtpServer noAnonymous, busy, silent, stalling, throttled;
    ASSERT_TRUE(noAnonymous.Start("ftp_server.py", {ftpRoot, "--no-anonymous"}));
    ASSERT_TRUE(silent.Start("fake_ftp_server.py", {"silent"}));
    ASSERT_TRUE(busy.Start("fake_ftp_server.py", {"busy"}));
    ASSERT_TRUE(stalling.Start("fake_ftp_server.py", {"stall"}));
    ASSERT_TRUE(throttled.Start("ftp_server.py", {ftpRoot, "--rate", "65536"}));
    limits.lowSpeedBytesPerSecond = 100;
    limits.lowSpeedSeconds = 1;
    limits.connectTimeoutSeconds = 1;

    struct Row {
        const char* what;
        QString url;
        QString expected;  // empty: the good fingerprint
        QString message;
        bool killServerMidway = false;
    } rows[] = {
        {"wrong fingerprint", server.Url("patch.exe"), FingerprintOf(oldBuild), kMismatch + kIntact},
        {"upper-case fingerprint", server.Url("patch.exe"), FingerprintOf(newBuild).toUpper(),
         kMismatch + kIntact},
        {"missing remote file", server.Url("missing.exe"), {}, kUnavailable},
        {"login denied", noAnonymous.Url("patch.exe"), {}, kUnavailable},
        {"connection refused", refusedUrl, {}, kUnavailable},
        {"server too busy", busy.Url("patch.exe"), {}, kUnavailable},
        {"server never greets", silent.Url("patch.exe"), {}, kUnavailable},
        {"stalled transfer", stalling.Url("patch.exe"), {}, kUnavailable},
        {"server killed mid-transfer", throttled.Url("patch.exe"), {}, kUnavailable, true},
    };
    for (const Row& row : rows) {
        QFile::remove(backup);
        UpdateSettings s = Settings(row.url, installed);
        if (!row.expected.isEmpty()) s.expectedFingerprint = row.expected;
        const RunResult run = Update(s, [&](UpdaterDialog&, const QString& status) {
            if (row.killServerMidway && status == "Receiving Data")
                QTimer::singleShot(300, [&] { throttled.Kill(); });
        });
        EXPECT_TRUE(run.closedByItself) << row.what;
        ASSERT_EQ(run.messages.size(), 1u) << row.what;
        EXPECT_EQ(run.messages[0].text, row.message) << row.what;
        EXPECT_EQ(run.messages[0].icon, QMessageBox::Critical) << row.what;
        EXPECT_EQ(ReadAll(installed), oldBuild) << row.what;
        EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"})) << row.what;
        EXPECT_EQ(ReadAll(backup), oldBuild) << row.what;
    }
}

TEST_F(UpdaterDialogTest, DiskFaultsKeepTheInstalledFile) {
    ASSERT_TRUE(StartServer());
    struct Row {
        const char* what;
        QString options;
        bool readOnly;
        QString message;  // a read-only installed file can't be backed up
    } rows[] = {
        {"disk full", "size=200k", false, kMismatch + kIntact},
        {"folder not writable", "size=1m", true, kMismatch},
    };
    for (const Row& row : rows) {
        if (!MountSmallDisk(row.options)) {
            GTEST_SKIP() << "tmpfs needs root: " << row.what;
        }
        const QString onDisk = mountPoint + "/patch.exe";
        WriteAll(onDisk, oldBuild);
        if (row.readOnly) {
            ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs",
                              MS_REMOUNT | MS_RDONLY, nullptr),
                      0);
        }
        QFile::remove(backup);
        UpdateSettings s = Settings(server.Url("patch.exe"), onDisk);
        const RunResult run = Update(s);
        ASSERT_EQ(run.messages.size(), 1u) << row.what;
        EXPECT_EQ(run.messages[0].text, row.message) << row.what;
        EXPECT_EQ(ReadAll(onDisk), oldBuild) << row.what;
        EXPECT_EQ(Entries(mountPoint), QStringList({"patch.exe"})) << row.what;
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        mountPoint.clear();
    }
}

TEST_F(UpdaterDialogTest, CancelWhileRunningRestoresAtOnce) {
    ASSERT_TRUE(StartServer({"--rate", "65536"}));
    ScriptedFtpServer silent;
    ASSERT_TRUE(silent.Start("fake_ftp_server.py", {"silent"}));
    struct Row {
        const char* what;
        QString url;
        QString cancelAfter;  // the status at which the player loses patience
    } rows[] = {
        {"mid-transfer", server.Url("patch.exe"), "Receiving Data"},
        {"server that never greets", silent.Url("patch.exe"), "Connecting to server"},
    };
    for (const Row& row : rows) {
        UpdateSettings s = Settings(row.url, installed);
        qint64 cancelMs = -1;
        bool backupWhileRunning = false;
        const RunResult run = Update(s, [&](UpdaterDialog& dialog, const QString& status) {
            if (status != row.cancelAfter) return;
            QTimer::singleShot(400, &dialog, [&] {
                backupWhileRunning = ReadAll(backup) == oldBuild;
                QElapsedTimer clock;
                clock.start();
                dialog.findChild<QPushButton*>("cancel")->click();
                cancelMs = clock.elapsed();
            });
        });
        EXPECT_TRUE(run.closedByItself) << row.what;
        EXPECT_TRUE(backupWhileRunning) << row.what;
        EXPECT_GE(cancelMs, 0) << row.what;
        EXPECT_LT(cancelMs, 500) << row.what;
        EXPECT_EQ(run.statuses.last(), row.cancelAfter) << row.what;
        EXPECT_TRUE(run.messages.empty()) << row.what;
        EXPECT_EQ(ReadAll(installed), oldBuild) << row.what;
        EXPECT_FALSE(QFile::exists(backup)) << row.what;
        EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"})) << row.what;
    }
}

TEST_F(UpdaterDialogTest, CancelBeforeGoChangesNothing) {
    UpdateSettings s = Settings("ftp://127.0.0.1:1/patch.exe", installed);
    WriteAll(backup, "an older backup");
    UpdaterDialog dialog(s, backup);
    QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton*>("cancel")->click(); });
    dialog.exec();
    EXPECT_EQ(ReadAll(installed), oldBuild);
    EXPECT_EQ(ReadAll(backup), "an older backup");
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));
}

TEST_F(UpdaterDialogTest, TypedDestinationIsUsedForEverything) {
    ASSERT_TRUE(StartServer());
    const QString typed = folder.filePath("elsewhere/patch.exe");
    const QByteArray typedOld = Pattern(5000, 't');
    WriteAll(typed, typedOld);
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    s.executeOnReceive = true;
    OpenedUrls opened;
    bool typedIn = false;
    RunResult run;
    {
        UpdaterDialog dialog(s, backup);
        MessageBoxAnswerer answerer;
        QObject::connect(&dialog, &UpdaterDialog::statusChanged,
                         [&](const QString& t) { run.statuses.append(t); });
        QTimer::singleShot(0, &dialog, [&] {
            dialog.findChild<QLineEdit*>("destination")->setText(typed);
            typedIn = true;
            dialog.accept();  // what Enter does
        });
        dialog.exec();
        run.messages = answerer.seen;
    }
    ASSERT_TRUE(typedIn);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(ReadAll(typed), newBuild);
    EXPECT_EQ(ReadAll(backup), typedOld);
    EXPECT_EQ(ReadAll(installed), oldBuild);
    EXPECT_EQ(s.destinationPath, typed);
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(typed));
}

TEST_F(UpdaterDialogTest, ExecuteOnReceiveOpensWhateverIsInstalled) {
    ASSERT_TRUE(StartServer());
    struct Row {
        const char* what;
        QString url;
        QString expected;
        size_t messages;
    } rows[] = {
        {"refused update", server.Url("patch.exe"), FingerprintOf(oldBuild), 1},
        {"unusable URL", "http://127.0.0.1/patch.exe", FingerprintOf(newBuild), 0},
        {"no URL at all", "", FingerprintOf(newBuild), 0},
    };
    for (const Row& row : rows) {
        UpdateSettings s = Settings(row.url, installed);
        s.expectedFingerprint = row.expected;
        s.executeOnReceive = true;
        OpenedUrls opened;
        const RunResult run = Update(s);
        EXPECT_EQ(run.messages.size(), row.messages) << row.what;
        ASSERT_EQ(opened.urls.size(), 1u) << row.what;
        EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(installed)) << row.what;
        EXPECT_EQ(ReadAll(installed), oldBuild) << row.what;
    }
}

TEST_F(UpdaterDialogTest, RestartNoticeComesFirst) {
    ASSERT_TRUE(StartServer());
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    s.restartRequired = true;
    const RunResult run = Update(s);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, "You will need to quit Corvelle \r\nbefore downloading this update.\r\n");
    EXPECT_EQ(run.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(run.statuses.value(0), "Making backups");
    EXPECT_EQ(ReadAll(installed), newBuild);
}

}  // namespace
