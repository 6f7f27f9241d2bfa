#include "ChatHistory.h"

void ChatHistory::Add(const QString& line) {
    if (!line.isEmpty() && (lines_.isEmpty() || lines_.last() != line)) {
        lines_.append(line);
        if (lines_.size() > limit_) lines_.removeFirst();
    }
    position_ = lines_.size();
    draft_.clear();
}

QString ChatHistory::Older(const QString& current) {
    if (lines_.isEmpty()) return current;
    if (position_ == lines_.size()) draft_ = current;
    if (position_ > 0) --position_;
    return lines_.at(position_);
}

QString ChatHistory::Newer(const QString& current) {
    if (position_ >= lines_.size()) return current;
    ++position_;
    return position_ == lines_.size() ? draft_ : lines_.at(position_);
}
