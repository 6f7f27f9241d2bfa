#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "Md5Fingerprint.h"

namespace {

// What a running game does to its executable: held open, others may only read it.
TEST(Md5FileFingerprint, AFileAnotherProgramKeepsFromWritingHasNoFingerprint) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("vantor.exe");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the game");
    file.close();

    const HANDLE held =
        ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Md5FileFingerprint(QFile::encodeName(path).toStdString()), "");
    ::CloseHandle(held);
    EXPECT_EQ(Md5FileFingerprint(QFile::encodeName(path).toStdString()), Md5Fingerprint("the game", 8))
        << "once the other program has let go";
}

}  // namespace
