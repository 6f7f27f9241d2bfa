#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The bytes of a download on their way into the staged file: gathered into large pieces, which
// a thread of their own writes to the disk and another fingerprints while they arrive. The
// receiving thread only copies, so the disk's work (its page allocation above all) never holds
// up the network; the file is never read back and the fingerprint is ready soon after the last
// byte.
class ReceivedFile {
public:
    // `fd` stays the caller's. Setting `cancel` stops the writer and the fingerprint within a piece.
    ReceivedFile(int fd, const std::atomic<bool>& cancel);
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;
    ~ReceivedFile();

    // Takes received bytes; false once a write has failed (the file took less than it was
    // given), or on cancel.
    bool Append(const char* data, std::size_t size);
    // Waits until everything appended is written and fingerprinted. Empty when a write failed
    // or the run was cancelled.
    std::string Finish();

private:
    struct Piece;
    bool WriteOut(const Piece& piece, long long offset);
    bool HandOver();
    void ReleaseDone();
    void Write();
    void Hash();

    const int fd_;
    const std::atomic<bool>& cancel_;
    std::unique_ptr<Piece> filling_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Piece>> free_;  // ready to be filled again
    std::deque<std::unique_ptr<Piece>> full_;   // oldest first, until written and fingerprinted
    std::size_t written_ = 0;                   // of full_, the first this many are on disk
    std::size_t hashed_ = 0;                    // and the first this many fingerprinted
    long long offset_ = 0;                      // in the file, of the next piece to write
    bool noMore_ = false;
    std::atomic<bool> writeFailed_{false};
    bool writerDone_ = false;
    bool hasherDone_ = false;  // fingerprint_ empty if it failed
    std::string fingerprint_;
    std::thread writer_;
    std::thread hasher_;
};
