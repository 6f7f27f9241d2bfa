#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "SkinnedWindow.h"

// The lobby window's fixed size.
inline constexpr QSize kLobbyWindowSize(560, 420);

// Where the lobby window's top-left corner goes on a screen of the given width: both
// coordinates come from the width (width / 2 - 240, width / 2 - 320), relative to the screen.
// On wide screens this puts the window below the bottom edge; SkinnedWindow::PlaceOnScreen
// keeps it where it can be seen and dragged.
QPoint LobbyWindowPosition(const QRect& screen);

// The room window's fixed size, and where its top-left corner goes: width / 2 - 280 for both
// coordinates, relative to the screen (the screen's height is not used).
inline constexpr QSize kRoomWindowSize(560, 420);
QPoint RoomWindowPosition(const QRect& screen);
