#pragma once

#include <QSettings>

// The moments at which a player who is away from the program's windows is called back.
enum class AttentionKind { RoomJoin, Launch, BecameHost, Mention, ConnectionLost };

// The per-user settings of chat and attention (store "Quellmark"/"Corvelle"), every one on
// unless set to false:
//   attention/enabled         all of the attention calls at once
//   attention/roomjoin, attention/launch, attention/host, attention/mention,
//   attention/connectionlost  one kind each
//   chatlog/enabled           writing the chat logs
struct ChatSettings {
    bool attentionEnabled = true;
    bool roomJoin = true;
    bool launch = true;
    bool becameHost = true;
    bool mention = true;
    bool connectionLost = true;
    bool chatLog = true;

    bool Wants(AttentionKind kind) const;
};

ChatSettings ReadChatSettings();

// The player's own settings store, the one the shell's settings live in too.
inline QSettings PlayerSettingsStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quellmark"),
                     QStringLiteral("Corvelle"));
}
