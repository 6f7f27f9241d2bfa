#include "OpenUrl.h"

// The shell opens web and FTP addresses with the user's default browser, which Windows always
// has.
bool BrowserAvailable() { return true; }
