// The session object behind IDirectPlay3A. CoCreateInstance makes one with the configured
// settings; tests and benchmarks make them with settings of their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DPlay.h"
#include "PlayerLinks.h"
#include "PortMapper.h"
#include "SessionConfig.h"

namespace dplay {

IDirectPlay3A* CreateDirectPlay(const SessionConfig& config);

// The settings a new session object gets: the settings store, then the environment, and the
// session log set below.
SessionConfig LoadSessionConfig();
// The session log (SessionConfig::log) of every object made from the loaded settings from now
// on, CoCreateInstance's too; empty: none. A program's debug mode sets it.
void SetSessionLog(std::function<void(const std::string& line)> sink);

// Whether the router in front of this session's host forwards the session's ports, so that
// players elsewhere can reach it. Off: the object does not host, or mapping is turned off.
enum class HostReach { Off, Pending, Mapped, NotMapped };
HostReach HostReachability(IDirectPlay3A* session);
// Calls the listener once the outcome of the host's mapping is known (at once when it already
// is): on the mapper's thread or the caller's, so post to the user-interface thread from it. A
// later listener replaces an earlier one; none is called after Close or the last Release.
void WatchHostReachability(IDirectPlay3A* session, std::function<void(HostReach)> listener);

// The IPv4 address ("a.b.c.d") at which this member reaches the session's present host, which
// after a migration is the member that took the role over; empty on the host itself or when
// no session is open.
std::string SessionHostAddress(IDirectPlay3A* session);

// Each player of the open session and how this object reaches its member now (direct, through
// the host's relay, not at all), from what the links already know: no traffic of its own.
// Empty when no session is open.
std::vector<PlayerLink> PlayerLinks(IDirectPlay3A* session);
// Whether the player (a received message's sender) belongs to the session's present host;
// false when no session is open or the player is not (or no longer) in it.
bool IsHostPlayer(IDirectPlay3A* session, DPID player);

// Why the session was lost (DPSYS_SESSIONLOST): NoPathToHost when after a host change this member
// could reach the new host neither directly nor through another member; None while it is not lost.
enum class SessionLoss { None, Other, NoPathToHost };
SessionLoss SessionLossCause(IDirectPlay3A* session);

}  // namespace dplay
