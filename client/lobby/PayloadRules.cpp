#include "PayloadRules.h"

namespace {
constexpr QByteArrayView kLineEnd("\r\n");
}

QList<QByteArray> SplitIntoLines(QByteArrayView payload) {
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (qsizetype end; (end = payload.indexOf(kLineEnd, from)) >= 0; from = end + kLineEnd.size())
        lines.append(payload.sliced(from, end - from).toByteArray());
    return lines;
}

QByteArray LeadingValue(QByteArrayView payload) {
    if (payload.size() < 2) return {};
    const QByteArrayView rest = payload.sliced(2);
    const qsizetype end = rest.indexOf(kLineEnd);
    return end < 0 ? QByteArray() : rest.first(end).toByteArray();
}

std::optional<QByteArray> LabelledValue(QByteArrayView payload, QByteArrayView label) {
    const qsizetype at = payload.indexOf(label);
    if (at < 0) return std::nullopt;
    const QByteArrayView rest = payload.sliced(at + label.size());
    const qsizetype end = rest.indexOf(kLineEnd);
    return end < 0 ? QByteArray() : rest.first(end).toByteArray();
}

QByteArray FetchwellArgumentText(QByteArrayView payload) {
    QByteArray text("-FILE=");
    for (const QByteArray& line : SplitIntoLines(payload)) {
        if (line.size() <= 2) continue;
        text += line;
        text += ' ';
    }
    return text;
}
