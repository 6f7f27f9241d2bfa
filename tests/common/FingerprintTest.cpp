#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "Md5Fingerprint.h"

namespace {

std::string WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

struct Rfc1321Case {
    const char* message;
    const char* digest;
};

// RFC 1321, appendix A.5.
constexpr Rfc1321Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Fingerprint, Rfc1321SuiteThroughBlockAndFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : kRfc1321Suite) {
        const std::string message = c.message;
        EXPECT_EQ(Md5Fingerprint(message.data(), static_cast<std::uint32_t>(message.size())), c.digest)
            << '"' << message << '"';
        const std::string path = WriteFile(dir.filePath("m").toStdString(), message);
        EXPECT_EQ(Md5FileFingerprint(path), c.digest) << '"' << message << '"';
    }
}

TEST(Md5Fingerprint, LeadingZeroDigitsAndNoUppercase) {
    // MD5("a") begins with byte 0x0c and holds the bytes 0x06 and 0x0c later on.
    const std::string text = Md5Fingerprint("a", 1);
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.substr(0, 2), "0c");
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Md5Fingerprint, FileLargerThanOnePieceMatchesBlock) {
    QTemporaryDir dir;
    std::string bytes(3 * 256 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    const std::string path = WriteFile(dir.filePath("big").toStdString(), bytes);
    EXPECT_EQ(Md5FileFingerprint(path),
              Md5Fingerprint(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

TEST(Md5FileFingerprint, FilesThatCannotBeUpdatedHaveNoFingerprint) {
    QTemporaryDir dir;
    const std::string readOnly = WriteFile(dir.filePath("readonly").toStdString(), "x");
    // Windows: the read-only attribute.
    ASSERT_TRUE(QFile::setPermissions(
        QString::fromStdString(readOnly),
        QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    EXPECT_EQ(Md5FileFingerprint(dir.filePath("missing").toStdString()), "");
    EXPECT_EQ(Md5FileFingerprint(readOnly), "");
    EXPECT_EQ(Md5FileFingerprint(dir.path().toStdString()), "") << "a folder";
    EXPECT_EQ(Md5FileFingerprint(WriteFile(dir.filePath("empty").toStdString(), "")),
              "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
