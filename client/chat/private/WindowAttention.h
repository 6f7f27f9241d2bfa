#pragma once

class QWidget;

// What the window system does for a window that calls the player, beside QApplication::alert;
// one file per platform (WindowAttentionX11.cpp, WindowAttentionNone.cpp for Windows, where
// alert and activateWindow do it all).

// On X11 Qt only asks the window manager for the demands-attention state, which needs a manager
// that keeps it; the ICCCM urgency hint of the window's WM_HINTS is the window's own, read by
// every manager and taskbar.
void SetUrgencyHint(QWidget* window, bool urgent);

// Brings the window to the front with the keyboard focus, on the player's click elsewhere (a
// notification). On X11 Qt's own request carries the time of the program's last input, which
// the window system refuses once another program has taken the focus since; this asks as a
// taskbar does.
void BringWindowForward(QWidget* window);
