// What every reading of lobbyd's settings must give, whatever the command line and the
// configuration file hold: a clear error, or settings in range whose texts can travel to
// clients. Shared by the command-line and the configuration-file fuzz targets.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "LobbyOptions.h"

namespace lobbyd_fuzz {

using corvelle::lobbyd::LobbyOptions;
using corvelle::lobbyd::OptionsOutcome;

inline void Check(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check on line %d failed\n", line);
    std::abort();
}

// Nothing a client cuts on: no control bytes but the line ends (and tabs) of a payload, no "<".
inline bool Travels(const QByteArray& text, bool lines = false) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (text[i] == '<' || byte == 0x7F) return false;
        if (byte >= 0x20) continue;
        const bool lineEnd = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (!lines || !(text[i] == '\t' || lineEnd || (text[i] == '\n' && i > 0 && text[i - 1] == '\r')))
            return false;
    }
    return true;
}

inline void CheckOutcome(const OptionsOutcome& outcome) {
    switch (outcome.action) {
        case OptionsOutcome::Action::Error:
            Check(!outcome.text.isEmpty());
            return;
        case OptionsOutcome::Action::Help:
            Check(outcome.text.startsWith(QStringLiteral("Usage: lobbyd [options]\n")));
            return;
        case OptionsOutcome::Action::Version:
            Check(outcome.text.startsWith(QStringLiteral("lobbyd ")));
            return;
        case OptionsOutcome::Action::Run:
        case OptionsOutcome::Action::CheckConfig:
            break;
    }
    const LobbyOptions& options = outcome.options;
    Check(options.idleTimeoutMs > 0 && options.loginTimeoutMs > 0);
    Check(options.maxClients >= 1 && options.maxPerAddress >= 1 && options.maxOutput >= 4096);
    Check(options.commandRate > 0 && options.commandRate <= 1e6);
    Check(options.chatRate > 0 && options.chatRate <= 1e6);
    Check(options.flushDelayMs >= 0 && options.flushDelayMs <= 1000);
    Check(options.writeThreads >= 0 && options.writeThreads <= 64);
    const auto& lobby = options.lobby;
    Check(!lobby.identification.isEmpty() && Travels(lobby.identification));
    Check(Travels(lobby.motd, true) && (lobby.motd.isEmpty() || lobby.motd.endsWith("\r\n")));
    Check(Travels(lobby.lobbyUrl));
    if (lobby.update) {
        const auto& order = *lobby.update;
        Check(order.fingerprint.size() == 32 && order.file.size() > 2 && order.url.startsWith("ftp://"));
        for (const QByteArray& value : {order.fingerprint, order.file, order.url, order.destination})
            Check(Travels(value) && !value.contains(" -"));
    }
}

// Everything an outcome says, to compare two readings.
inline QString Summary(const OptionsOutcome& outcome) {
    const LobbyOptions& o = outcome.options;
    const auto& u = o.lobby.update;
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|")
               .arg(static_cast<int>(outcome.action))
               .arg(outcome.text, o.listenAddress.toString())
               .arg(o.port)
               .arg(o.idleTimeoutMs)
               .arg(o.loginTimeoutMs)
               .arg(o.maxClients)
               .arg(o.maxPerAddress)
               .arg(o.maxOutput) +
           QStringLiteral("%1|%2|%3|%4|")
               .arg(o.commandRate)
               .arg(o.chatRate)
               .arg(o.flushDelayMs)
               .arg(o.writeThreads) +
           QString::fromUtf8(
               o.lobby.identification + "|" + o.lobby.motd + "|" + o.lobby.lobbyUrl + "|" +
               (u ? u->fingerprint + u->file + u->url + u->destination + (u->execute ? "Y" : "N")
                  : QByteArray("-")));
}

// A folder of its own as the working folder, holding a message file and a good configuration,
// so that inputs can name files without reaching anything else; it goes when the run ends.
// (Give libFuzzer absolute folders: they are read after this.)
inline void EnterSandbox() {
    static char pattern[] = "/tmp/lobbyd-options-fuzz-XXXXXX";
    if (!::mkdtemp(pattern) || ::chdir(pattern) != 0) std::abort();
    std::atexit([] { std::filesystem::remove_all(pattern); });
    // Qt's warnings about unnamed files say nothing the outcome does not.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QFile motd(QStringLiteral("motd"));
    if (!motd.open(QIODevice::WriteOnly)) std::abort();
    motd.write("Welcome\n\tto the fuzz lobby\r\n");
    motd.close();
    QFile conf(QStringLiteral("conf"));
    if (!conf.open(QIODevice::WriteOnly)) std::abort();
    conf.write("port = 0\nlisten = 127.0.0.1\nmotd-file = motd\nchat-rate = 5\n");
}

}  // namespace lobbyd_fuzz
