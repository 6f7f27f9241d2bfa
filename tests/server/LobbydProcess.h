#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace corvelle::test {

// lobbyd as a child process: started with exact arguments, its log read as it comes, its
// resident memory measured.
class LobbydProcess {
public:
    ~LobbydProcess();

    // Starts `program` and waits for its "listening on ADDR:PORT" line.
    bool Start(const QString& program, const QStringList& arguments);
    quint16 port() const { return port_; }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    qint64 RssKiB() const;
    // The most it was resident at any time (VmHWM).
    qint64 PeakRssKiB() const;
    // Everything it wrote so far (standard error and output together).
    QByteArray Output();
    // Waits until its output holds `text` after what it held when `from` was taken.
    bool WaitForOutput(const QByteArray& text, qsizetype from = 0, int timeoutMs = 5000);
    void Signal(int signal);

private:
    QProcess process_;
    QByteArray output_;
    quint16 port_ = 0;
};

}  // namespace corvelle::test
