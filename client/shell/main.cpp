#include "DPlay.h"
#include "LobbyApp.h"

int main(int argc, char** argv) {
    // The session layer stands where COM did: its initialisation is the start-up's last check.
    return CorvelleMain(argc, argv, [] { return static_cast<long>(CoInitialize(nullptr)); });
}
