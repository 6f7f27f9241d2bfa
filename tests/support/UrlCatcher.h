#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace corvelle::test {

// Receives what the program hands to the desktop to open: the web browser's addresses ("http",
// "https" and "ftp") unless other schemes are named ("file" for what a program opens by its
// file), with $BROWSER naming a program that exists so that the program believes there is one.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit UrlCatcher(const QStringList& schemes = {"http", "https", "ftp"});
    ~UrlCatcher() override;

    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }

private:
    QStringList schemes_;
    QByteArray oldBrowser_;
};

}  // namespace corvelle::test
