#include "Md5Fingerprint.h"

#include <QCryptographicHash>

#include "UpdatableFile.h"

// Qt Core's MD5, not a crypto library's: the lobby client would otherwise load one at start-up
// for this alone.

namespace {

std::string AsHex(const QByteArray& digest) { return digest.toHex().toStdString(); }

}  // namespace

std::string Md5Fingerprint(const void* data, std::uint32_t length) {
    return AsHex(QCryptographicHash::hash(
        QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(length)),
        QCryptographicHash::Md5));
}

std::string Md5FileFingerprint(const std::string& path) {
    QCryptographicHash md5(QCryptographicHash::Md5);
    const bool read = ReadUpdatableFile(path, [&](const unsigned char* piece, std::size_t size) {
        md5.addData(QByteArrayView(reinterpret_cast<const char*>(piece), static_cast<qsizetype>(size)));
        return true;
    });
    return read ? AsHex(md5.result()) : std::string();
}
