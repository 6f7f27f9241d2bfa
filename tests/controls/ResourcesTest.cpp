// The compiled-in art and sounds under the names the windows ask for, at the sizes they need.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QPixmapCache>
#include <QtEndian>

#include "CorvelleResources.h"

namespace {

struct Bitmap {
    QString name;
    QSize size;
};

std::vector<Bitmap> AllBitmaps() {
    std::vector<Bitmap> bitmaps = {
        {"237", {560, 420}},   {"239", {560, 420}},   {"326", {36, 9}},      {"PLISTTI", {19, 21}},
        {"PLISTTA", {19, 21}}, {"PLISTBI", {20, 22}}, {"PLISTBA", {20, 22}}, {"PLISTDI", {19, 15}},
        {"PLISTDA", {19, 15}}, {"PLISTBK", {19, 1}},
    };
    for (const char* caption : {"OPTIONS", "CREATE", "QUIT", "LAUNCH", "QUITROOM"})
        for (const char* face : {"U", "D", "F"}) bitmaps.push_back({QString(caption) + face, {128, 35}});
    return bitmaps;
}

// Qt's reader, unless told not to guess, loads every image plugin before its own PNG reader.
TEST(Resources, ReadingTheArtLoadsNoImagePlugin) {
    EXPECT_FALSE(AppIcon().pixmap(256).isNull());
    for (const Bitmap& b : AllBitmaps()) EXPECT_FALSE(ResourceBitmap(b.name, 2.0).isNull());
    QFile maps("/proc/self/maps");
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("/imageformats/"));
}

TEST(Resources, EveryBitmapExistsAtItsSize) {
    for (const Bitmap& b : AllBitmaps()) {
        SCOPED_TRACE(b.name.toStdString());
        const QPixmap pixmap = ResourceBitmap(b.name);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), b.size);
    }
    // The faces of one button differ from each other.
    EXPECT_NE(ResourceBitmap("QUITU").toImage(), ResourceBitmap("QUITF").toImage());
    EXPECT_NE(ResourceBitmap("QUITU").toImage(), ResourceBitmap("QUITD").toImage());
    EXPECT_TRUE(ResourceBitmap("QUITX").isNull());
    EXPECT_TRUE(ResourceBitmap("").isNull());
}

TEST(Resources, EveryBitmapHasASharpDrawingForScaledScreens) {
    for (const Bitmap& b : AllBitmaps()) {
        SCOPED_TRACE(b.name.toStdString());
        const QPixmap sharp = ResourceBitmap(b.name, 2.0);
        EXPECT_EQ(sharp.size(), b.size * 2);
        EXPECT_EQ(sharp.deviceIndependentSize().toSize(), b.size);
        EXPECT_EQ(ResourceBitmap(b.name, 1.0).devicePixelRatio(), 1.0);
    }
    // No sharp drawing: the plain one.
    EXPECT_EQ(ResourceBitmap("128", 2.0).size(), QSize(256, 256));
}

// The file's own pixels, read apart from the resource functions.
QImage FilePixels(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Bitmaps read ahead come out as read when asked: the drawing for the ratio, at its size.
TEST(Resources, BitmapsReadAheadAreTheDrawingsForTheirRatio) {
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QPixmapCache::clear();
        const BitmapPreload preload({"QUITU", "NOSUCH", "237"}, ratio);
        const std::pair<QString, QSize> asked[] = {
            {"237", {560, 420}}, {"QUITU", {128, 35}}, {"QUITD", {128, 35}}};
        for (const auto& [name, size] : asked) {
            SCOPED_TRACE(name.toStdString());
            const QPixmap pixmap = ResourceBitmap(name, ratio);
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), size);
            const QString file = ":/" + name + (ratio > 1.0 ? "@2x" : "");
            EXPECT_TRUE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                        FilePixels(file));
        }
        EXPECT_TRUE(ResourceBitmap("NOSUCH", ratio).isNull());
        for (int size : {16, 256})
            EXPECT_TRUE(
                AppIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                FilePixels(QStringLiteral(":/icon/%1").arg(size)));
    }
}

TEST(Resources, WavesAre22050HzSixteenBitStereo) {
    for (const char* name : {"WAVE_THUNK", "WAVE_HOLLOW", "WAVE_FOCUSBUTTON", "WAVE_BUTTONDOWN"}) {
        SCOPED_TRACE(name);
        QFile file(ResourceWavePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GE(bytes.size(), 44);
        const auto* at = reinterpret_cast<const uchar*>(bytes.constData());
        EXPECT_EQ(bytes.mid(12, 4), "fmt ");
        EXPECT_EQ(qFromLittleEndian<quint16>(at + 20), 1) << "PCM";
        EXPECT_EQ(qFromLittleEndian<quint16>(at + 22), 2) << "channels";
        EXPECT_EQ(qFromLittleEndian<quint32>(at + 24), 22050u);
        EXPECT_EQ(qFromLittleEndian<quint16>(at + 34), 16) << "bits per sample";
        EXPECT_TRUE(ResourceWaveUrl(name).isValid());
    }
}

TEST(Resources, IconAndStrings) {
    const QIcon icon = AppIcon();
    EXPECT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 128, 256}) EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size));
    EXPECT_EQ(ResourceBitmap("128").size(), QSize(256, 256));
    EXPECT_EQ(ResourceString(57344), "Corvelle");
    EXPECT_EQ(ResourceString(103), "Windows sockets initialization failed.");
    EXPECT_EQ(ResourceString(1), "");
}

}  // namespace
