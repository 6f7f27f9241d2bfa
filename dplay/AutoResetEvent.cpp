#include "AutoResetEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct AutoResetEvent::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

AutoResetEvent::AutoResetEvent() : state_(std::make_shared<State>()) {}

void AutoResetEvent::Set() const {
    {
        std::lock_guard lock(state_->mutex);
        state_->signalled = true;
    }
    state_->changed.notify_one();
}

bool AutoResetEvent::Wait(int timeoutMs) const {
    std::unique_lock lock(state_->mutex);
    if (timeoutMs < 0) {
        state_->changed.wait(lock, [this] { return state_->signalled; });
    } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [this] { return state_->signalled; })) {
        return false;
    }
    state_->signalled = false;
    return true;
}
