// The connection settings that RunApplication hands a started program, as one printable text
// (hex of a versioned byte form) carried in its environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DPlay.h"

namespace dplay {

constexpr const char* kConnectionVariable = "CORVELLE_DPLAY_CONNECTION";
constexpr const char* kPortVariable = "CORVELLE_DPLAY_PORT";
constexpr const char* kBindVariable = "CORVELLE_DPLAY_BIND";
constexpr const char* kPortMapVariable = "CORVELLE_DPLAY_PORTMAP";  // "0": no port mapping
constexpr const char* kRouterVariable = "CORVELLE_DPLAY_ROUTER";    // the router to ask for it

// Empty when the connection is unusable (no session description).
std::string EncodeConnection(const DPLCONNECTION& connection);
// Writes a DPLCONNECTION followed by everything it points to into data (two-call size protocol).
HRESULT DecodeConnection(const std::string& text, void* data, DWORD* size);

}  // namespace dplay
