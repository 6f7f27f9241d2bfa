// The socket layer's start-up, the first check of the lobby client's start-up: on Windows the
// Windows Sockets library must be initialised (SocketLayerWindows.cpp); elsewhere there is
// nothing to start (SocketLayerPosix.cpp).
#pragma once

// Starts the socket layer at version 1.1 for the rest of the program's life; false when it
// cannot be started or does not grant exactly that version.
bool StartSocketLayer();
