// The whole update a player waits for, against the shell pipeline that does the same work:
// fetchwell's update worker run as a process (backup, download, fingerprint, installation,
// durable on disk) against
//
//   curl -s --ftp-port - -o - URL | tee FILE | md5sum && sync FILE
//
// from the same loopback pyftpdlib server, the two runs interleaved round by round (who goes
// first alternates), at each size, on disk and on tmpfs. Goal: ratio <= 1.0 at 64 MiB and up.
//
//   build/default/bench/updater/bench_updater [--sizes=1,64,1024] [--rounds=5]
//       [--disk=/var/tmp] [--tmpfs=/dev/shm] [--runner=PATH]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Options {
    std::vector<qint64> sizesMib{1, 64, 1024};
    int rounds = 5;
    QString disk = QStringLiteral("/var/tmp");
    QString tmpfs = QStringLiteral("/dev/shm");
    QString runner = QStringLiteral(UPDATE_RUN_PROGRAM);
};

Options ReadOptions(const QStringList& arguments) {
    Options options;
    for (const QString& argument : arguments.mid(1)) {
        const QString value = argument.section(QLatin1Char('='), 1);
        if (argument.startsWith(QLatin1String("--sizes="))) {
            options.sizesMib.clear();
            for (const QString& size : value.split(QLatin1Char(',')))
                options.sizesMib.push_back(size.toLongLong());
        } else if (argument.startsWith(QLatin1String("--rounds="))) {
            options.rounds = value.toInt();
        } else if (argument.startsWith(QLatin1String("--disk="))) {
            options.disk = value;
        } else if (argument.startsWith(QLatin1String("--tmpfs="))) {
            options.tmpfs = value;
        } else if (argument.startsWith(QLatin1String("--runner="))) {
            options.runner = value;
        }
    }
    return options;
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

bool CopyDurably(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) return false;
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

QString Md5Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Seconds the program took from start to exit; negative when it failed.
double TimeProcess(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000)) return -1;
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? seconds : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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

bool RunMedium(const Options& options, const QString& label, const QString& base) {
    QTemporaryDir folder(base + QStringLiteral("/fetchwell-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "%s: no folder under %s\n", qPrintable(label), qPrintable(base));
        return false;
    }
    const QString ftpRoot = folder.filePath(QStringLiteral("ftp"));
    const QString game = folder.filePath(QStringLiteral("game"));
    QDir().mkpath(ftpRoot);
    QDir().mkpath(game);
    FtpServer server;
    if (!server.Start(ftpRoot)) return false;

    for (const qint64 mib : options.sizesMib) {
        const qint64 size = mib << 20;
        const QString name = QStringLiteral("new-%1.bin").arg(mib);
        const QString pristine = folder.filePath(QStringLiteral("old-%1.bin").arg(mib));
        if (!WriteFile(ftpRoot + QLatin1Char('/') + name, size, 1) || !WriteFile(pristine, size, 2))
            return false;
        const QString expected = Md5Of(ftpRoot + QLatin1Char('/') + name);
        const QString installed = game + QStringLiteral("/patch.bin");
        const QString backup = game + QStringLiteral("/fwl.tmp");
        const QString curlFile = game + QStringLiteral("/curl.out");
        const QString url = server.Url(name);

        std::vector<double> fetchwell, curl;
        for (int round = 0; round < options.rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    QFile::remove(backup);
                    if (!CopyDurably(pristine, installed)) return false;
                    const double s = TimeProcess(options.runner, {url, expected, installed, backup});
                    if (s < 0 || Md5Of(installed) != expected) {
                        std::fprintf(stderr, "%s %lld MiB: the update failed\n", qPrintable(label), mib);
                        return false;
                    }
                    fetchwell.push_back(s);
                } else {
                    QFile::remove(curlFile);
                    QByteArray sum;
                    const double s = TimeProcess(
                        QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral(
                             "curl -s --ftp-port - -o - \"$1\" | tee \"$2\" | md5sum && sync \"$2\""),
                         QStringLiteral("sh"), url, curlFile},
                        &sum);
                    if (s < 0 || !sum.startsWith(expected.toLatin1())) {
                        std::fprintf(stderr, "%s %lld MiB: the curl pipeline failed\n", qPrintable(label),
                                     mib);
                        return false;
                    }
                    curl.push_back(s);
                }
            }
        }
        QFile::remove(curlFile);
        QFile::remove(backup);
        QFile::remove(installed);
        QFile::remove(pristine);
        QFile::remove(ftpRoot + QLatin1Char('/') + name);
        const double f = Median(fetchwell), c = Median(curl);
        std::printf(
            "%-6s %5lld MiB  fetchwell %8.3f s (best %8.3f)  curl|tee|md5sum+sync %8.3f s (best %8.3f)"
            "  ratio %.2f\n",
            qPrintable(label), mib, f, *std::min_element(fetchwell.begin(), fetchwell.end()), c,
            *std::min_element(curl.begin(), curl.end()), c > 0 ? f / c : 0.0);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const Options options = ReadOptions(QCoreApplication::arguments());
    std::printf("median of %d interleaved rounds; ratio = fetchwell / pipeline (goal <= 1.0)\n",
                options.rounds);
    bool ok = RunMedium(options, QStringLiteral("disk"), options.disk);
    ok = RunMedium(options, QStringLiteral("tmpfs"), options.tmpfs) && ok;
    return ok ? 0 : 1;
}
