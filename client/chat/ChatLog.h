#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The chat logs: one file per server and day, "<server>_<yyyy-MM-dd>.log" in one folder, each
// line "yyyy-MM-dd HH:mm:ss " (local time), "[room NAME] " for room chat, then the line's bytes
// as they came (never re-encoded) and "\n". Lines are written and flushed one by one on a worker
// thread of the log's own, so a slow disk never holds the window up; at most kQueueLimit lines
// wait, and lines past that are dropped (and counted) rather than waited for.
class ChatLog {
public:
    static constexpr qsizetype kQueueLimit = 4096;

    // Logs into `folder` (made when the first line is written).
    explicit ChatLog(QString folder);
    // Writes what waits, then stops the worker.
    ~ChatLog();
    ChatLog(const ChatLog&) = delete;
    ChatLog& operator=(const ChatLog&) = delete;

    // The logs' usual folder: "chatlogs" in the program's data folder of this user.
    static QString DefaultFolder();
    // The file of a server's day: characters other than letters, digits, "." and "-" of the
    // server's name become "_", so no name reaches outside the folder.
    static QString FileName(const QString& server, QDate day);

    // One line of lobby chat (`room` empty) or of a room's chat. A line end at its end is left
    // out; one inside it becomes a space, so a line can never pass for two.
    void Append(const QString& server, const QString& room, QByteArrayView line,
                const QDateTime& stamp = QDateTime::currentDateTime());

    // Returns once every line appended so far is written (or failed).
    void WaitUntilWritten();
    qsizetype DroppedLines() const;
    const QString& folder() const { return folder_; }

private:
    struct Entry {
        QString path;
        QByteArray bytes;
    };

    void Work();

    const QString folder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<Entry> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    qsizetype dropped_ = 0;
    std::thread worker_;
};
