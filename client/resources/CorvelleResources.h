#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QUrl>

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

// The application icon (resource 128), with every drawn size.
QIcon AppIcon();

// The string table.
inline constexpr int kProgramTitleId = 57344;
inline constexpr char kProgramTitle[] = "Corvelle";
inline constexpr int kSocketsInitFailedId = 103;
inline constexpr char kSocketsInitFailed[] = "Windows sockets initialization failed.";

// A string of the table by id; empty for an unknown id.
QString ResourceString(int id);
