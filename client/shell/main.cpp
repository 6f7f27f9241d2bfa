#include "LobbyApp.h"

#ifdef CORVELLE_HAVE_SESSION_LAYER
#include "DPlay.h"
#endif

int main(int argc, char** argv) {
    return CorvelleMain(argc, argv, [] {
#ifdef CORVELLE_HAVE_SESSION_LAYER
        return static_cast<long>(CoInitialize(nullptr));
#else
        return 0L;
#endif
    });
}
