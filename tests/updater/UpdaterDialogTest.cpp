// fetchwell's dialog and worker against a real FTP server, with real files and widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "CommandLine.h"
#include "Printers.h"
#include "UpdaterDialog.h"
#include "UpdaterFixture.h"

namespace corvelle::test {
namespace {

const QString kMismatch = QStringLiteral(
    "Warning!\r\nThe file received does *NOT* match the\r\nfile the server expects!\r\nThis file will *NOT* "
    "be "
    "installed\r\n");
const QString kIntact = QStringLiteral("The original file is in tact.\r\n");
const QString kUnavailable = QStringLiteral(
    "The source file is not available.\r\nThis could be because it is misconfigured on the Corvelle "
    "server\r\nor the FTP server is too busy to handle this request\r\n");

const QString kLarger = QStringLiteral(
    "Warning!\r\nThe server sent more than the size it announced.\r\nThis file will *NOT* be installed\r\n");

QString NoRoomText(const QString& destination) {
    return QStringLiteral(
               "Warning!\r\nThere is not enough free space for this file\r\non the disk of\r\n%1\r\n"
               "This file will *NOT* be installed\r\n")
        .arg(destination);
}

QString LockedText(const QString& file) {
    return QStringLiteral(
               "The file\r\n%1\r\ncan't be replaced: it is read-only, in use or another user's,\r\n"
               "or its folder can't be written.\r\nNothing was downloaded.\r\n")
        .arg(file);
}

QString OutsideText(const QString& destination, const QString& folder) {
    return QStringLiteral(
               "The destination\r\n%1\r\nlies outside the folder\r\n%2\r\nNothing was downloaded.\r\n")
        .arg(destination, folder);
}

// The account of the player who is not root: tests that run as root drop to it.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};
Owner OwnerOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return {info.st_uid, info.st_gid};
}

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
        commandLog = folder.filePath("commands.log");
        return server.Start("ftp_server.py", QStringList{ftpRoot, "--command-log", commandLog} + arguments);
    }
    // Every command the server has received, in order.
    QStringList Commands() const {
        return QString::fromUtf8(ReadAll(commandLog)).split('\n', Qt::SkipEmptyParts);
    }
    bool Fetched() const { return Commands().filter(QRegularExpression("^RETR ")).size() > 0; }

    // A tmpfs of its own for the installation, for faults the disk makes.
    bool MountSmallDisk(const QString& options) {
        mountPoint = folder.filePath("disk");
        QDir().mkpath(mountPoint);
        return ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                       options.toUtf8().constData()) == 0;
    }

    QTemporaryDir folder;
    QString gameDir, ftpRoot, backup, installed, mountPoint, commandLog;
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
        EXPECT_EQ(run.statuses.mid(0, 3),
                  QStringList({"Making backups", "Connecting to server", "Receiving Data"}))
            << row.what;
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
        bool readOnly;  // else the new file does not fit
    } rows[] = {
        {"disk full", "size=200k", false},
        {"folder not writable", "size=1m", true},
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
        EXPECT_EQ(run.messages[0].text, row.readOnly ? LockedText(onDisk) : NoRoomText(onDisk) + kIntact)
            << row.what;
        EXPECT_EQ(ReadAll(onDisk), oldBuild) << row.what;
        EXPECT_EQ(Entries(mountPoint), QStringList({"patch.exe"})) << row.what;
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        mountPoint.clear();
    }
}

// A server that sends more than it told, or a file that never ends, is stopped: at the size
// told, and always before the disk is full. The installed file stays as it was.
TEST_F(UpdaterDialogTest, DownloadsAreBounded) {
    struct Row {
        const char* what;
        QStringList serverOptions;
        const char* file;
        bool onSmallDisk;  // a tmpfs of 8 MiB, 2 MiB of it kept free
        bool noRoom;       // else: larger than announced
        int mostKBytes;    // received at most
    } rows[] = {
        {"larger than announced", {"--announce", "102400"}, "patch.exe", false, false, 100},
        {"endless, a size told",
         {"--endless", "forever.bin", "--announce", "51200"},
         "forever.bin",
         false,
         false,
         50},
        {"endless, no size told", {"--endless", "forever.bin"}, "forever.bin", true, true, 6 * 1024},
        {"told larger than the disk", {"--announce", "104857600"}, "patch.exe", true, true, 0},
    };
    for (const Row& row : rows) {
        QString destination = installed;
        limits = DownloadLimits{};
        if (row.onSmallDisk) {
            if (!MountSmallDisk("size=8m")) GTEST_SKIP() << "tmpfs needs root: " << row.what;
            destination = mountPoint + "/patch.exe";
            WriteAll(destination, oldBuild);
            limits.diskReserveBytes = 2 << 20;
        }
        ASSERT_TRUE(StartServer(row.serverOptions)) << row.what;
        QFile::remove(backup);
        UpdateSettings s = Settings(server.Url(row.file), destination);
        QString kbytes;
        const RunResult run = Update(s, [&](UpdaterDialog& dialog, const QString&) {
            kbytes = dialog.findChild<QLabel*>("kbytes")->text();
        });
        EXPECT_TRUE(run.closedByItself) << row.what;
        ASSERT_EQ(run.messages.size(), 1u) << row.what;
        EXPECT_EQ(run.messages[0].text, (row.noRoom ? NoRoomText(destination) : kLarger) + kIntact)
            << row.what;
        EXPECT_LE(kbytes.toInt(), row.mostKBytes) << row.what;
        EXPECT_EQ(ReadAll(destination), oldBuild) << row.what;
        EXPECT_EQ(Entries(QFileInfo(destination).path()), QStringList({"patch.exe"})) << row.what;
        server.Kill();
        if (row.onSmallDisk) {
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            mountPoint.clear();
        }
    }
}

// In active mode the server connects to the client's data port, and so may anyone else who
// gets there first: a stranger on another address is refused and never hands in a byte.
TEST_F(UpdaterDialogTest, AStrangerOnTheDataPortIsRefused) {
    const QByteArray small = Pattern(1000, 'm');
    const QByteArray forged = "the stranger's own build";
    WriteAll(ftpRoot + "/patch.exe", small);
    // No size told, so nothing but the peer tells the stranger's bytes from the server's.
    ASSERT_TRUE(StartServer({"--stranger-first", QString::fromLatin1(forged), "--no-size"}));
    limits.connectTimeoutSeconds = 3;
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    s.expectedFingerprint = FingerprintOf(small);
    const RunResult run = Update(s);
    EXPECT_TRUE(Commands().contains("STRANGER connected"));  // it did get there first
    EXPECT_TRUE(run.closedByItself);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, kUnavailable);
    EXPECT_TRUE(run.statuses.filter("New File MD5").isEmpty()) << run.statuses.join(", ").toStdString();
    EXPECT_EQ(ReadAll(installed), oldBuild);
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));
}

// Cancel at every stage: the button never waits for the worker, the worker ends at once, and
// the installed file is as it was.
TEST_F(UpdaterDialogTest, CancelAtEveryStageEndsAtOnce) {
    const QByteArray bigBuild = Pattern(128 << 20, 'g');  // its fingerprint takes a while
    WriteAll(ftpRoot + "/big.exe", bigBuild);
    ASSERT_TRUE(StartServer());
    ScriptedFtpServer silent, throttled;
    ASSERT_TRUE(silent.Start("fake_ftp_server.py", {"silent"}));
    ASSERT_TRUE(throttled.Start("ftp_server.py", {ftpRoot, "--rate", "65536"}));
    struct Row {
        const char* what;
        QString url;
        QString expected;
        QString cancelAfter;  // the status at which the player loses patience
        int delayMs;
    } rows[] = {
        {"backup", throttled.Url("patch.exe"), FingerprintOf(newBuild), "Making backups", 0},
        {"server that never greets", silent.Url("patch.exe"), FingerprintOf(newBuild), "Connecting to server",
         400},
        {"mid-transfer", throttled.Url("patch.exe"), FingerprintOf(newBuild), "Receiving Data", 400},
        {"fingerprint of a large download", server.Url("big.exe"), FingerprintOf(bigBuild),
         "Generating MD5 fingerprint of the new file", 0},
    };
    for (const Row& row : rows) {
        UpdateSettings s = Settings(row.url, installed);
        s.expectedFingerprint = row.expected;
        qint64 clickMs = -1, closedMs = -1;
        QElapsedTimer clock;
        const RunResult run = Update(s, [&](UpdaterDialog& dialog, const QString& status) {
            if (status != row.cancelAfter) return;
            QTimer::singleShot(row.delayMs, &dialog, [&] {
                QObject::connect(&dialog, &QDialog::finished, [&] { closedMs = clock.elapsed(); });
                clock.start();
                dialog.findChild<QPushButton*>("cancel")->click();
                clickMs = clock.elapsed();
            });
        });
        EXPECT_TRUE(run.closedByItself) << row.what;
        EXPECT_GE(clickMs, 0) << row.what;
        EXPECT_LT(clickMs, 100) << row.what;  // the dialog never freezes
        EXPECT_GE(closedMs, 0) << row.what;
        EXPECT_LT(closedMs, 1000) << row.what;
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
    UrlCatcher opened({"file"});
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
    ASSERT_EQ(opened.opened.size(), 1u);
    EXPECT_EQ(opened.opened[0], QUrl::fromLocalFile(typed).toString());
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
        UrlCatcher opened({"file"});
        const RunResult run = Update(s);
        EXPECT_EQ(run.messages.size(), row.messages) << row.what;
        ASSERT_EQ(opened.opened.size(), 1u) << row.what;
        EXPECT_EQ(opened.opened[0], QUrl::fromLocalFile(installed).toString()) << row.what;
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
}  // namespace corvelle::test

namespace corvelle::test {
namespace {

// A file the player may not write is refused before anything is fetched, with its name.
TEST_F(UpdaterDialogTest, RefusesAFileThePlayerCannotWrite) {
    ASSERT_TRUE(StartServer());
    // No write permission at all: read-only even for root, as the start-up fingerprint has it.
    ASSERT_TRUE(QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    const RunResult run = Update(s);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, LockedText(installed));
    EXPECT_EQ(run.messages[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(Fetched());
    EXPECT_EQ(ReadAll(installed), oldBuild);
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));
}

// The same refusals for an ordinary user, whom the system, unlike root, holds to the owner
// and the permissions.
TEST_F(UpdaterDialogTest, RefusesWhatAnOrdinaryUserMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the worker as another user";
    ASSERT_TRUE(StartServer());
    // The player may enter every folder here and write the game's and the start-up folder.
    for (const QString& path : {folder.path(), ftpRoot, gameDir})
        ::chmod(QFile::encodeName(path).constData(), 0777);
    const QString startFolder = folder.filePath("corvelle");
    QDir().mkpath(startFolder);
    ::chmod(QFile::encodeName(startFolder).constData(), 0777);
    struct Row {
        const char* what;
        Owner owner;
        mode_t mode;
    } rows[] = {
        {"another user's file", {0, 0}, 0644},
        {"the player's own read-only file", {kNobody, kNogroup}, 0444},
    };
    for (const Row& row : rows) {
        WriteAll(installed, oldBuild);
        ASSERT_EQ(::chown(QFile::encodeName(installed).constData(), row.owner.uid, row.owner.gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(installed).constData(), row.mode), 0);
        QFile::remove(commandLog);
        QProcess worker;
        worker.start(WORKER_PROCESS,
                     {QStringLiteral("--as=%1:%2").arg(kNobody).arg(kNogroup), server.Url("patch.exe"),
                      FingerprintOf(newBuild), installed, startFolder + "/fwl.tmp"});
        ASSERT_TRUE(worker.waitForFinished(20000)) << row.what;
        EXPECT_NE(worker.exitCode(), 0) << row.what;
        EXPECT_FALSE(Fetched()) << row.what;
        EXPECT_EQ(ReadAll(installed), oldBuild) << row.what;
        EXPECT_EQ(OwnerOf(installed), row.owner) << row.what;
        EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"})) << row.what;
        EXPECT_EQ(Entries(startFolder), QStringList()) << row.what;
    }
}

// A disk that can't make the new file durable: nothing is installed, for after a power cut
// the game's program could be gone. The worker runs as its own process with fsync failing.
TEST_F(UpdaterDialogTest, AFailedFsyncInstallsNothing) {
    ASSERT_TRUE(StartServer());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", FAILING_FSYNC);
    // The sanitizers' runtime would otherwise insist on coming first.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    QProcess worker;
    worker.setProcessEnvironment(environment);
    worker.start(WORKER_PROCESS, {server.Url("patch.exe"), FingerprintOf(newBuild), installed, backup});
    ASSERT_TRUE(worker.waitForFinished(20000));
    EXPECT_EQ(worker.exitCode(), 1);
    EXPECT_EQ(worker.readAllStandardOutput().trimmed().toInt(), static_cast<int>(UpdateOutcome::NotWritable));
    EXPECT_TRUE(Fetched());
    EXPECT_TRUE(ReadAll(installed) == oldBuild);  // byte for byte, without printing them all
    EXPECT_EQ(Entries(gameDir), QStringList({"patch.exe"}));
}

TEST_F(UpdaterDialogTest, BlankInThePathIsFetched) {
    const QByteArray spaced = Pattern(7000, 's');
    WriteAll(ftpRoot + "/new file.bin", spaced);
    ASSERT_TRUE(StartServer());
    UpdateSettings s = Settings(server.Url("new file.bin") + " ", installed);
    s.expectedFingerprint = FingerprintOf(spaced);
    const RunResult run = Update(s);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(ReadAll(installed), spaced);
    EXPECT_TRUE(Commands().contains("RETR new file.bin"));
}

// Credentials in the URL are the server's to keep: the login stays anonymous.
TEST_F(UpdaterDialogTest, CredentialsInTheUrlAreNeverSent) {
    const QString bobRoot = folder.filePath("bob");
    WriteAll(bobRoot + "/patch.exe", Pattern(100, 'x'));
    ASSERT_TRUE(StartServer({"--user", "bob:secret-pw:" + bobRoot}));
    const QString url = QStringLiteral("ftp://bob:secret-pw@127.0.0.1:%1/patch.exe").arg(server.port());
    UpdateSettings s = Settings(url, installed);
    const RunResult run = Update(s);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(ReadAll(installed), newBuild);
    const QStringList commands = Commands();
    EXPECT_EQ(commands.filter(QRegularExpression("^USER ")), QStringList({"USER anonymous"}));
    EXPECT_TRUE(commands.filter("secret-pw").isEmpty());
    EXPECT_TRUE(commands.filter("bob").isEmpty());
}

// A killed run on a file system without unnamed files leaves a hidden staged file beside the
// destination; the next run removes it, and nothing that is not such a leftover.
TEST_F(UpdaterDialogTest, LeftoverStagedFilesOfOursAreRemoved) {
    ASSERT_TRUE(StartServer());
    const QString leftover = gameDir + "/.patch.exe.fetchwell-3kq9z1";
    const QString inUse = gameDir + "/.patch.exe.fetchwell-77ab01";  // another run's, still open
    const QStringList others = {gameDir + "/.patch.exe.fetchwell-notes.txt",
                                gameDir + "/.maps.dat.fetchwell-1a2b", gameDir + "/patch.exe.fetchwell-1a2b",
                                gameDir + "/.patch.exe.bak"};
    for (const QString& path : QStringList{leftover, inUse} + others) WriteAll(path, "partial");
    const int held = ::open(QFile::encodeName(inUse).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    const RunResult run = Update(s);
    ::close(held);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(ReadAll(installed), newBuild);
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(inUse));
    for (const QString& path : others) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

// The new file keeps the original's owner and group, as it keeps its permissions.
TEST_F(UpdaterDialogTest, ReplacementKeepsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(::chown(QFile::encodeName(installed).constData(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(installed).constData(), 0664), 0);
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    const RunResult run = Update(s);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(ReadAll(installed), newBuild);
    EXPECT_EQ(OwnerOf(installed), (Owner{kNobody, kNogroup}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(installed).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
}

// Without a backup the installed file is still untouched, and the warning says so.
TEST_F(UpdaterDialogTest, WarningSaysTheOriginalIsIntactWithoutABackup) {
    ASSERT_TRUE(StartServer());
    backup = folder.filePath("no such folder/fwl.tmp");
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    s.expectedFingerprint = FingerprintOf(oldBuild);
    const RunResult run = Update(s);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, kMismatch + kIntact);
    EXPECT_EQ(ReadAll(installed), oldBuild);
}

// The destination comes from the lobby server: neither its ".." nor a link on its way may
// leave the macro's folder, for the file, its backup or the staged new file.
TEST_F(UpdaterDialogTest, DestinationMayNotLeaveItsFolder) {
    ASSERT_TRUE(StartServer());
    const QString outside = folder.filePath("outside.bin");
    const QString outsideDir = folder.filePath("outside");
    WriteAll(outside, oldBuild);
    WriteAll(outsideDir + "/patch.exe", oldBuild);
    QDir().mkpath(gameDir + "/maps");
    const std::pair<const char*, QString> links[] = {
        {"linked", outsideDir},   // a subfolder that is a link out, absolute
        {"up", "../outside"},     // the same, relative
        {"linked.exe", outside},  // a file that is a link out
        {"mapslink", "maps"},     // links that stay inside are followed
        {"current.exe", "patch.exe"},
    };
    for (const auto& [name, target] : links) ASSERT_TRUE(QFile::link(target, gameDir + "/" + name)) << name;
    struct Row {
        const char* destinationTemplate;
        QString lands;  // where the file ends up; empty: refused
    } rows[] = {
        {"$VANTOR\\..\\outside.bin", {}},
        {"$VANTOR\\maps\\..\\..\\outside.bin", {}},
        {"$VANTOR\\linked\\patch.exe", {}},
        {"$VANTOR\\linked\\new.exe", {}},  // nothing there yet: staged in the linked folder
        {"$VANTOR\\up\\patch.exe", {}},
        {"$VANTOR\\linked.exe", {}},
        {"$VANTOR\\linked\\..\\outside.bin", {}},  // ".." after a link goes where the link went
        {"$VANTOR\\maps\\..\\patch.exe", installed},
        {"$VANTOR\\mapslink\\one.map", gameDir + "/maps/one.map"},
        {"$VANTOR\\current.exe", installed},
    };
    for (const Row& row : rows) {
        WriteAll(installed, oldBuild);
        QFile::remove(gameDir + "/maps/one.map");
        QFile::remove(backup);
        QFile::remove(commandLog);
        QString destinationFolder;
        const QString destination = ExpandDestination(
            row.destinationTemplate, folder.path(), [&] { return gameDir; }, &destinationFolder);
        EXPECT_EQ(destinationFolder, gameDir) << row.destinationTemplate;
        UpdateSettings s = Settings(server.Url("patch.exe"), destination);
        s.destinationFolder = destinationFolder;
        s.executeOnReceive = true;
        UrlCatcher opened({"file"});
        const RunResult run = Update(s);
        if (row.lands.isEmpty()) {
            ASSERT_EQ(run.messages.size(), 1u) << row.destinationTemplate;
            EXPECT_EQ(run.messages[0].text, OutsideText(destination, gameDir)) << row.destinationTemplate;
            EXPECT_FALSE(Fetched()) << row.destinationTemplate;
            EXPECT_TRUE(opened.opened.empty()) << row.destinationTemplate;
            EXPECT_FALSE(QFile::exists(backup)) << row.destinationTemplate;
        } else {
            EXPECT_TRUE(run.messages.empty()) << row.destinationTemplate;
            EXPECT_EQ(ReadAll(row.lands), newBuild) << row.destinationTemplate;
        }
        EXPECT_EQ(ReadAll(outside), oldBuild) << row.destinationTemplate;
        EXPECT_EQ(ReadAll(outsideDir + "/patch.exe"), oldBuild) << row.destinationTemplate;
        EXPECT_EQ(Entries(outsideDir), QStringList({"patch.exe"})) << row.destinationTemplate;
        QStringList besideTheGame = Entries(folder.path());
        besideTheGame.removeAll("commands.log");
        besideTheGame.removeAll("fwl.tmp");
        EXPECT_EQ(besideTheGame, QStringList({"ftp", "game", "outside", "outside.bin"}))
            << row.destinationTemplate;
    }
    // The links themselves are still links.
    for (const auto& [name, target] : links) EXPECT_TRUE(QFileInfo(gameDir + "/" + name).isSymLink()) << name;
}

TEST_F(UpdaterDialogTest, FocusStartsOnGo) {
    UpdateSettings s = Settings("ftp://127.0.0.1:1/patch.exe", installed);
    UpdaterDialog dialog(s, backup);
    QWidget* focused = nullptr;
    QTimer::singleShot(50, &dialog, [&] {
        focused = dialog.focusWidget();
        dialog.done(QDialog::Rejected);
    });
    dialog.exec();
    EXPECT_EQ(focused, dialog.findChild<QPushButton*>("go"));
}

// What the progress line shows, sampled as a player would read it while the file arrives.
struct ProgressSeen {
    QString kbytes, total, rate, timeLeft;
    int value = -1, maximum = -1;
};
ProgressSeen ReadProgress(UpdaterDialog& dialog) {
    auto* bar = dialog.findChild<QProgressBar*>("progress");
    auto text = [&](const char* name) {
        auto* label = dialog.findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<none>");
    };
    return {text("kbytes"),   text("total"),           text("rate"),
            text("timeLeft"), bar ? bar->value() : -1, bar ? bar->maximum() : -1};
}

TEST_F(UpdaterDialogTest, ProgressWithAndWithoutASize) {
    const QByteArray build = Pattern(400 * 1024, 'p');
    WriteAll(ftpRoot + "/patch.exe", build);
    struct Row {
        const char* what;
        QStringList serverOptions;
        QString total;
        int maximum;  // 0: a busy bar, no end known
        bool timeLeftShown;
    } rows[] = {
        {"size known", {"--rate", "204800"}, "/ 400", 100, true},
        {"size unknown", {"--rate", "204800", "--no-size"}, "", 0, false},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(StartServer(row.serverOptions)) << row.what;
        UpdateSettings s = Settings(server.Url("patch.exe"), installed);
        s.expectedFingerprint = FingerprintOf(build);
        ProgressSeen midway, atEnd;
        QSet<QString> kbytesSeen;
        const RunResult run = Update(s, [&](UpdaterDialog& dialog, const QString& status) {
            if (status == "Receiving Data") {
                QTimer::singleShot(1000, &dialog, [&] { midway = ReadProgress(dialog); });
                auto* sampler = new QTimer(&dialog);
                QObject::connect(sampler, &QTimer::timeout,
                                 [&] { kbytesSeen.insert(ReadProgress(dialog).kbytes); });
                sampler->start(50);
            }
            if (status.startsWith("New File MD5")) atEnd = ReadProgress(dialog);
        });
        EXPECT_TRUE(run.messages.empty())
            << row.what << (run.messages.empty() ? "" : run.messages[0].text.toStdString());
        EXPECT_EQ(ReadAll(installed), build) << row.what;

        EXPECT_EQ(midway.total, row.total) << row.what;
        EXPECT_EQ(midway.maximum, row.maximum) << row.what;
        const int kbytes = midway.kbytes.toInt();
        EXPECT_GT(kbytes, 50) << row.what;
        EXPECT_LT(kbytes, 390) << row.what;
        if (row.maximum > 0) {
            EXPECT_NEAR(midway.value, kbytes * 100 / 400, 2) << row.what;
        }
        // 200 KB/s, give or take what the throttle lets through in bursts
        const QRegularExpressionMatch rate = QRegularExpression("^(\\d+) KB/s$").match(midway.rate);
        ASSERT_TRUE(rate.hasMatch()) << row.what << ": " << midway.rate.toStdString();
        EXPECT_GT(rate.captured(1).toInt(), 100) << row.what;
        EXPECT_LT(rate.captured(1).toInt(), 400) << row.what;
        if (row.timeLeftShown) {
            EXPECT_TRUE(QRegularExpression("^0:0[0-3] left$").match(midway.timeLeft).hasMatch())
                << row.what << ": " << midway.timeLeft.toStdString();
        } else {
            EXPECT_EQ(midway.timeLeft, "") << row.what;
        }
        EXPECT_GE(kbytesSeen.size(), 5) << row.what;  // a few updates a second

        EXPECT_EQ(atEnd.kbytes, "400") << row.what;
        if (row.maximum > 0) {
            EXPECT_EQ(atEnd.value, 100) << row.what;
        }
        server.Kill();
    }
}

// A transfer that stops: the rate falls to nothing and no time left is promised.
TEST_F(UpdaterDialogTest, ProgressOfAStalledTransfer) {
    ASSERT_TRUE(StartServer({"--stall-after", "8192"}));
    UpdateSettings s = Settings(server.Url("patch.exe"), installed);
    ProgressSeen stalled;
    const RunResult run = Update(s, [&](UpdaterDialog& dialog, const QString& status) {
        if (status != "Receiving Data") return;
        QTimer::singleShot(2500, &dialog, [&] {
            stalled = ReadProgress(dialog);
            dialog.findChild<QPushButton*>("cancel")->click();
        });
    });
    EXPECT_TRUE(run.messages.empty()) << (run.messages.empty() ? "" : run.messages[0].text.toStdString());
    EXPECT_EQ(stalled.kbytes, "8");  // 8 KiB of the 300 the server's SIZE told
    EXPECT_EQ(stalled.total, "/ 300");
    EXPECT_EQ(stalled.value, 2);
    EXPECT_EQ(stalled.rate, "0 KB/s");
    EXPECT_EQ(stalled.timeLeft, "");
    EXPECT_TRUE(Commands().contains("SIZE patch.exe"));
    EXPECT_EQ(ReadAll(installed), oldBuild);
}

}  // namespace
}  // namespace corvelle::test
