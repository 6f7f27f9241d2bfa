#pragma once

#include <QString>

// The player's connection settings: per-user store, organisation "Quellmark", application
// "Corvelle", section "connection", entries "server" and "userid".
inline constexpr char kDefaultServer[] = "localhost";

struct ShellSettings {
    QString server;
    QString userId;
};

// Missing entries read as the defaults: kDefaultServer and the empty name.
ShellSettings ReadShellSettings();
// Afterwards the store holds both values (the file is left alone when it holds them already).
void WriteConnectionSettings(const QString& server, const QString& userId);
