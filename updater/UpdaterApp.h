#pragma once

#include <QString>

#include "FtpDownload.h"
#include "UpdateSettings.h"

class UpdaterDialog;

// Fetchwell's one pass: read the command line, expand the destination, fingerprint the
// installed file, decide, and show the dialog only when an update is needed.
class UpdaterApp {
public:
    // `currentDirectory` is what "$CORVELLE" and "$TEMP" expand to and where "fwl.tmp" goes.
    explicit UpdaterApp(QString currentDirectory);

    // The start-up steps. False means the program ends without showing anything: an incomplete
    // command line, or an installed file that needs no update.
    bool InitInstance(const QString& commandLine);
    // Shows the dialog modally; returns when it has closed.
    void Run();

    UpdateSettings settings;
    DownloadLimits limits;
    QString backupPath() const;
    UpdaterDialog* dialog() const { return dialog_; }

private:
    QString currentDirectory_;
    UpdaterDialog* dialog_ = nullptr;
};
