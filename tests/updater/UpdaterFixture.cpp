#include "UpdaterFixture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include "Md5Fingerprint.h"

#include <csignal>

ScriptedFtpServer::~ScriptedFtpServer() { Kill(); }

bool ScriptedFtpServer::Start(const QString& script, const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral(UPDATER_TEST_DIR "/") + script} + arguments);
    if (!process_.waitForStarted(5000)) return false;
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(10000)) return false;
    port_ = process_.readLine().trimmed().toInt();
    return port_ > 0;
}

QString ScriptedFtpServer::Url(const QString& path) const {
    return QStringLiteral("ftp://127.0.0.1:%1/%2").arg(port_).arg(path);
}

void ScriptedFtpServer::Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
}

OpenedUrls::OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
OpenedUrls::~OpenedUrls() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray Pattern(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = static_cast<quint8>(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

QString FingerprintOf(const QByteArray& bytes) {
    return QString::fromStdString(
        Md5Fingerprint(bytes.constData(), static_cast<std::uint32_t>(bytes.size())));
}

QStringList Entries(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}
