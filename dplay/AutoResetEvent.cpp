#include "AutoResetEvent.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "SocketPlatform.h"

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
    // Made for the first waiter that sleeps in its helper, then kept; a Set wakes it while
    // helperSleepers is not 0.
    std::unique_ptr<dplay::SocketWaker> waker;  // under mutex
    int helperSleepers = 0;                     // under mutex
};

AutoResetEvent::AutoResetEvent() : state_(std::make_shared<State>()) {}

void AutoResetEvent::Set() const {
    bool sleepers = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->signalled.store(true);
        sleepers = state_->helperSleepers > 0;
    }
    Signal();
    if (sleepers) state_->waker->Wake();
}

void AutoResetEvent::Set(const std::shared_ptr<Helper>& helper) const {
    bool sleepers = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->helper != helper) state_->helper = helper;
        state_->signalled.store(true);
        sleepers = state_->helperSleepers > 0;
    }
    Signal();
    if (sleepers) state_->waker->Wake();
}

void AutoResetEvent::Signal() const { state_->changed.notify_one(); }

bool AutoResetEvent::Wait(int timeoutMs) const {
    const auto start = std::chrono::steady_clock::now();
    const auto spinUntil = start + kSpin;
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
    const auto until = start + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    if (helper && timeoutMs != 0 && SleepWithHelper(*helper, until, timeoutMs < 0)) {
        return state_->signalled.exchange(false);
    }
    std::unique_lock lock(state_->mutex);
    const auto isSet = [this] { return state_->signalled.load(); };
    if (timeoutMs < 0) {
        state_->changed.wait(lock, isSet);
    } else if (!state_->changed.wait_until(lock, until, isSet)) {
        return false;
    }
    state_->signalled.store(false);
    return true;
}

// True when the wait has ended (set, or the time is up); false when the helper cannot sleep and
// the waiter is to sleep on the event alone.
bool AutoResetEvent::SleepWithHelper(Helper& helper, std::chrono::steady_clock::time_point until,
                                     bool withoutTimeOut) const {
    dplay::SocketWaker* waker = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        // One waiter at a time sleeps in the helper; another waiting on the same event sleeps on
        // the event, which a Set wakes as well.
        if (state_->helperSleepers > 0) return false;
        if (!state_->waker) state_->waker = std::make_unique<dplay::SocketWaker>();
        waker = state_->waker.get();
        ++state_->helperSleepers;
    }
    bool ended = true;
    while (!state_->signalled.load()) {
        int leftMs = -1;
        if (!withoutTimeOut) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) break;
            leftMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        }
        if (!helper.Sleep(*waker, leftMs)) {
            ended = false;
            break;
        }
    }
    std::lock_guard lock(state_->mutex);
    --state_->helperSleepers;
    return ended;
}
