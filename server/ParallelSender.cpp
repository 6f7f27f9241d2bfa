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
    const auto batch = std::make_shared<Batch>();
    batch->jobs = &jobs;
    batch->size = jobs.size();
    {
        std::lock_guard lock(mutex_);
        batch_ = batch;
        ++generation_;
    }
    wake_.notify_all();
    Drain(*batch);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return batch->done.load() == batch->size; });
    batch_.reset();
}

void ParallelSender::Work() {
    quint64 seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        const std::shared_ptr<Batch> batch = batch_;
        if (!batch) continue;
        lock.unlock();
        Drain(*batch);
        lock.lock();
    }
}

void ParallelSender::Drain(Batch& batch) {
    // A few jobs at a time: one shared counter bumped per send by every thread costs the
    // threads more in passing its cache line around than the bookkeeping is worth.
    constexpr std::size_t kJobsPerClaim = 8;
    for (std::size_t first = batch.next.fetch_add(kJobsPerClaim); first < batch.size;
         first = batch.next.fetch_add(kJobsPerClaim)) {
        const std::size_t last = std::min(first + kJobsPerClaim, batch.size);
        for (std::size_t i = first; i < last; ++i) SendOne((*batch.jobs)[i]);
        if (batch.done.fetch_add(last - first) + (last - first) == batch.size) {
            // Under the lock, so that Send cannot miss it between its check and its wait.
            std::lock_guard lock(mutex_);
            done_.notify_one();
        }
    }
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
