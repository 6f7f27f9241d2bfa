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
// better with large writes. Eight pieces let the writer or the hasher fall behind for a moment
// (a burst of page allocation after an idle spell) without stalling the network.
constexpr std::size_t kPieceSize = 1u << 20;
constexpr int kPieces = 8;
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
    writer_ = std::thread([this] { Write(); });
    hasher_ = std::thread([this] { Hash(); });
}

ReceivedFile::~ReceivedFile() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        noMore_ = true;
    }
    changed_.notify_all();
    writer_.join();
    hasher_.join();
}

bool ReceivedFile::WriteOut(const Piece& piece, long long offset) {
    for (std::size_t done = 0; done < piece.used;) {
        const ssize_t n = ::write(fd_, piece.bytes.data() + done, piece.used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    // Starts the disk on this piece now, so the flush before installation has little left.
    StartWriteBack(fd_, offset, piece.used);
    return true;
}

// Pieces both written and fingerprinted can be filled again. Called with lock_ held.
void ReceivedFile::ReleaseDone() {
    while (!full_.empty() && written_ > 0 && hashed_ > 0) {
        free_.push_back(std::move(full_.front()));
        full_.pop_front();
        --written_;
        --hashed_;
    }
    changed_.notify_all();
}

// Hands the full piece on and waits for an empty one.
bool ReceivedFile::HandOver() {
    std::unique_lock<std::mutex> hold(lock_);
    full_.push_back(std::move(filling_));
    changed_.notify_all();
    while (free_.empty()) {
        if (cancel_.load() || writeFailed_.load()) return false;
        changed_.wait_for(hold, kCancelPoll);
    }
    filling_ = std::move(free_.back());
    free_.pop_back();
    filling_->used = 0;
    return !writeFailed_.load();
}

bool ReceivedFile::Append(const char* data, std::size_t size) {
    if (!filling_ || writeFailed_.load()) return false;
    while (size > 0) {
        const std::size_t n = std::min(size, kPieceSize - filling_->used);
        std::memcpy(filling_->bytes.data() + filling_->used, data, n);
        filling_->used += n;
        data += n;
        size -= n;
        if (filling_->used == kPieceSize && !HandOver()) return false;
    }
    return true;
}

std::string ReceivedFile::Finish() {
    std::unique_lock<std::mutex> hold(lock_);
    if (filling_ && filling_->used > 0) full_.push_back(std::move(filling_));
    noMore_ = true;
    changed_.notify_all();
    while (!writerDone_ || !hasherDone_) {
        if (cancel_.load()) return {};
        changed_.wait_for(hold, kCancelPoll);
    }
    return writeFailed_.load() ? std::string() : fingerprint_;
}

void ReceivedFile::Write() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (cancel_.load() || writeFailed_.load()) break;
        if (written_ == full_.size()) {
            if (noMore_) break;
            changed_.wait_for(hold, kCancelPoll);
            continue;
        }
        const Piece* piece = full_[written_].get();
        const long long offset = offset_;
        hold.unlock();
        const bool ok = WriteOut(*piece, offset);
        hold.lock();
        if (!ok) {
            writeFailed_ = true;
            break;
        }
        offset_ += static_cast<long long>(piece->used);
        ++written_;
        ReleaseDone();
    }
    writerDone_ = true;
    changed_.notify_all();
}

void ReceivedFile::Hash() {
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (cancel_.load()) {
            ok = false;
            break;
        }
        if (hashed_ == full_.size()) {
            if (noMore_ || writeFailed_.load()) break;
            changed_.wait_for(hold, kCancelPoll);
            continue;
        }
        const Piece* piece = full_[hashed_].get();
        hold.unlock();
        ok = ok && EVP_DigestUpdate(context.get(), piece->bytes.data(), piece->used) == 1;
        hold.lock();
        ++hashed_;
        ReleaseDone();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1)
        fingerprint_ = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
                           .toHex()
                           .toStdString();
    hasherDone_ = true;
    changed_.notify_all();
}
