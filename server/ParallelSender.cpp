#include "ParallelSender.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace corvelle::lobbyd {

ParallelSender::ParallelSender(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

ParallelSender::~ParallelSender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ParallelSender::Send(std::vector<Job>& jobs) {
    {
        std::lock_guard lock(mutex_);
        jobs_ = &jobs;
        next_ = 0;
        busy_ = static_cast<int>(threads_.size());
        ++generation_;
    }
    wake_.notify_all();
    Drain();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    jobs_ = nullptr;
}

void ParallelSender::Work() {
    quint64 seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        lock.unlock();
        Drain();
        lock.lock();
        if (--busy_ == 0) done_.notify_one();
    }
}

void ParallelSender::Drain() {
    // A few jobs at a time: one shared counter bumped per send by every thread costs the
    // threads more in passing its cache line around than the bookkeeping is worth.
    constexpr std::size_t kJobsPerClaim = 8;
    std::vector<Job>& jobs = *jobs_;
    for (std::size_t first = next_.fetch_add(kJobsPerClaim); first < jobs.size();
         first = next_.fetch_add(kJobsPerClaim))
        for (std::size_t i = first; i < std::min(first + kJobsPerClaim, jobs.size()); ++i) SendOne(jobs[i]);
}

void ParallelSender::SendOne(Job& job) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(job.pieces);
    message.msg_iovlen = static_cast<std::size_t>(job.pieceCount);
    for (;;) {
        const ssize_t sent = ::sendmsg(job.descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            job.sent = sent;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            job.error = errno;
        }
        return;
    }
}

}  // namespace corvelle::lobbyd
