// An auto-reset event: Set wakes one waiter (or the next one to wait) and the event then resets
// itself. Copies share one event, so the layer can keep setting a player's event safely even
// after the caller has dropped its own copy.
#pragma once

#include <memory>

class AutoResetEvent {
public:
    AutoResetEvent();
    void Set() const;
    // Waits until set; a negative time-out waits for ever. True when the event was set.
    bool Wait(int timeoutMs = -1) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
