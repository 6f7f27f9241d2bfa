// The session object behind IDirectPlay3A. CoCreateInstance makes one with the configured
// settings; tests and benchmarks make them with settings of their own.
#pragma once

#include "DPlay.h"
#include "SessionConfig.h"

namespace dplay {

IDirectPlay3A* CreateDirectPlay(const SessionConfig& config);

// The settings a new session object gets: the settings store, then the environment.
SessionConfig LoadSessionConfig();

}  // namespace dplay
