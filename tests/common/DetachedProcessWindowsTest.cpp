// A program started on Windows gets its arguments unchanged, no shell and none of our handles.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ProgramStart.h"
#include "WaitUntil.h"

namespace {

TEST(StartDetached, ArgumentsArriveWholeAndNoHandleIsInherited) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath("arguments");
    // An inheritable handle, as a careless starter would pass it on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const QStringList arguments{QDir::toNativeSeparators(record),
                                QString::number(reinterpret_cast<std::uintptr_t>(event)),
                                "-FILE=vantor.exe",
                                "-DESC=$(touch pwned); Caf\u00e9 \"x\" & y",
                                R"(C:\Program Files\)",
                                ""};
    const qint64 pid = process::StartDetached(
        {QFileInfo(ARGUMENT_RECORDER).absoluteFilePath(), {}, arguments, dir.path(), {}});
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(corvelle::test::WaitUntil([&] { return QFile(record).size() > 0; }, 10000));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        QString::fromUtf8(recorded.readAll()),
        "-FILE=vantor.exe\n-DESC=$(touch pwned); Caf\u00e9 \"x\" & y\nC:\\Program Files\\\n\nno handle\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    ::CloseHandle(event);

    EXPECT_EQ(process::StartDetached({dir.filePath("missing.exe"), {}, {}, {}, {}}), 0);
}

}  // namespace
