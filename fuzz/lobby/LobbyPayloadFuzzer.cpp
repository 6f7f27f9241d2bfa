// The payload rules on arbitrary payloads and labels: what they return must be where they say
// it is in the payload.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "PayloadRules.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}
const QByteArray kLineEnd("\r\n");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte is the label's length; the label comes from the start of the rest.
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype labelLength = qMin<qsizetype>(data[0] % 12, input.size());
    const QByteArray label = labelLength ? input.left(labelLength) : QByteArray("NAME=");
    const QByteArray payload = input.mid(labelLength);

    // The lines and their ends make up the payload, up to a tail without a line end.
    const QList<QByteArray> lines = SplitIntoLines(payload);
    QByteArray joined;
    QByteArray fetchwell("-FILE=");
    for (const QByteArray& line : lines) {
        Require(!line.contains(kLineEnd));
        joined += line + kLineEnd;
        if (line.size() > 2) fetchwell += line + ' ';
    }
    Require(payload.startsWith(joined));
    Require(!payload.mid(joined.size()).contains(kLineEnd));
    Require(FetchwellArgumentText(payload) == fetchwell);

    const QByteArray leading = LeadingValue(payload);
    const QByteArray afterTwo = payload.mid(2);
    Require(afterTwo.contains(kLineEnd) ? afterTwo.startsWith(leading + kLineEnd) : leading.isEmpty());
    Require(!leading.contains(kLineEnd));

    const std::optional<QByteArray> value = LabelledValue(payload, label);
    const qsizetype at = payload.indexOf(label);
    Require(value.has_value() == (at >= 0));
    if (value) {
        const QByteArray rest = payload.mid(at + label.size());
        Require(rest.contains(kLineEnd) ? rest.startsWith(*value + kLineEnd) && !value->contains(kLineEnd)
                                        : value->isEmpty());
    }
    return 0;
}
