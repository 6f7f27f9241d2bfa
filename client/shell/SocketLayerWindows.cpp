#include <winsock2.h>

#include "SocketLayer.h"

// Qt and the session layer start the library for themselves as well; the library counts the
// starts, so this one stays in force until the program ends.
bool StartSocketLayer() {
    const WORD wanted = MAKEWORD(1, 1);
    WSADATA granted{};
    if (::WSAStartup(wanted, &granted) != 0) return false;
    if (granted.wVersion == wanted) return true;
    ::WSACleanup();
    return false;
}
