#include "ParallelSender.h"

#include <sys/socket.h>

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
    std::vector<Job>& jobs = *jobs_;
    for (std::size_t i = next_++; i < jobs.size(); i = next_++) {
        Job& job = jobs[i];
        while (job.sent < job.size) {
            const ssize_t sent =
                ::send(job.descriptor, job.data + job.sent, static_cast<std::size_t>(job.size - job.sent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                job.sent += sent;
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else {
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) job.error = errno;
                break;
            }
        }
    }
}

}  // namespace corvelle::lobbyd
