#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// How handlers read a lobby message's payload: lines end in "\r\n" and a payload normally
// begins with a line break. All three are byte-exact and case-sensitive.

// The "\r\n"-terminated lines of the payload, empty ones included; text after the last "\r\n"
// is no line.
QList<QByteArray> SplitIntoLines(QByteArrayView payload);

// The text between the payload's first two characters and the next "\r\n"; empty when no
// "\r\n" follows.
QByteArray LeadingValue(QByteArrayView payload);

// The text after the first occurrence of label up to the next "\r\n" (empty when none follows);
// nullopt when the label does not occur.
std::optional<QByteArray> LabelledValue(QByteArrayView payload, QByteArrayView label);

// The single argument of the update downloader for a "FETCHWELL" payload: "-FILE=" followed by
// each line longer than two characters and one space.
QByteArray FetchwellArgumentText(QByteArrayView payload);
