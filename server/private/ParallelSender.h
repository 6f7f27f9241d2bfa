#pragma once

#include <sys/uio.h>

#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvelle::lobbyd {

// Writes one batch to many sockets with one non-blocking scatter send per socket, spread over
// a few threads. With a full lobby a chat line goes to every client, and on loopback each send
// also costs the wake-up of its reader, so one thread alone spends its time in the kernel.
// The threads only ever see the batch: descriptors and bytes that the caller keeps unchanged
// (and open) until Send returns.
class ParallelSender {
public:
    struct Job {
        int descriptor = -1;
        const iovec* pieces = nullptr;
        int pieceCount = 0;
        qsizetype size = 0;  // of all pieces
        qsizetype sent = 0;  // out: bytes the kernel took; fewer than `size`: its buffer is full
        int error = 0;       // out: errno of a failed send other than a full buffer, or 0
    };

    explicit ParallelSender(int threads);
    ~ParallelSender();
    ParallelSender(const ParallelSender&) = delete;
    ParallelSender& operator=(const ParallelSender&) = delete;

    // Sends every job (the calling thread helps) and returns when all are done.
    void Send(std::vector<Job>& jobs);
    // One job, on the calling thread.
    static void SendOne(Job& job);

private:
    // One call of Send. A helper that wakes only after every job of it has been claimed finds
    // nothing left and does not touch the jobs, which may be gone by then; Send waits for the
    // jobs to be done, not for every helper to have woken.
    struct Batch {
        std::vector<Job>* jobs = nullptr;
        std::size_t size = 0;
        std::atomic<std::size_t> next{0};  // the first job not claimed yet
        std::atomic<std::size_t> done{0};  // jobs sent
    };

    void Work();
    void Drain(Batch& batch);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::shared_ptr<Batch> batch_;  // the one under way, or null
    quint64 generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace corvelle::lobbyd
