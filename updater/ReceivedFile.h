#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The bytes of a download on their way into the staged file: gathered into large pieces for
// the disk, and fingerprinted on a thread of their own while they arrive, so the file is never
// read back and the fingerprint is ready soon after the last byte.
class ReceivedFile {
public:
    // `fd` stays the caller's. Setting `cancel` stops the fingerprint within a piece.
    ReceivedFile(int fd, const std::atomic<bool>& cancel);
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;
    ~ReceivedFile();

    // Takes received bytes; false when the file took less than it was given, or on cancel.
    bool Append(const char* data, std::size_t size);
    // Writes what is still gathered and waits for the fingerprint of everything appended.
    // Empty when a write failed or the run was cancelled.
    std::string Finish();

private:
    struct Piece;
    bool WriteOut(const Piece& piece);
    bool TakeFreePiece();
    void Hash();

    const int fd_;
    const std::atomic<bool>& cancel_;
    long long written_ = 0;
    bool failed_ = false;
    std::unique_ptr<Piece> filling_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Piece>> free_;    // ready to be filled again
    std::vector<std::unique_ptr<Piece>> toHash_;  // oldest first
    bool hashing_ = false;                        // the hasher holds a piece
    bool noMore_ = false;
    bool hashed_ = false;  // the hasher has seen the last piece; fingerprint_ empty if it failed
    std::string fingerprint_;
    std::thread hasher_;
};
