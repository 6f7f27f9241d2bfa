#include "WindowPlacement.h"

#include <algorithm>

QPoint LobbyWindowPosition(const QRect& screen) {
    const int half = screen.width() / 2;
    return screen.topLeft() + QPoint(half - 240, half - 320);
}

QPoint RoomWindowPosition(const QRect& screen) {
    const int half = screen.width() / 2;
    return screen.topLeft() + QPoint(half - 280, half - 280);
}

QPoint KeepInside(QPoint topLeft, QSize size, const QRect& available) {
    const int x = std::max(available.left(), std::min(topLeft.x(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(topLeft.y(), available.bottom() + 1 - size.height()));
    return {x, y};
}
