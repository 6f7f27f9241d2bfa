// grab-window WINDOW-ID FILE.png: the picture of a window as the X server shows it.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: grab-window WINDOW-ID FILE.png\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    bool ok = false;
    const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
    if (!ok) {
        std::fputs("grab-window: not a window id\n", stderr);
        return 2;
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    if (image.isNull() ||
        !image.convertToFormat(QImage::Format_RGB32).save(QString::fromLocal8Bit(argv[2]))) {
        std::fputs("grab-window: cannot grab or save the window\n", stderr);
        return 1;
    }
    return 0;
}
