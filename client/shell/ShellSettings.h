#pragma once

#include <QString>

// The player's settings: per-user store, organisation "Quellmark", application "Corvelle";
// section "connection", entries "server" and "userid"; section "sound", entry "mute" (true:
// no sound at all; false by default); section "lists", entry "maxrows" (the most rows each lobby
// list holds; what the server sends past it is dropped).
inline constexpr char kDefaultServer[] = "localhost";

struct ShellSettings {
    QString server;
    QString userId;
    bool muteSounds = false;
    int maxListRows = 0;  // 0: the lists' own bound
};

// Missing entries read as the defaults: kDefaultServer, the empty name, sounds on.
ShellSettings ReadShellSettings();
// Afterwards the store holds both values (the file is left alone when it holds them already).
void WriteConnectionSettings(const QString& server, const QString& userId);
