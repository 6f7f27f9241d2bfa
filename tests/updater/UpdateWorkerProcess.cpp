// One whole update by the update worker, as a process of its own: for the tests that must run
// it as an ordinary user, and for the benchmark that times it from start to exit.
//
//   updater_worker_process [--as=UID:GID] URL EXPECTED-MD5 DESTINATION BACKUP
//
// Prints the outcome's number; exits 0 only when the new file was installed.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <grp.h>
#include <unistd.h>

#include <cstdio>

#include "UpdateWorker.h"

namespace {
bool BecomeUser(const QString& ids) {
    const uid_t uid = ids.section(QLatin1Char(':'), 0, 0).toUInt();
    const gid_t gid = ids.section(QLatin1Char(':'), 1, 1).toUInt();
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--as="))) {
        if (!BecomeUser(arguments.takeFirst().mid(5))) {
            std::perror("cannot become that user");
            return 2;
        }
    }
    QCoreApplication application(argc, argv);
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: %s [--as=UID:GID] URL EXPECTED-MD5 DESTINATION BACKUP\n", argv[0]);
        return 2;
    }
    UpdateWorker::Job job;
    job.sourceUrl = arguments[0];
    job.expectedFingerprint = arguments[1];
    job.destination = arguments[2];
    job.backupPath = arguments[3];
    UpdateWorker worker(job);
    const UpdateReport report = worker.Run();
    std::printf("%d\n", static_cast<int>(report.outcome));
    return report.outcome == UpdateOutcome::Installed ? 0 : 1;
}
