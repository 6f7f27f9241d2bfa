#include "LobbydProcess.h"

#include <signal.h>

#include <QFile>
#include <QRegularExpression>

#include "WaitUntil.h"

namespace corvelle::test {

LobbydProcess::~LobbydProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        process_.waitForFinished(5000);
    }
}

bool LobbydProcess::Start(const QString& program, const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                           ":quarantine_size_mb=4:allocator_release_to_os_interval_ms=100");
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
    const QRegularExpression listening("listening on [^ ]*:(\\d+)");
    return WaitUntil([&] {
               const auto match = listening.match(QString::fromUtf8(Output()));
               if (match.hasMatch()) port_ = static_cast<quint16>(match.captured(1).toUInt());
               return port_ != 0 || process_.state() == QProcess::NotRunning;
           }) &&
           port_ != 0;
}

namespace {
qint64 StatusKiB(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}
}  // namespace

qint64 LobbydProcess::RssKiB() const { return StatusKiB(process_.processId(), "VmRSS:"); }
qint64 LobbydProcess::PeakRssKiB() const { return StatusKiB(process_.processId(), "VmHWM:"); }

QByteArray LobbydProcess::Output() {
    output_.append(process_.readAll());
    return output_;
}

bool LobbydProcess::WaitForOutput(const QByteArray& text, qsizetype from, int timeoutMs) {
    return WaitUntil([&] { return Output().indexOf(text, from) >= 0; }, timeoutMs);
}

void LobbydProcess::Signal(int signal) {
    if (process_.processId() > 0) ::kill(static_cast<pid_t>(process_.processId()), signal);
}

}  // namespace corvelle::test
