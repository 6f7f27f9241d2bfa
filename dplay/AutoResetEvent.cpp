#include "AutoResetEvent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A waiter looks at the event this long before it sleeps: a message that is already on its way
// then costs no wake-up of a sleeping thread.
constexpr auto kSpin = std::chrono::microseconds(250);

}  // namespace

struct AutoResetEvent::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> signalled{false};
    std::shared_ptr<Helper> helper;  // under mutex
};

AutoResetEvent::AutoResetEvent() : state_(std::make_shared<State>()) {}

void AutoResetEvent::Set() const {
    {
        std::lock_guard lock(state_->mutex);
        state_->signalled.store(true);
    }
    state_->changed.notify_one();
}

void AutoResetEvent::Set(const std::shared_ptr<Helper>& helper) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->helper != helper) state_->helper = helper;
        state_->signalled.store(true);
    }
    state_->changed.notify_one();
}

bool AutoResetEvent::Wait(int timeoutMs) const {
    const auto spinUntil = std::chrono::steady_clock::now() + kSpin;
    std::shared_ptr<Helper> helper;
    {
        std::lock_guard lock(state_->mutex);
        helper = state_->helper;
    }
    do {
        if (state_->signalled.exchange(false)) return true;
        if (helper && timeoutMs != 0) {
            helper->Look();
        } else {
            std::this_thread::yield();
        }
    } while (timeoutMs != 0 && std::chrono::steady_clock::now() < spinUntil);
    std::unique_lock lock(state_->mutex);
    const auto isSet = [this] { return state_->signalled.load(); };
    if (timeoutMs < 0) {
        state_->changed.wait(lock, isSet);
    } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
        return false;
    }
    state_->signalled.store(false);
    return true;
}
