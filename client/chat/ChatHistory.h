#pragma once

#include <QString>
#include <QStringList>

// The lines entered in a chat input, for Up and Down to recall. Bounded: the oldest go first.
class ChatHistory {
public:
    explicit ChatHistory(qsizetype limit = 100) : limit_(limit) {}

    // Records an entered line (empty ones and repeats of the last one are not kept) and starts
    // browsing again from the newest end.
    void Add(const QString& line);
    // Up: the line before the one shown (the newest at first); at the oldest it stays there.
    // `current` is what the input holds, kept as the draft when browsing starts.
    QString Older(const QString& current);
    // Down: the next newer line; past the newest, the draft that was being typed. When not
    // browsing, `current` stays.
    QString Newer(const QString& current);

    qsizetype size() const { return lines_.size(); }

private:
    QStringList lines_;
    qsizetype limit_;
    qsizetype position_ = 0;  // lines_.size() when not browsing
    QString draft_;
};
