#include "CorvelleResources.h"

#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPixmapCache>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QString IconPath(int size) { return QStringLiteral(":/icon/%1").arg(size); }

// Every bitmap and icon is a PNG under a name without a suffix, read as one. Left to guess, Qt
// loads every image plugin and the MIME database to recognise the bytes; even told the format,
// its reader still loads every plugin to ask whether one reads it, before its own PNG reader.
// Both held up the first window.
QImage DecodePng(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The drawing ResourceBitmap reads for a name at a device pixel ratio, and that drawing's own
// ratio; an empty path where there is none.
std::pair<QString, qreal> BitmapPath(const QString& name, qreal devicePixelRatio) {
    if (name.isEmpty()) return {};
    if (devicePixelRatio > 1.0) {
        const QString sharp = QStringLiteral(":/") + name + QStringLiteral("@2x");
        if (QFile::exists(sharp)) return {sharp, 2.0};
    }
    const QString path = QStringLiteral(":/") + name;
    if (!QFile::exists(path)) return {};
    return {path, 1.0};
}

}  // namespace

struct BitmapPreload::Work {
    struct Entry {
        QString path;
        QImage image;
        bool decoded = false;
        bool taken = false;
    };

    // The image decoded for `path`, once; nullopt when it is not (or no longer) here.
    std::optional<QImage> Take(const QString& path) {
        std::unique_lock lock(mutex);
        for (Entry& entry : entries) {
            if (entry.path != path || entry.taken) continue;
            decodedOne.wait(lock, [&entry] { return entry.decoded; });
            entry.taken = true;
            return std::move(entry.image);
        }
        return std::nullopt;
    }

    void Run() {
        for (size_t i = 0; i < entries.size(); ++i) {
            QImage image = DecodePng(entries[i].path);  // the paths never change: read unlocked
            const std::lock_guard lock(mutex);
            entries[i].image = std::move(image);
            entries[i].decoded = true;
            decodedOne.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable decodedOne;
    std::vector<Entry> entries;
    std::thread thread;
};

namespace {

BitmapPreload::Work* activePreload = nullptr;

// Windows paint their bitmaps often, so a read bitmap is kept in Qt's pixmap cache, as
// QPixmap's own loading would.
QPixmap ReadPng(const QString& path, qreal devicePixelRatio = 1.0) {
    QPixmap pixmap;
    const QString key = QStringLiteral("corvelle:") + path;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    std::optional<QImage> preloaded = activePreload ? activePreload->Take(path) : std::nullopt;
    pixmap = QPixmap::fromImage(preloaded ? std::move(*preloaded) : DecodePng(path));
    if (pixmap.isNull()) return pixmap;
    // Set before it is kept: setting it on a kept one would copy the pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon ReadAppIcon() {
    QIcon icon;
    for (int size : kIconSizes) icon.addPixmap(ReadPng(IconPath(size)));
    return icon;
}

// The application icon: made at start-up, drawn only when shown. Everything is answered by the
// icon of every drawing, read at the first question that needs one.
class AppIconEngine : public QIconEngine {
public:
    QIconEngine* clone() const override { return new AppIconEngine(*this); }
    QString key() const override { return QStringLiteral("corvelle-app-icon"); }
    bool isNull() override { return false; }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Drawn().availableSizes(mode, state);
    }
    // In device pixels, as an engine is asked: the icon's own answer at a ratio of 1.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Drawn().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
        Drawn().addPixmap(pixmap, mode, state);
    }

private:
    QIcon& Drawn() {
        if (drawn_.isNull()) drawn_ = ReadAppIcon();
        return drawn_;
    }

    QIcon drawn_;
};

}  // namespace

// Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterCorvelleResources() { Q_INIT_RESOURCE(corvelle); }

void InitCorvelleResources() {
    static const bool registered = (RegisterCorvelleResources(), true);
    (void)registered;
}

QPixmap ResourceBitmap(const QString& name, qreal devicePixelRatio) {
    InitCorvelleResources();
    const auto [path, ratio] = BitmapPath(name, devicePixelRatio);
    if (path.isEmpty()) return {};
    const QPixmap pixmap = ReadPng(path, ratio);
    // A sharp drawing that does not read: the plain one.
    if (pixmap.isNull() && ratio > 1.0) return ResourceBitmap(name, 1.0);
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
    return QIcon(new AppIconEngine);
}

BitmapPreload::BitmapPreload(const QStringList& names, qreal devicePixelRatio) : work_(new Work) {
    InitCorvelleResources();
    for (const QString& name : names) {
        const QString path = BitmapPath(name, devicePixelRatio).first;
        if (!path.isEmpty()) work_->entries.push_back(Work::Entry{path, {}});
    }
    for (int size : kIconSizes) work_->entries.push_back(Work::Entry{IconPath(size), {}});
    activePreload = work_.get();
    work_->thread = std::thread([work = work_.get()] { work->Run(); });
}

BitmapPreload::~BitmapPreload() {
    if (activePreload == work_.get()) activePreload = nullptr;
    work_->thread.join();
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
