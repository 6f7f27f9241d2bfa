#include "WindowPlacement.h"

QPoint LobbyWindowPosition(const QRect& screen) {
    const int half = screen.width() / 2;
    return screen.topLeft() + QPoint(half - 240, half - 320);
}

QPoint RoomWindowPosition(const QRect& screen) {
    const int half = screen.width() / 2;
    return screen.topLeft() + QPoint(half - 280, half - 280);
}
