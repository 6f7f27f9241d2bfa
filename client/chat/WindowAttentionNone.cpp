#include <QWidget>

#include "WindowAttention.h"

void SetUrgencyHint(QWidget*, bool) {}

void BringWindowForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}
