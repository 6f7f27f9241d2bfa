#include "ChatSettings.h"

bool ChatSettings::Wants(AttentionKind kind) const {
    if (!attentionEnabled) return false;
    switch (kind) {
        case AttentionKind::RoomJoin:
            return roomJoin;
        case AttentionKind::Launch:
            return launch;
        case AttentionKind::BecameHost:
            return becameHost;
        case AttentionKind::Mention:
            return mention;
        case AttentionKind::ConnectionLost:
            return connectionLost;
    }
    return false;
}

ChatSettings ReadChatSettings() {
    const QSettings store = PlayerSettingsStore();
    const auto on = [&](const char* key) { return store.value(QLatin1StringView(key), true).toBool(); };
    ChatSettings read;
    read.attentionEnabled = on("attention/enabled");
    read.roomJoin = on("attention/roomjoin");
    read.launch = on("attention/launch");
    read.becameHost = on("attention/host");
    read.mention = on("attention/mention");
    read.connectionLost = on("attention/connectionlost");
    read.chatLog = on("chatlog/enabled");
    return read;
}
