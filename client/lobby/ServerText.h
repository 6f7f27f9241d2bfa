#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The server's text is 8-bit: UTF-8 where the bytes are valid UTF-8, Windows-1252 where they are
// not (every byte then stands for one character; the five bytes that code page leaves undefined
// stand for the control characters of the same number). Rows and replies keep the bytes
// themselves; this is only how they are shown.
QString DecodeServerText(QByteArrayView bytes);

// Starts `program` detached (process::StartDetached: none of this client's descriptors, the
// standard streams on the null device), with one argument of exactly these bytes (no shell; not
// passed through the locale's encoding, which cannot carry every byte string). False when it
// could not be started.
bool StartDetachedWithArgument(const QString& program, const QByteArray& argument);
