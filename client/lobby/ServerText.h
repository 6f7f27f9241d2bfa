#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The server's text is 8-bit: UTF-8 where the bytes are valid UTF-8, Windows-1252 where they are
// not (every byte then stands for one character; the five bytes that code page leaves undefined
// stand for the control characters of the same number). Rows and replies keep the bytes
// themselves; this is only how they are shown.
QString DecodeServerText(QByteArrayView bytes);

// The longest line the output panes are given: a pane lays out a line as a whole, and a
// megabyte line from a server would hold the window for many seconds.
inline constexpr qsizetype kMaxShownLineLength = 4096;

// The text with each line (the parts between CR LF) longer than `maxLength` characters cut to
// that length and ended with a note of how much was cut; shorter lines and the line breaks
// unchanged.
QString CutLongLines(const QString& text, qsizetype maxLength = kMaxShownLineLength);

// Starts `program` detached (process::StartDetached: none of this client's descriptors, the
// standard streams on the null device), with one argument of exactly these bytes (no shell; not
// passed through the locale's encoding, which cannot carry every byte string). False when it
// could not be started.
bool StartDetachedWithArgument(const QString& program, const QByteArray& argument);
