#include "CommandReader.h"

#include "LobbyVocabulary.h"

namespace corvelle::lobbyd {

namespace {
bool IsUnterminatedCommand(const QByteArray& text) {
    // The two lines the client sends without a line end.
    return text.startsWith(protocol::kChatWord) || text.startsWith(protocol::kRoomHostWord);
}
}  // namespace

void CommandReader::Emit(QByteArray line, QList<QByteArray>& commands) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) commands.append(std::move(line));
}

void CommandReader::Skip(QByteArrayView arrival) {
    if (failed_ || arrival.isEmpty()) return;
    partial_.clear();
    skipping_ = !arrival.endsWith('\n');
}

bool CommandReader::Feed(QByteArrayView arrival, QList<QByteArray>& commands) {
    if (failed_) return false;
    qsizetype start = 0;
    if (skipping_) {
        const qsizetype end = arrival.indexOf('\n');
        if (end < 0) return true;
        skipping_ = false;
        start = end + 1;
    }
    for (;;) {
        const qsizetype end = arrival.indexOf('\n', start);
        if (end < 0) break;
        const QByteArrayView piece = arrival.sliced(start, end - start);
        if (partial_.size() + piece.size() > maxLine_ + 1) {
            failed_ = true;
            partial_.clear();
            return false;
        }
        QByteArray line = std::move(partial_);
        partial_ = QByteArray();
        line.append(piece);
        Emit(std::move(line), commands);
        start = end + 1;
    }
    const QByteArrayView rest = arrival.sliced(start);
    if (partial_.size() + rest.size() > maxLine_) {
        failed_ = true;
        partial_.clear();
        return false;
    }
    partial_.append(rest);
    if (IsUnterminatedCommand(partial_)) {
        Emit(std::move(partial_), commands);
        partial_ = QByteArray();
    }
    return true;
}

}  // namespace corvelle::lobbyd
