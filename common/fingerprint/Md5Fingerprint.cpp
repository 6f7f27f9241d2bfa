#include "Md5Fingerprint.h"

#include <openssl/evp.h>

#include <memory>

#include "UpdatableFile.h"

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext StartMd5() {
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
    return context;
}

std::string FinishAsHex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context, digest, &digestLength) != 1) return {};
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digestLength);
    for (unsigned int i = 0; i < digestLength; ++i) {
        text.push_back(kHexDigits[digest[i] >> 4]);
        text.push_back(kHexDigits[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::string Md5Fingerprint(const void* data, std::uint32_t length) {
    DigestContext context = StartMd5();
    if (!context || EVP_DigestUpdate(context.get(), data, length) != 1) return {};
    return FinishAsHex(context.get());
}

std::string Md5FileFingerprint(const std::string& path) {
    DigestContext context = StartMd5();
    if (!context) return {};
    const bool read = ReadUpdatableFile(path, [&](const unsigned char* piece, std::size_t size) {
        return EVP_DigestUpdate(context.get(), piece, size) == 1;
    });
    return read ? FinishAsHex(context.get()) : std::string();
}
