#include "SocketLayer.h"

// POSIX sockets need no start-up.
bool StartSocketLayer() { return true; }
