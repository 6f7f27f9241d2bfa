#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

// Readable failure messages for Qt texts and the protocol's bytes. GoogleTest finds them by
// argument lookup, so they stand in the types' own (global) namespace.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toPercentEncoding(" <>/=:[]`!?.,;()'*+$&#@{}|\\^~").toStdString() << '"';
}
inline void PrintTo(const QString& text, std::ostream* out) { PrintTo(text.toUtf8(), out); }
