// An auto-reset event: Set wakes one waiter (or the next one to wait) and the event then resets
// itself. Copies share one event, so the layer can keep setting a player's event safely even
// after the caller has dropped its own copy.
#pragma once

#include <chrono>
#include <memory>

namespace dplay {
class SocketWaker;
}

class AutoResetEvent {
public:
    // What a waiter may do while it waits, in place of giving its time slice away or sleeping on
    // the event alone: the session layer lends one that takes arrived frames off its sockets, so
    // that the reader of a message picks it up itself rather than being handed it by the
    // network thread. Look is called often and must return soon; it may set the event.
    class Helper {
    public:
        virtual ~Helper() = default;
        virtual void Look() = 0;
        // Sleeps until waker is woken (the event is set through it while this sleeps), something
        // arrives that a look would take in, or timeoutMs has passed (negative: no time-out);
        // what arrives meanwhile is taken in. False when it cannot sleep that way: the waiter
        // then sleeps on the event alone.
        virtual bool Sleep(dplay::SocketWaker& waker, int timeoutMs) = 0;
    };

    AutoResetEvent();
    void Set() const;
    // Sets the event, and lets its waiters run helper from now on (the last one given counts).
    void Set(const std::shared_ptr<Helper>& helper) const;
    // Waits until set; a negative time-out waits for ever. True when the event was set.
    bool Wait(int timeoutMs = -1) const;

private:
    struct State;
    void Signal() const;
    bool SleepWithHelper(Helper& helper, std::chrono::steady_clock::time_point until,
                         bool withoutTimeOut) const;
    std::shared_ptr<State> state_;
};
