// Windows: the process ends without its DLLs' detach steps.
//
// Qt keeps some objects per thread in thread_local storage (the animation timer that a
// progress bar's style animation makes on the main thread is one). With MinGW's runtime, the
// main thread's thread_local destructors run from libstdc++-6.dll's own detach, which comes
// after Qt6Core.dll's: a Qt destructor then finds Qt's thread data gone, adopts the thread
// afresh, cannot start the adopted thread's watcher in a terminating process, and the next
// destructor waits for ever on a lock of the threads library. The program never ends. Nothing
// of ours is left to run at that point (the files are written and closed, the settings
// flushed), so the process ends here with its own exit code instead.
#include <windows.h>

#include <cstdio>

#include "ProgramEnd.h"

void EndProgram(int code) {
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));  // only if the process could not end itself
}
