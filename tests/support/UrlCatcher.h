#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace corvelle::test {

// Receives what the program hands to the web browser ("http", "https" and "ftp" addresses),
// with $BROWSER naming a program that exists so that the program believes there is one.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher();
    ~UrlCatcher() override;

    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }

private:
    QByteArray oldBrowser_;
};

}  // namespace corvelle::test
