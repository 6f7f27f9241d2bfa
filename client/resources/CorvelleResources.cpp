#include "CorvelleResources.h"

#include <QFile>
#include <QImageReader>
#include <QPixmapCache>

namespace {

// Every bitmap and icon is a PNG under a name without a suffix, read as one. Left to guess, Qt
// loads every image plugin and the MIME database to recognise the bytes; even told the format,
// its reader still loads every plugin to ask whether one reads it, before its own PNG reader.
// Both held up the first window. Windows paint their bitmaps often, so a read bitmap is kept
// in Qt's pixmap cache, as QPixmap's own loading would.
QPixmap ReadPng(const QString& path, qreal devicePixelRatio = 1.0) {
    QPixmap pixmap;
    const QString key = QStringLiteral("corvelle:") + path;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    pixmap = QPixmap::fromImageReader(&reader);
    if (pixmap.isNull()) return pixmap;
    // Set before it is kept: setting it on a kept one would copy the pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterCorvelleResources() { Q_INIT_RESOURCE(corvelle); }

void InitCorvelleResources() {
    static const bool registered = (RegisterCorvelleResources(), true);
    (void)registered;
}

QPixmap ResourceBitmap(const QString& name, qreal devicePixelRatio) {
    InitCorvelleResources();
    if (devicePixelRatio > 1.0) {
        const QString sharp = QStringLiteral(":/") + name + QStringLiteral("@2x");
        if (QFile::exists(sharp)) {
            const QPixmap pixmap = ReadPng(sharp, 2.0);
            if (!pixmap.isNull()) return pixmap;
        }
    }
    const QString path = QStringLiteral(":/") + name;
    if (name.isEmpty() || !QFile::exists(path)) return {};
    return ReadPng(path);
}

QUrl ResourceWaveUrl(const QString& name) {
    InitCorvelleResources();
    return QUrl(QStringLiteral("qrc:/") + name);
}

QString ResourceWavePath(const QString& name) {
    InitCorvelleResources();
    return QStringLiteral(":/") + name;
}

QIcon AppIcon() {
    InitCorvelleResources();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(ReadPng(QStringLiteral(":/icon/%1").arg(size)));
    return icon;
}

QString ResourceString(int id) {
    switch (id) {
        case kProgramTitleId:
            return QString::fromLatin1(kProgramTitle);
        case kSocketsInitFailedId:
            return QString::fromLatin1(kSocketsInitFailed);
        default:
            return {};
    }
}
