#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The lobby window's fixed size.
inline constexpr QSize kLobbyWindowSize(560, 420);

// Where the lobby window's top-left corner goes on a screen of the given width: both
// coordinates come from the width (width / 2 - 240, width / 2 - 320), relative to the screen.
QPoint LobbyWindowPosition(const QRect& screen);

// The room window's fixed size, and where its top-left corner goes: width / 2 - 280 for both
// coordinates, relative to the screen (the screen's height is not used).
inline constexpr QSize kRoomWindowSize(560, 420);
QPoint RoomWindowPosition(const QRect& screen);

// The same corner moved the least needed to keep a window of `size` inside `available` (the
// screen's area without panels). On wide screens the width-only formula puts the window below
// the bottom edge; this keeps it where it can be seen and dragged. A window larger than the
// area keeps its top-left corner in it.
QPoint KeepInside(QPoint topLeft, QSize size, const QRect& available);
