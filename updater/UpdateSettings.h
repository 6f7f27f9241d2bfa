#pragma once

#include <QString>
#include <QStringList>

// Everything fetchwell knows about one update: read from its command line at start-up, then
// completed by the dialog and the worker.
struct UpdateSettings {
    QString expectedFingerprint;       // -MD5=
    QStringList excludedFingerprints;  // every -EXCLUDEMD5=, in order
    QString onlyUpgradeFingerprint;    // -ONLYUPGRADEMD5=
    QString destinationTemplate;       // -REMOTEDIR=, "$CORVELLE" when absent
    QString sourceUrl;                 // -URL=
    QString fileLabel;                 // -FILE=
    bool executeOnReceive = false;     // -EXECUTE=
    bool restartRequired = false;      // -RESTART=
    bool incomplete = false;           // -MD5= or -URL= missing: nothing is shown
    QString destinationPath;           // the expanded template; later the dialog's field
    QString destinationFolder;         // the folder the template's macro names
    QString installedFingerprint;      // of the destination at start-up
    bool backupMade = false;
};
