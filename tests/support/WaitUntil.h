#pragma once

#include <functional>

namespace corvelle::test {

// Runs the event loop until done() holds or the time is up; false on time-out. Wakes on every
// event, so a stream of many small reads is not slowed to one per poll.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace corvelle::test
