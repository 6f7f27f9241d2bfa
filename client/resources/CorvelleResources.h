#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

// Registers the compiled-in resources. The library is static, so nothing would pull its
// registration in on its own; every function below calls it, and it is safe to call again.
void InitCorvelleResources();

// A bitmap resource by name ("237", "OPTIONSU", "PLISTTI", "326"); a null pixmap when there is
// no such resource. With a device pixel ratio above 1 the "@2x" drawing is used where one
// exists, so the pixmap keeps its logical size and stays sharp.
QPixmap ResourceBitmap(const QString& name, qreal devicePixelRatio = 1.0);

// A wave resource by name ("WAVE_THUNK"), as the URL QSoundEffect loads it from, and its
// path for reading its bytes.
QUrl ResourceWaveUrl(const QString& name);
QString ResourceWavePath(const QString& name);

// The application icon (resource 128), with every drawn size. Its drawings are read when the
// icon is first drawn or asked for its sizes (a window shown with it), not when it is made.
QIcon AppIcon();

// Reads bitmaps ahead of the window that paints them first, on a thread of its own: decoding
// the lobby's background alone takes about as long as building the rest of the window, which
// happens meanwhile. While this object lives, ResourceBitmap and AppIcon take each of `names`
// (at the drawing ResourceBitmap would pick for `devicePixelRatio`), then each of the icon's
// drawings, from there, waiting for one not decoded yet; every other bitmap is read as always.
// Make it once the application object exists; it waits for its thread when it goes.
class BitmapPreload {
public:
    BitmapPreload(const QStringList& names, qreal devicePixelRatio);
    ~BitmapPreload();
    BitmapPreload(const BitmapPreload&) = delete;
    BitmapPreload& operator=(const BitmapPreload&) = delete;

    struct Work;

private:
    std::unique_ptr<Work> work_;
};

// The string table.
inline constexpr int kProgramTitleId = 57344;
inline constexpr char kProgramTitle[] = "Corvelle";
inline constexpr int kSocketsInitFailedId = 103;
inline constexpr char kSocketsInitFailed[] = "Windows sockets initialization failed.";

// A string of the table by id; empty for an unknown id.
QString ResourceString(int id);
