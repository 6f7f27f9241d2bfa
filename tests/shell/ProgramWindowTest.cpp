// The corvelle program on an X display of its own, as a player starts it: what the X server
// shows of its lobby window and the icon the window system was given.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "CorvelleResources.h"
#include "LobbyPeer.h"
#include "Printers.h"

namespace {

// Before the test main picks the offscreen platform: the display's own, to read its screen.
const bool kUseDisplay = [] {
    if (std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return true;
}();

QString Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Where the opaque pixels of `art`, drawn at `at`, first differ in `shot` ("x,y" in the art);
// empty when none does.
QString FirstDifference(const QImage& shot, QPoint at, const QImage& art) {
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x) {
            const QRgb pixel = art.pixel(x, y);
            if (qAlpha(pixel) != 255) continue;
            if ((shot.pixel(at + QPoint(x, y)) & 0xffffff) != (pixel & 0xffffff))
                return QStringLiteral("%1,%2").arg(x).arg(y);
        }
    return {};
}

class ProgramWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(home.path()).mkpath("config/Quellmark"));
        QFile settings(home.filePath("config/Quellmark/Corvelle.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[connection]\nserver=" + peer.Address().toUtf8() + "\nuserid=Ann\n");
        settings.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_CONFIG_DIRS", home.filePath("system"));  // no game installed
        program.setProcessEnvironment(environment);
    }
    void TearDown() override {
        program.terminate();
        program.waitForFinished(10000);
    }

    corvelle::test::LobbyPeer peer;
    QTemporaryDir home;
    QProcess program;
};

TEST_F(ProgramWindowTest, TheLobbyShowsEveryBitmapOfItsFirstPictureAndCarriesEveryIconDrawing) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    program.start(CORVELLE_PROGRAM, {});
    ASSERT_TRUE(peer.WaitForConnections(1, 20000));
    const QString window =
        Output("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Corvelle Beta$"});
    ASSERT_FALSE(window.isEmpty());
    QPoint origin;
    for (const QString& line : Output("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        if (line.startsWith("X=")) origin.setX(line.mid(2).toInt());
        if (line.startsWith("Y=")) origin.setY(line.mid(2).toInt());
    }

    const QImage background = ResourceBitmap("237").toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint bare[] = {{10, 10}, {300, 30}, {550, 50}, {60, 275}, {137, 200}};
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage shot;
    // Until the X server has the picture (a bare pixel of the background is its sign).
    (void)QTest::qWaitFor(
        [&] {
            shot = screen->grabWindow(0, origin.x(), origin.y(), 560, 420).toImage();
            return shot.pixel(bare[0]) == background.pixel(bare[0]);
        },
        10000);
    for (QPoint at : bare)
        EXPECT_EQ(QColor(shot.pixel(at)).name(), QColor(background.pixel(at)).name())
            << at.x() << "," << at.y();

    // The buttons' up faces and the scroll bars' arrows (19 pixels wide: a wider drawing shows
    // its first 19 columns), over the background as painted.
    struct Part {
        const char* name;
        QPoint at;
        int width;
    };
    const Part parts[] = {
        {"OPTIONSU", {5, 280}, 128}, {"CREATEU", {5, 315}, 128},  {"QUITU", {5, 350}, 128},
        {"PLISTTI", {113, 75}, 19},  {"PLISTBI", {113, 250}, 19}, {"PLISTTI", {533, 75}, 19},
        {"PLISTBI", {533, 341}, 19},
    };
    for (const Part& part : parts) {
        const QImage art = ResourceBitmap(part.name).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(art.isNull()) << part.name;
        EXPECT_EQ(FirstDifference(shot, part.at, art.copy(0, 0, part.width, art.height())), QString())
            << part.name << " at " << part.at.x() << "," << part.at.y();
    }

    // _NET_WM_ICON: width, height and the pixels of each drawing, one after the other.
    const QStringList values =
        Output("xprop", {"-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"})
            .section('=', 1)
            .split(',', Qt::SkipEmptyParts);
    QList<int> sizes;
    QList<QRgb> smallest;
    for (qsizetype i = 0; i + 1 < values.size();) {
        const int width = values[i].trimmed().toInt();
        const int height = values[i + 1].trimmed().toInt();
        if (width == 16)
            for (qsizetype p = i + 2; p < i + 2 + width * height && p < values.size(); ++p)
                smallest << static_cast<QRgb>(values[p].trimmed().toLongLong());
        sizes << width;
        EXPECT_EQ(width, height);
        i += 2 + static_cast<qsizetype>(width) * height;
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    const QImage icon16 = ResourceBitmap("icon/16").toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(smallest.size(), 16 * 16);
    for (int p = 0; p < 16 * 16; ++p)
        ASSERT_EQ(smallest[p], icon16.pixel(p % 16, p / 16)) << "icon pixel " << p;
}

}  // namespace
