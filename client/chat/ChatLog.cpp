#include "ChatLog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdio>

ChatLog::ChatLog(QString folder) : folder_(std::move(folder)), worker_([this] { Work(); }) {}

ChatLog::~ChatLog() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

QString ChatLog::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/chatlogs");
}

QString ChatLog::FileName(const QString& server, QDate day) {
    QString name = server.isEmpty() ? QStringLiteral("server") : server;
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-') c = u'_';
    // "." and ".." would name folders, not files.
    if (name.startsWith(u'.')) name.prepend(u'_');
    return name + u'_' + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

void ChatLog::Append(const QString& server, const QString& room, QByteArrayView line,
                     const QDateTime& stamp) {
    QByteArray bytes = line.toByteArray();
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
    bytes.replace('\r', ' ').replace('\n', ' ');
    QByteArray entry = stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toLatin1();
    if (!room.isEmpty()) entry += "[room " + room.toUtf8() + "] ";
    entry += bytes + '\n';
    {
        const std::lock_guard lock(mutex_);
        if (static_cast<qsizetype>(queue_.size()) >= kQueueLimit) {
            ++dropped_;
            return;
        }
        queue_.push_back({folder_ + u'/' + FileName(server, stamp.date()), std::move(entry)});
    }
    wake_.notify_one();
}

void ChatLog::WaitUntilWritten() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

qsizetype ChatLog::DroppedLines() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

void ChatLog::Work() {
    std::FILE* file = nullptr;
    QString openPath;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        if (entry.path != openPath) {
            if (file) std::fclose(file);
            QDir().mkpath(folder_);
            file = std::fopen(QFile::encodeName(entry.path).constData(), "ab");
            openPath = entry.path;
        }
        // Flushed line by line: a program that is killed loses no line it had shown.
        if (file) {
            std::fwrite(entry.bytes.constData(), 1, static_cast<size_t>(entry.bytes.size()), file);
            std::fflush(file);
        }
        lock.lock();
        writing_ = false;
        if (queue_.empty()) written_.notify_all();
    }
    if (file) std::fclose(file);
    written_.notify_all();
}
