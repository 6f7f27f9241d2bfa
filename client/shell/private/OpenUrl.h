#pragma once

#include <QString>

// Opens a web or FTP address in the user's browser: only text that begins with "http://" or
// "ftp://" (exact, case-sensitive), and only when the desktop has a browser to hand. Anything
// else, and a launch that fails, is dropped without a word. Does not wait for the browser.
void OpenUrl(QString url);

// Whether the desktop can open web pages: on Windows always (BrowserWindows.cpp); elsewhere when
// $BROWSER names a program that exists or xdg-open is on the PATH (BrowserPosix.cpp).
bool BrowserAvailable();
