// An auto-reset event: Set wakes one waiter (or the next one to wait) and the event then resets
// itself. Copies share one event, so the layer can keep setting a player's event safely even
// after the caller has dropped its own copy.
#pragma once

#include <memory>

class AutoResetEvent {
public:
    // What a waiter may do while it looks at the event before sleeping, in place of giving its
    // time slice away: the session layer lends one that takes arrived frames off its sockets, so
    // that the reader of a message picks it up itself rather than being handed it by the
    // network thread. Look is called often and must return soon; it may set the event.
    class Helper {
    public:
        virtual ~Helper() = default;
        virtual void Look() = 0;
    };

    AutoResetEvent();
    void Set() const;
    // Sets the event, and lets its waiters run helper from now on (the last one given counts).
    void Set(const std::shared_ptr<Helper>& helper) const;
    // Waits until set; a negative time-out waits for ever. True when the event was set.
    bool Wait(int timeoutMs = -1) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
