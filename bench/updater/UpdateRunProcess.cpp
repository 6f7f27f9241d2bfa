// One whole update as a process of its own, the way the benchmark times it against the shell
// pipeline: backup, download, fingerprint and installation, from start to exit.
//
//   bench_updater_run URL EXPECTED-MD5 DESTINATION BACKUP
#include <QCoreApplication>
#include <QString>

#include <cstdio>

#include "UpdateWorker.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s URL EXPECTED-MD5 DESTINATION BACKUP\n", argv[0]);
        return 2;
    }
    UpdateWorker::Job job;
    job.sourceUrl = QString::fromLocal8Bit(argv[1]);
    job.expectedFingerprint = QString::fromLocal8Bit(argv[2]);
    job.destination = QString::fromLocal8Bit(argv[3]);
    job.backupPath = QString::fromLocal8Bit(argv[4]);
    UpdateWorker worker(job);
    const UpdateReport report = worker.Run();
    return report.outcome == UpdateOutcome::Installed ? 0 : 1;
}
