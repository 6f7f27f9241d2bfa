#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace corvelle::lobbyd {

// Cuts what a client sends into commands. Commands normally end in a line break, but the
// client sends "CHAT " and "ROOMHOST " without one, each in a send of its own: when what
// arrived ends inside such a command, the command runs to the end of the arrival.
class CommandReader {
public:
    static constexpr qsizetype kDefaultMaxLine = 8192;

    explicit CommandReader(qsizetype maxLine = kDefaultMaxLine) : maxLine_(maxLine) {}

    // Appends the complete commands of one arrival to `commands` (without their line breaks;
    // empty lines are dropped). Returns false once a line has grown past the bound: the reader
    // then takes nothing more, and the connection is not worth keeping.
    bool Feed(QByteArrayView arrival, QList<QByteArray>& commands);

    // Drops an arrival unread, together with the rest of the line it ends in: reading goes on
    // after the next line break, so that no command is made of the pieces of others.
    void Skip(QByteArrayView arrival);

    bool failed() const { return failed_; }
    qsizetype partialSize() const { return partial_.size(); }

private:
    void Emit(QByteArray line, QList<QByteArray>& commands);

    QByteArray partial_;
    qsizetype maxLine_;
    bool failed_ = false;
    bool skipping_ = false;  // inside a line whose start was skipped
};

}  // namespace corvelle::lobbyd
