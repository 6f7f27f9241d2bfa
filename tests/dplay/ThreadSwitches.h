// How often the threads of this process went to sleep and woke, for the tests that a quiet
// session does not poll.
#pragma once

namespace dplay::test {

// The context switches of this process's threads but the calling one: each sleep and wake-up
// of a network thread counts one. -1 where the system does not count them per thread.
long OtherThreadsSwitches();

}  // namespace dplay::test
