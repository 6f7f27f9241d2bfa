// A session peer driven over stdin/stdout, so that tests can put peers in processes of their
// own and kill or stop them. Commands, one a line: host <room> <player> [nomigrate] [max <n>],
// join <address> <player>, enum <address>, chat <text>, gsend <text>, burst <n>, players, caps,
// reach, leave, quit. Reports, one a line: hosted, joined, joinfailed <code>, session <name>,
// enumdone, create <name>, destroy <name>, becamehost, lost [nopath], msg <text>, players <names>,
// caps <code> <latency>, reach <off|pending|mapped|notmapped> (once by itself after hosted, when
// the port mapping's outcome is known, and on the reach command).
// Options: --bind <address>, --port <port> (the session port), --router <address> (the router to
// ask for the port mapping; default: the default route's gateway), --no-portmap (no mapping).
// With --lobbied <file> it writes its connection settings to the file instead and ends.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CompoundAddress.h"
#include "DPlay.h"
#include "DirectPlayObject.h"

namespace {

constexpr GUID kRoomApplication{0x9E0A7000, 0xEC09, 0x11D1, {0x8C, 0x00, 0x00, 0x00, 0xC0, 0x87, 0xA6, 0xE9}};

std::mutex outputMutex;

void Report(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    return text;
}

std::string ReachText(dplay::HostReach reach) {
    switch (reach) {
        case dplay::HostReach::Off:
            return "off";
        case dplay::HostReach::Pending:
            return "pending";
        case dplay::HostReach::Mapped:
            return "mapped";
        case dplay::HostReach::NotMapped:
            return "notmapped";
    }
    return "off";
}

std::vector<std::uint8_t> Address(IDirectPlayLobbyA* lobby, const std::string& host) {
    char inet[200] = {};
    std::strncpy(inet, host.c_str(), 199);
    DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&DPSPGUID_TCPIP)}, {DPAID_INet, 200, inet}};
    DWORD size = 200;
    if (lobby->CreateCompoundAddress(elements, 2, nullptr, &size) != DPERR_BUFFERTOOSMALL) return {};
    std::vector<std::uint8_t> address(size);
    if (lobby->CreateCompoundAddress(elements, 2, address.data(), &size) != DP_OK) return {};
    return address;
}

struct Peer {
    IDirectPlayLobbyA* lobby = nullptr;
    IDirectPlay3A* play = nullptr;
    DPID player = 0;
    AutoResetEvent event;
    std::atomic<bool> stop{false};
    std::thread receiver;
    DPSESSIONDESC2 found{};

    void Drain() {
        std::vector<std::uint8_t> buffer;
        for (;;) {
            DPID from = 0, to = 0;
            DWORD size = static_cast<DWORD>(buffer.size());
            HRESULT hr =
                play->Receive(&from, &to, DPRECEIVE_ALL, buffer.empty() ? nullptr : buffer.data(), &size);
            if (hr == DPERR_BUFFERTOOSMALL) {
                buffer.assign(size, 0);
                continue;
            }
            if (hr != DP_OK) return;
            if (size < 4) continue;
            DWORD type;
            std::memcpy(&type, buffer.data(), 4);
            if (from == DPID_SYSMSG) {
                auto name = [](const DPNAME& n) {
                    return std::string(n.lpszShortNameA ? n.lpszShortNameA : "unknown");
                };
                if (type == DPSYS_CREATEPLAYERORGROUP) {
                    const auto* m = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(buffer.data());
                    Report("create " + name(m->dpnName));
                } else if (type == DPSYS_DESTROYPLAYERORGROUP) {
                    const auto* m = reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(buffer.data());
                    Report("destroy " + name(m->dpnName));
                } else if (type == DPSYS_HOST) {
                    Report("becamehost");
                } else if (type == DPSYS_SESSIONLOST) {
                    // "lost nopath": no way to the new host, directly or through a member.
                    const bool noPath = dplay::SessionLossCause(play) == dplay::SessionLoss::NoPathToHost;
                    Report(noPath ? "lost nopath" : "lost");
                }
            } else if (type == 0) {
                const char* text = reinterpret_cast<const char*>(buffer.data() + 4);
                Report("msg " + std::string(text, strnlen(text, size - 4)));
            }
        }
    }

    void StartReceiver() {
        receiver = std::thread([this] {
            while (!stop) {
                if (event.Wait(100)) Drain();
            }
        });
    }

    bool MakeSession(const std::string& host) {
        if (CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay3A,
                             reinterpret_cast<void**>(&play)) != DP_OK)
            return false;
        std::vector<std::uint8_t> address = Address(lobby, host);
        return !address.empty() && play->InitializeConnection(address.data(), 0) == DP_OK;
    }

    HRESULT AddPlayer(const std::string& name) {
        DPNAME n{sizeof(DPNAME), 0, const_cast<char*>(name.c_str()), const_cast<char*>(name.c_str())};
        HRESULT hr = play->CreatePlayer(&player, &n, &event, nullptr, 0, 0);
        if (hr == DP_OK) StartReceiver();
        return hr;
    }

    void SendChat(const std::string& text, DWORD flags) {
        std::vector<std::uint8_t> message(text.size() + 8, 0);
        std::memcpy(message.data() + 4, text.data(), text.size());
        play->Send(player, DPID_ALLPLAYERS, flags, message.data(), static_cast<DWORD>(message.size()));
    }
};

BOOL OnSession(const DPSESSIONDESC2* desc, DWORD*, DWORD flags, void* context) {
    if (flags & DPESC_TIMEDOUT) return 0;
    static_cast<Peer*>(context)->found = *desc;
    Report(std::string("session ") + (desc->lpszSessionNameA ? desc->lpszSessionNameA : ""));
    return 1;
}

BOOL OnPlayer(DPID, DWORD, const DPNAME* name, DWORD, void* context) {
    auto* names = static_cast<std::string*>(context);
    if (!names->empty()) names->push_back(',');
    names->append(name->lpszShortNameA ? name->lpszShortNameA : "");
    return 1;
}

int Lobbied(const char* file) {
    IDirectPlayLobbyA* lobby = nullptr;
    DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0);
    DWORD size = 0;
    std::ofstream out(file);
    HRESULT hr = lobby->GetConnectionSettings(0, nullptr, &size);
    if (hr != DPERR_BUFFERTOOSMALL) {
        out << "result " << Hex(hr) << "\n";
        return 0;
    }
    std::vector<std::uint8_t> buffer(size);
    hr = lobby->GetConnectionSettings(0, buffer.data(), &size);
    const auto* c = reinterpret_cast<const DPLCONNECTION*>(buffer.data());
    out << "result " << Hex(hr) << "\n";
    out << "flags " << c->dwFlags << "\n";
    out << "session " << (c->lpSessionDesc->lpszSessionNameA ? c->lpSessionDesc->lpszSessionNameA : "")
        << "\n";
    out << "instance " << std::hex << c->lpSessionDesc->guidInstance.Data1 << std::dec << "\n";
    out << "player "
        << (c->lpPlayerName && c->lpPlayerName->lpszShortNameA ? c->lpPlayerName->lpszShortNameA : "")
        << "\n";
    out << "tcpip " << (c->guidSP == DPSPGUID_TCPIP ? 1 : 0) << "\n";
    const auto parsed = dplay::ParseCompoundAddress(c->lpAddress, c->dwAddressSize);
    out << "address " << (parsed && parsed->inet ? *parsed->inet : "?") << "\n";
    const char* port = std::getenv("CORVELLE_DPLAY_PORT");
    out << "port " << (port ? port : "") << "\n";
    lobby->Release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-portmap") {
            ::setenv("CORVELLE_DPLAY_PORTMAP", "0", 1);
            continue;
        }
        if (i + 1 >= argc) break;
        if (option == "--lobbied") return Lobbied(argv[i + 1]);
        if (option == "--bind") ::setenv("CORVELLE_DPLAY_BIND", argv[i + 1], 1);
        if (option == "--port") ::setenv("CORVELLE_DPLAY_PORT", argv[i + 1], 1);
        if (option == "--router") ::setenv("CORVELLE_DPLAY_ROUTER", argv[i + 1], 1);
        ++i;
    }
    CoInitialize(nullptr);
    Peer peer;
    DirectPlayLobbyCreateA(nullptr, &peer.lobby, nullptr, nullptr, 0);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "host") {
            std::string room, name, word;
            std::istringstream options(rest);
            options >> room >> name;
            bool migrate = true;
            DWORD maxPlayers = 0;
            while (options >> word) {
                if (word == "nomigrate") migrate = false;
                if (word == "max") options >> maxPlayers;
            }
            if (!peer.MakeSession("")) {
                Report("hostfailed");
                continue;
            }
            DPSESSIONDESC2 desc{};
            desc.dwSize = sizeof desc;
            desc.dwFlags = migrate ? DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST : DPSESSION_KEEPALIVE;
            desc.dwMaxPlayers = maxPlayers;
            desc.guidApplication = kRoomApplication;
            desc.lpszSessionNameA = room.data();
            HRESULT hr = peer.play->Open(&desc, DPOPEN_CREATE);
            if (hr == DP_OK) hr = peer.AddPlayer(name);
            Report(hr == DP_OK ? "hosted" : "hostfailed " + Hex(hr));
            if (hr == DP_OK)
                dplay::WatchHostReachability(peer.play,
                                             [](dplay::HostReach r) { Report("reach " + ReachText(r)); });
        } else if (command == "join") {
            std::string address, name;
            std::istringstream(rest) >> address >> name;
            if (!peer.MakeSession(address)) {
                Report("joinfailed init");
                continue;
            }
            DPSESSIONDESC2 desc{};
            desc.dwSize = sizeof desc;
            peer.play->EnumSessions(&desc, 0, OnSession, &peer, DPENUMSESSIONS_RETURNSTATUS);
            DPSESSIONDESC2 open = peer.found;
            HRESULT hr = peer.play->Open(&open, DPOPEN_JOIN | DPOPEN_RETURNSTATUS);
            if (hr == DP_OK) hr = peer.AddPlayer(name);
            Report(hr == DP_OK ? "joined" : "joinfailed " + Hex(hr));
        } else if (command == "enum") {
            Peer other;
            other.lobby = peer.lobby;
            if (!other.MakeSession(rest)) {
                Report("enumfailed");
                continue;
            }
            DPSESSIONDESC2 desc{};
            desc.dwSize = sizeof desc;
            const HRESULT hr = other.play->EnumSessions(&desc, 0, OnSession, &other, 0);
            Report("enumdone " + Hex(hr));
            other.play->Release();
        } else if (command == "chat" || command == "gsend") {
            peer.SendChat(rest, command == "gsend" ? DPSEND_GUARANTEED : 0);
        } else if (command == "burst") {
            const int n = std::atoi(rest.c_str());
            for (int i = 0; i < n; ++i) peer.SendChat("seq " + std::to_string(i), DPSEND_GUARANTEED);
            Report("burstdone");
        } else if (command == "players") {
            std::string names;
            const HRESULT hr = peer.play->EnumPlayers(nullptr, OnPlayer, &names, 0);
            Report(hr == DP_OK ? "players " + names : "playersfailed " + Hex(hr));
        } else if (command == "caps") {
            DPCAPS caps{};
            caps.dwSize = sizeof caps;
            const HRESULT hr = peer.play->GetCaps(&caps, DPGETCAPS_GUARANTEED);
            Report("caps " + Hex(hr) + " " + std::to_string(caps.dwLatency));
        } else if (command == "reach") {
            Report("reach " +
                   ReachText(peer.play ? dplay::HostReachability(peer.play) : dplay::HostReach::Off));
        } else if (command == "leave") {
            Report("left " + Hex(peer.play->DestroyPlayer(peer.player)));
        } else if (command == "quit") {
            break;
        }
    }
    peer.stop = true;
    if (peer.receiver.joinable()) peer.receiver.join();
    if (peer.play) peer.play->Release();
    peer.lobby->Release();
    Report("bye");
    return 0;
}
