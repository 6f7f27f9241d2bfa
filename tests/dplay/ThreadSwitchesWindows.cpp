// Windows keeps no per-thread switch count that Wine fills in.
#include "ThreadSwitches.h"

namespace dplay::test {

long OtherThreadsSwitches() { return -1; }

}  // namespace dplay::test
