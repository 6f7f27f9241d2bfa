#include "ReceivedFile.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "InstallFiles.h"

namespace {
// About a megabyte per write: the network hands over 16 KiB at a time, and the disk does far
// better with large writes. Four pieces let the hasher fall a little behind without stalling.
constexpr std::size_t kPieceSize = 1u << 20;
constexpr int kPieces = 4;
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
}  // namespace

struct ReceivedFile::Piece {
    std::vector<char> bytes = std::vector<char>(kPieceSize);
    std::size_t used = 0;
};

ReceivedFile::ReceivedFile(int fd, const std::atomic<bool>& cancel) : fd_(fd), cancel_(cancel) {
    filling_ = std::make_unique<Piece>();
    for (int i = 1; i < kPieces; ++i) free_.push_back(std::make_unique<Piece>());
    hasher_ = std::thread([this] { Hash(); });
}

ReceivedFile::~ReceivedFile() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        noMore_ = true;
    }
    changed_.notify_all();
    hasher_.join();
}

bool ReceivedFile::WriteOut(const Piece& piece) {
    for (std::size_t done = 0; done < piece.used;) {
        const ssize_t n = ::write(fd_, piece.bytes.data() + done, piece.used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    // Starts the disk on this piece now, so the flush before installation has little left.
    StartWriteBack(fd_, written_, piece.used);
    written_ += static_cast<long long>(piece.used);
    return true;
}

// Hands the full piece to the hasher and waits for an empty one.
bool ReceivedFile::TakeFreePiece() {
    std::unique_lock<std::mutex> hold(lock_);
    toHash_.push_back(std::move(filling_));
    changed_.notify_all();
    while (free_.empty()) {
        if (cancel_.load()) return false;
        changed_.wait_for(hold, kCancelPoll);
    }
    filling_ = std::move(free_.back());
    free_.pop_back();
    filling_->used = 0;
    return true;
}

bool ReceivedFile::Append(const char* data, std::size_t size) {
    if (failed_) return false;
    while (size > 0) {
        const std::size_t n = std::min(size, kPieceSize - filling_->used);
        std::memcpy(filling_->bytes.data() + filling_->used, data, n);
        filling_->used += n;
        data += n;
        size -= n;
        if (filling_->used == kPieceSize && (!WriteOut(*filling_) || !TakeFreePiece())) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

std::string ReceivedFile::Finish() {
    if (failed_ || (filling_->used > 0 && !WriteOut(*filling_))) return {};
    std::unique_lock<std::mutex> hold(lock_);
    if (filling_->used > 0) toHash_.push_back(std::move(filling_));
    noMore_ = true;
    changed_.notify_all();
    while (!hashed_) {
        if (cancel_.load()) return {};
        changed_.wait_for(hold, kCancelPoll);
    }
    return fingerprint_;
}

void ReceivedFile::Hash() {
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (cancel_.load()) return;
        if (toHash_.empty()) {
            if (noMore_) break;
            changed_.wait_for(hold, kCancelPoll);
            continue;
        }
        std::unique_ptr<Piece> piece = std::move(toHash_.front());
        toHash_.erase(toHash_.begin());
        hashing_ = true;
        hold.unlock();
        ok = ok && EVP_DigestUpdate(context.get(), piece->bytes.data(), piece->used) == 1;
        hold.lock();
        hashing_ = false;
        free_.push_back(std::move(piece));
        changed_.notify_all();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1)
        fingerprint_ = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
                           .toHex()
                           .toStdString();
    hashed_ = true;
    changed_.notify_all();
}
