#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ChatLog.h"
#include "Printers.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(ChatLog, LinesKeepTheirBytesAfterALocalStampOneFilePerServerAndDay) {
    QTemporaryDir folder;
    const QDateTime evening(QDate(2026, 12, 31), QTime(23, 59, 58));
    const QDateTime night(QDate(2027, 1, 1), QTime(0, 0, 3));
    {
        ChatLog log(folder.path() + "/logs");
        log.Append("lobby.example:4500", QString(), "<bob> caf\xe9 \xc3\xa9\r\n", evening);
        log.Append("lobby.example:4500", "Fun", "ann: two\nlines\r", evening);
        log.Append("lobby.example:4500", QString(), "<bob> after midnight", night);
        log.Append("other", QString(), "<cy> elsewhere\r\n", night);
        log.WaitUntilWritten();
        EXPECT_EQ(ReadAll(folder.path() + "/logs/lobby.example_4500_2026-12-31.log"),
                  QByteArray("2026-12-31 23:59:58 <bob> caf\xe9 \xc3\xa9\n"
                             "2026-12-31 23:59:58 [room Fun] ann: two lines\n"));
        EXPECT_EQ(ReadAll(folder.path() + "/logs/lobby.example_4500_2027-01-01.log"),
                  QByteArray("2027-01-01 00:00:03 <bob> after midnight\n"));
        EXPECT_EQ(ReadAll(folder.path() + "/logs/other_2027-01-01.log"),
                  QByteArray("2027-01-01 00:00:03 <cy> elsewhere\n"));
    }
    // A later run appends.
    ChatLog again(folder.path() + "/logs");
    again.Append("other", QString(), "<cy> back", night);
    again.WaitUntilWritten();
    EXPECT_EQ(ReadAll(folder.path() + "/logs/other_2027-01-01.log"),
              QByteArray("2027-01-01 00:00:03 <cy> elsewhere\n2027-01-01 00:00:03 <cy> back\n"));
    EXPECT_EQ(again.DroppedLines(), 0);
}

TEST(ChatLog, ServerNamesStayInsideTheFolder) {
    const QDate day(2027, 1, 2);
    const struct {
        const char* server;
        const char* file;
    } cases[] = {
        {"127.0.0.1:4500", "127.0.0.1_4500_2027-01-02.log"},
        {"../../etc/passwd", "_.._.._etc_passwd_2027-01-02.log"},
        {"..", "_.._2027-01-02.log"},
        {"a\\b/c", "a_b_c_2027-01-02.log"},
        {"", "server_2027-01-02.log"},
        {"h\xc3\xb6st", "h_st_2027-01-02.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatLog::FileName(QString::fromUtf8(c.server), day), QString::fromLatin1(c.file))
            << c.server;
}

TEST(ChatLog, AnUnwritableFolderLosesTheLinesQuietly) {
    QTemporaryDir folder;
    QFile blocker(folder.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    ChatLog log(folder.path() + "/file/logs");
    log.Append("s", QString(), "<bob> hi");
    log.WaitUntilWritten();
    EXPECT_FALSE(QDir(folder.path() + "/file/logs").exists());
}

TEST(ChatLog, LinesFasterThanTheDiskAreWrittenInOrderOrCountedAsDropped) {
    QTemporaryDir folder;
    const QDateTime stamp(QDate(2027, 1, 2), QTime(12, 0));
    constexpr int kLines = 3 * ChatLog::kQueueLimit;
    ChatLog log(folder.path());
    for (int i = 0; i < kLines; ++i) log.Append("s", QString(), QByteArray::number(i), stamp);
    log.WaitUntilWritten();
    const QList<QByteArray> lines = ReadAll(folder.path() + "/s_2027-01-02.log").split('\n');
    ASSERT_EQ(lines.size() - 1 + log.DroppedLines(), kLines);
    int last = -1;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const int number = lines[i].sliced(20).toInt();
        EXPECT_GT(number, last) << lines[i].toStdString();
        last = number;
    }
}

}  // namespace
