#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <vector>

#include "ModalScript.h"

using corvelle::test::MessageBoxAnswerer;

// A Python FTP server of the tests' own (ftp_server.py, a real pyftpdlib server, or
// fake_ftp_server.py for rare replies) on 127.0.0.1 and a free port.
class ScriptedFtpServer {
public:
    ScriptedFtpServer() = default;
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;
    ~ScriptedFtpServer();

    // `script` is a file name in the test folder. False when the server did not come up.
    bool Start(const QString& script, const QStringList& arguments);
    int port() const { return port_; }
    QString Url(const QString& path) const;
    void Kill();

private:
    QProcess process_;
    int port_ = 0;
};

// Catches what the program hands to the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls();
    ~OpenedUrls() override;
    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
// Bytes that differ from one run of a size to the next build's.
QByteArray Pattern(qsizetype size, char seed);
QString FingerprintOf(const QByteArray& bytes);
// The names in a folder, hidden ones included.
QStringList Entries(const QString& folder);
