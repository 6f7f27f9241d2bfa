// The update a player waits for, against the shell pipeline that does the same work: the real
// fetchwell program, from GO! to the new file installed and the program ended (download,
// fingerprint, backup, installation, durable on disk), against
//
//   curl -s --ftp-port - -o - URL | tee FILE | md5sum && sync FILE
//
// from the same loopback pyftpdlib server, in interleaved pairs (who goes first alternates), back
// to back and with an idle gap before every run, at each size, on disk and on tmpfs, after one
// untimed run of each. Every pair is printed with its ratio; goal: ratio <= 1.0 in every pair.
//
//   build/default/bench/updater/bench_updater [--sizes=64,512,1024] [--pairs=5] [--gap=5]
//       [--disk=/var/tmp] [--tmpfs=/dev/shm] [--fetchwell=PATH]
//
// fetchwell presses GO! by itself under FETCHWELL_BENCH_PRESS_GO and writes that moment on the
// monotonic clock to standard error; it needs a display (xvfb-run) or QT_QPA_PLATFORM=offscreen.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Options {
    std::vector<qint64> sizesMib{64, 512, 1024};
    int pairs = 5;
    int gapSeconds = 5;
    QString disk = QStringLiteral("/var/tmp");
    QString tmpfs = QStringLiteral("/dev/shm");
    QString fetchwell = QStringLiteral(FETCHWELL_PROGRAM);
};

Options ReadOptions(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments.mid(1)) {
        const QString value = argument.section(QLatin1Char('='), 1);
        if (argument.startsWith(QLatin1String("--sizes="))) {
            options.sizesMib.clear();
            for (const QString& size : value.split(QLatin1Char(',')))
                options.sizesMib.push_back(size.toLongLong());
        } else if (argument.startsWith(QLatin1String("--pairs="))) {
            options.pairs = value.toInt();
        } else if (argument.startsWith(QLatin1String("--gap="))) {
            options.gapSeconds = value.toInt();
        } else if (argument.startsWith(QLatin1String("--disk="))) {
            options.disk = value;
        } else if (argument.startsWith(QLatin1String("--tmpfs="))) {
            options.tmpfs = value;
        } else if (argument.startsWith(QLatin1String("--fetchwell="))) {
            options.fetchwell = value;
        }
    }
    return options;
}

long long NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Bytes that no file system can compress or share, written and made durable before timing.
bool WriteFile(const QString& path, qint64 size, unsigned seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::vector<char> block(1 << 20);
    unsigned state = seed;
    for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    for (qint64 written = 0; written < size;) {
        block[static_cast<std::size_t>(written / static_cast<qint64>(block.size())) % block.size()] ^= 1;
        const qint64 n = std::min<qint64>(size - written, static_cast<qint64>(block.size()));
        if (file.write(block.data(), n) != n) return false;
        written += n;
    }
    file.flush();
    return ::fsync(file.handle()) == 0;
}

QString Md5Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

class FtpServer {
public:
    bool Start(const QString& root) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FTP_SERVER_SCRIPT), root});
        if (!process_.waitForStarted(5000)) return false;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000)) return false;
        port_ = process_.readLine().trimmed().toInt();
        return port_ > 0;
    }
    ~FtpServer() {
        process_.kill();
        process_.waitForFinished();
    }
    QString Url(const QString& name) const {
        return QStringLiteral("ftp://127.0.0.1:%1/%2").arg(port_).arg(name);
    }

private:
    QProcess process_;
    int port_ = 0;
};

struct Case {
    QString url;
    QString expected;
    QString game;       // fetchwell's folder: $CORVELLE
    QString installed;  // the file it updates
    QString curlFile;
};

// Seconds from GO! to the end of fetchwell, which has then installed the file; negative on failure.
double RunFetchwell(const Options& options, const Case& c) {
    QFile::remove(c.game + QStringLiteral("/fwl.tmp"));
    // The old file is small: its start-up fingerprint comes before GO! and is not timed.
    if (!WriteFile(c.installed, 4096, 2)) return -1;
    QProcess process;
    process.setWorkingDirectory(c.game);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FETCHWELL_BENCH_PRESS_GO"), QStringLiteral("1"));
    if (!environment.contains(QStringLiteral("DISPLAY")) &&
        !environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(options.fetchwell,
                  {QStringLiteral("-FILE=patch -URL=%1 -MD5=%2 -REMOTEDIR=$CORVELLE\\patch.bin -EXECUTE=NO ")
                       .arg(c.url, c.expected)});
    if (!process.waitForFinished(600000)) return -1;
    const long long ended = NowNs();
    const QByteArray errors = process.readAllStandardError();
    const qsizetype at = errors.indexOf("GO! ");
    if (at < 0 || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "fetchwell failed: %s\n", errors.constData());
        return -1;
    }
    const long long pressed = errors.mid(at + 4, errors.indexOf('\n', at) - at - 4).toLongLong();
    if (Md5Of(c.installed) != c.expected) {
        std::fprintf(stderr, "fetchwell did not install the new file\n");
        return -1;
    }
    return static_cast<double>(ended - pressed) / 1e9;
}

// Seconds from the start of the pipeline to its end; negative on failure.
double RunPipeline(const Case& c) {
    QFile::remove(c.curlFile);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = NowNs();
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("curl -s --ftp-port - -o - \"$1\" | tee \"$2\" | md5sum && sync \"$2\""),
                   QStringLiteral("sh"), c.url, c.curlFile});
    if (!process.waitForFinished(600000)) return -1;
    const long long ended = NowNs();
    const QByteArray sum = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        !sum.startsWith(c.expected.toLatin1())) {
        std::fprintf(stderr, "the curl pipeline failed\n");
        return -1;
    }
    return static_cast<double>(ended - started) / 1e9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Every pair's figures and ratio, then the median and the worst ratio; false when a run failed.
bool RunMedium(const Options& options, const QString& label, const QString& base, bool* allMet) {
    QTemporaryDir folder(base + QStringLiteral("/fetchwell-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "%s: no folder under %s\n", qPrintable(label), qPrintable(base));
        return false;
    }
    const QString ftpRoot = folder.filePath(QStringLiteral("ftp"));
    Case c;
    c.game = folder.filePath(QStringLiteral("game"));
    c.installed = c.game + QStringLiteral("/patch.bin");
    c.curlFile = c.game + QStringLiteral("/curl.out");
    QDir().mkpath(ftpRoot);
    QDir().mkpath(c.game);
    FtpServer server;
    if (!server.Start(ftpRoot)) return false;

    for (const qint64 mib : options.sizesMib) {
        const QString name = QStringLiteral("new-%1.bin").arg(mib);
        const QString source = ftpRoot + QLatin1Char('/') + name;
        if (!WriteFile(source, mib << 20, 1)) return false;
        c.url = server.Url(name);
        c.expected = Md5Of(source);
        // One untimed run of each first: the source was just written, and whichever ran first
        // would pay for the page cache making room after it.
        if (RunFetchwell(options, c) < 0 || RunPipeline(c) < 0) return false;
        for (const int gap : {0, options.gapSeconds}) {
            std::vector<double> ratios;
            for (int pair = 0; pair < options.pairs; ++pair) {
                double fetchwell = 0, pipeline = 0;
                for (int turn = 0; turn < 2; ++turn) {
                    if (gap > 0) QThread::sleep(gap);
                    const bool fetchwellTurn = (turn + pair) % 2 == 0;
                    const double s = fetchwellTurn ? RunFetchwell(options, c) : RunPipeline(c);
                    if (s < 0) return false;
                    (fetchwellTurn ? fetchwell : pipeline) = s;
                }
                ratios.push_back(fetchwell / pipeline);
                std::printf(
                    "%-5s %5lld MiB  %-12s pair %d  fetchwell %7.3f s  pipeline %7.3f s  ratio %.2f\n",
                    qPrintable(label), mib,
                    gap > 0 ? qPrintable(QStringLiteral("gap %1 s").arg(gap)) : "back to back", pair + 1,
                    fetchwell, pipeline, ratios.back());
                std::fflush(stdout);
            }
            const double worst = *std::max_element(ratios.begin(), ratios.end());
            *allMet = *allMet && worst <= 1.0;
            std::printf("%-5s %5lld MiB  %-12s median ratio %.2f  worst %.2f  %s\n", qPrintable(label), mib,
                        gap > 0 ? qPrintable(QStringLiteral("gap %1 s").arg(gap)) : "back to back",
                        Median(ratios), worst, worst <= 1.0 ? "goal met" : "GOAL MISSED");
            std::fflush(stdout);
        }
        QFile::remove(source);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const Options options = ReadOptions(QCoreApplication::arguments());
    std::printf(
        "%d interleaved pairs; ratio = fetchwell (GO! to installed) / pipeline (goal <= 1.0 in every pair)\n",
        options.pairs);
    bool allMet = true;
    bool ok = RunMedium(options, QStringLiteral("disk"), options.disk, &allMet);
    ok = RunMedium(options, QStringLiteral("tmpfs"), options.tmpfs, &allMet) && ok;
    std::printf("%s\n", !ok      ? "a run failed"
                        : allMet ? "every pair met the goal"
                                 : "some pair missed the goal");
    return ok ? 0 : 1;
}
