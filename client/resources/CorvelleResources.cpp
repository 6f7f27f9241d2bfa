#include "CorvelleResources.h"

#include <QFile>

// Every bitmap and icon is a PNG under a name without a suffix. Told so, Qt decodes it at once;
// left to guess, it loads every image plugin and the MIME database to recognise the bytes,
// which held up the first window.
static constexpr char kBitmapFormat[] = "PNG";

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
            QPixmap pixmap(sharp, kBitmapFormat);
            if (!pixmap.isNull()) {
                pixmap.setDevicePixelRatio(2.0);
                return pixmap;
            }
        }
    }
    const QString path = QStringLiteral(":/") + name;
    if (name.isEmpty() || !QFile::exists(path)) return {};
    QPixmap pixmap(path, kBitmapFormat);
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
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
        icon.addPixmap(QPixmap(QStringLiteral(":/icon/%1").arg(size), kBitmapFormat));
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
