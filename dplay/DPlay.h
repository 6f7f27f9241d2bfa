// The session layer's public surface: the types, constants, result codes and objects that the
// room code and the game call, named as the room code expects them.
#pragma once

#include <cstdint>
#include <cstring>

#include "AutoResetEvent.h"

// The base types are the system's own on Windows, where its headers (which the socket
// interface brings along) define them with the same sizes and layout.
#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
// 16-bit pointer words, empty macros since; the layer's code uses the names for link ends.
#undef far
#undef near
#else
using DWORD = std::uint32_t;
using HRESULT = std::int32_t;
using BOOL = int;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#endif
using DPID = std::uint32_t;

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID CLSID_DirectPlay{0xD1EB6D20, 0x8923, 0x11D0, {0x9D, 0x97, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
constexpr GUID IID_IDirectPlay3A{
    0x133EFE41, 0x32DC, 0x11D0, {0x9C, 0xFB, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
constexpr GUID IID_IDirectPlayLobby2A{
    0x1BB4AF80, 0xA303, 0x11D0, {0x9C, 0x4F, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
constexpr GUID DPAID_ServiceProvider{
    0x07D916C0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
constexpr GUID DPSPGUID_TCPIP{0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
constexpr GUID DPAID_INet{0xC4A54DA0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// Result codes. Success is 0; every failure is negative as a 32-bit signed value.
constexpr HRESULT DP_OK = 0;
#ifndef S_OK  // the system's on Windows
constexpr HRESULT S_OK = 0;
#endif
#define CORVELLE_DP_CODE(name, value) constexpr HRESULT name = static_cast<HRESULT>(value##u)
CORVELLE_DP_CODE(DPERR_UNSUPPORTED, 0x80004001);
CORVELLE_DP_CODE(DPERR_NOINTERFACE, 0x80004002);
CORVELLE_DP_CODE(DPERR_GENERIC, 0x80004005);
CORVELLE_DP_CODE(DPERR_OUTOFMEMORY, 0x8007000E);
CORVELLE_DP_CODE(DPERR_INVALIDPARAMS, 0x80070057);
CORVELLE_DP_CODE(DPERR_ALREADYINITIALIZED, 0x88770005);
CORVELLE_DP_CODE(DPERR_ACCESSDENIED, 0x8877000A);
CORVELLE_DP_CODE(DPERR_ACTIVEPLAYERS, 0x88770014);
CORVELLE_DP_CODE(DPERR_BUFFERTOOSMALL, 0x8877001E);
CORVELLE_DP_CODE(DPERR_CANTADDPLAYER, 0x88770028);
CORVELLE_DP_CODE(DPERR_CANTCREATEGROUP, 0x88770032);
CORVELLE_DP_CODE(DPERR_CANTCREATESESSION, 0x88770046);
CORVELLE_DP_CODE(DPERR_CAPSNOTAVAILABLEYET, 0x88770050);
CORVELLE_DP_CODE(DPERR_EXCEPTION, 0x8877005A);
CORVELLE_DP_CODE(DPERR_INVALIDFLAGS, 0x88770078);
CORVELLE_DP_CODE(DPERR_INVALIDOBJECT, 0x88770082);
CORVELLE_DP_CODE(DPERR_INVALIDPLAYER, 0x88770096);
CORVELLE_DP_CODE(DPERR_INVALIDGROUP, 0x8877009B);
CORVELLE_DP_CODE(DPERR_NOCAPS, 0x887700A0);
CORVELLE_DP_CODE(DPERR_NOCONNECTION, 0x887700AA);
CORVELLE_DP_CODE(DPERR_NOMESSAGES, 0x887700BE);
CORVELLE_DP_CODE(DPERR_NONAMESERVERFOUND, 0x887700C8);
CORVELLE_DP_CODE(DPERR_NOPLAYERS, 0x887700D2);
CORVELLE_DP_CODE(DPERR_NOSESSIONS, 0x887700DC);
CORVELLE_DP_CODE(DPERR_SENDTOOBIG, 0x887700E6);
CORVELLE_DP_CODE(DPERR_TIMEOUT, 0x887700F0);
CORVELLE_DP_CODE(DPERR_UNAVAILABLE, 0x887700FA);
CORVELLE_DP_CODE(DPERR_BUSY, 0x8877010E);
CORVELLE_DP_CODE(DPERR_USERCANCEL, 0x88770118);
CORVELLE_DP_CODE(DPERR_PLAYERLOST, 0x8877012C);
CORVELLE_DP_CODE(DPERR_SESSIONLOST, 0x88770136);
CORVELLE_DP_CODE(DPERR_UNINITIALIZED, 0x88770140);
CORVELLE_DP_CODE(DPERR_NONEWPLAYERS, 0x8877014A);
CORVELLE_DP_CODE(DPERR_INVALIDPASSWORD, 0x88770154);
CORVELLE_DP_CODE(DPERR_CONNECTING, 0x8877015E);
CORVELLE_DP_CODE(DPERR_BUFFERTOOLARGE, 0x887703E8);
CORVELLE_DP_CODE(DPERR_CANTCREATEPROCESS, 0x887703F2);
CORVELLE_DP_CODE(DPERR_APPNOTSTARTED, 0x887703FC);
CORVELLE_DP_CODE(DPERR_INVALIDINTERFACE, 0x88770406);
CORVELLE_DP_CODE(DPERR_UNKNOWNAPPLICATION, 0x8877041A);
CORVELLE_DP_CODE(DPERR_NOTLOBBIED, 0x8877042E);
CORVELLE_DP_CODE(DPERR_AUTHENTICATIONFAILED, 0x887707D0);
CORVELLE_DP_CODE(DPERR_CANTLOADSSPI, 0x887707DA);
CORVELLE_DP_CODE(DPERR_ENCRYPTIONFAILED, 0x887707E4);
CORVELLE_DP_CODE(DPERR_SIGNFAILED, 0x887707EE);
CORVELLE_DP_CODE(DPERR_CANTLOADSECURITYPACKAGE, 0x887707F8);
CORVELLE_DP_CODE(DPERR_CANTLOADCAPI, 0x8877080C);
CORVELLE_DP_CODE(DPERR_NOTLOGGEDIN, 0x88770816);
CORVELLE_DP_CODE(DPERR_LOGONDENIED, 0x88770820);
#ifndef REGDB_E_CLASSNOTREG  // these two are the system's on Windows, with the same values
CORVELLE_DP_CODE(REGDB_E_CLASSNOTREG, 0x80040154);
CORVELLE_DP_CODE(CLASS_E_NOAGGREGATION, 0x80040110);
#endif
#undef CORVELLE_DP_CODE

// Flags and constants.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD DPOPEN_JOIN = 0x1;
constexpr DWORD DPOPEN_CREATE = 0x2;
constexpr DWORD DPOPEN_RETURNSTATUS = 0x80;
constexpr DWORD DPENUMSESSIONS_AVAILABLE = 0x1;
constexpr DWORD DPENUMSESSIONS_ALL = 0x2;
constexpr DWORD DPENUMSESSIONS_RETURNSTATUS = 0x80;
constexpr DWORD DPESC_TIMEDOUT = 0x1;
constexpr DWORD DPRECEIVE_ALL = 0x1;
constexpr DWORD DPRECEIVE_TOPLAYER = 0x2;
constexpr DWORD DPRECEIVE_FROMPLAYER = 0x4;
constexpr DWORD DPRECEIVE_PEEK = 0x8;
constexpr DWORD DPSEND_GUARANTEED = 0x1;
constexpr DWORD DPGETCAPS_GUARANTEED = 0x1;
constexpr DWORD DPENUMPLAYERS_LOCAL = 0x8;
constexpr DWORD DPENUMPLAYERS_REMOTE = 0x10;
constexpr DWORD DPSESSION_MIGRATEHOST = 0x4;
constexpr DWORD DPSESSION_KEEPALIVE = 0x40;
constexpr DWORD DPLCONNECTION_JOINSESSION = 0x1;
constexpr DWORD DPLCONNECTION_CREATESESSION = 0x2;
constexpr DWORD DPPLAYERTYPE_GROUP = 0x0;
constexpr DWORD DPPLAYERTYPE_PLAYER = 0x1;
constexpr DPID DPID_SYSMSG = 0;
constexpr DPID DPID_ALLPLAYERS = 0;

// System message types (the first 32-bit field of every message whose sender is 0).
constexpr DWORD DPSYS_CREATEPLAYERORGROUP = 0x0003;
constexpr DWORD DPSYS_DESTROYPLAYERORGROUP = 0x0005;
constexpr DWORD DPSYS_SESSIONLOST = 0x0031;
constexpr DWORD DPSYS_HOST = 0x0101;

constexpr DWORD DPCAPS_SIZE = 40;

struct DPNAME {
    DWORD dwSize;
    DWORD dwFlags;
    char* lpszShortNameA;
    char* lpszLongNameA;
};

struct DPSESSIONDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    GUID guidInstance;
    GUID guidApplication;
    DWORD dwMaxPlayers;
    DWORD dwCurrentPlayers;
    char* lpszSessionNameA;
    char* lpszPasswordA;
    DWORD dwReserved1;
    DWORD dwReserved2;
    DWORD dwUser1;
    DWORD dwUser2;
    DWORD dwUser3;
    DWORD dwUser4;
};

struct DPCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMaxBufferSize;
    DWORD dwMaxQueueSize;
    DWORD dwMaxPlayers;
    DWORD dwHundredBaud;
    DWORD dwLatency;
    DWORD dwMaxLocalPlayers;
    DWORD dwHeaderLength;
    DWORD dwTimeout;
};
static_assert(sizeof(DPCAPS) == DPCAPS_SIZE);

struct DPLCONNECTION {
    DWORD dwSize;
    DWORD dwFlags;
    DPSESSIONDESC2* lpSessionDesc;
    DPNAME* lpPlayerName;
    GUID guidSP;
    void* lpAddress;
    DWORD dwAddressSize;
};

struct DPCOMPOUNDADDRESSELEMENT {
    GUID guidDataType;
    DWORD dwDataSize;
    void* lpData;
};

// System messages as Receive hands them out. Name pointers point into the receive buffer.
struct DPMSG_GENERIC {
    DWORD dwType;
};

struct DPMSG_CREATEPLAYERORGROUP {
    DWORD dwType;
    DWORD dwPlayerType;
    DPID dpId;
    DWORD dwCurrentPlayers;
    DPNAME dpnName;
};

struct DPMSG_DESTROYPLAYERORGROUP {
    DWORD dwType;
    DWORD dwPlayerType;
    DPID dpId;
    DPNAME dpnName;
};

struct DPMSG_HOST {
    DWORD dwType;
};

struct DPMSG_SESSIONLOST {
    DWORD dwType;
};

using LPDPENUMSESSIONSCALLBACK2 = BOOL (*)(const DPSESSIONDESC2* desc, DWORD* timeOut, DWORD flags,
                                           void* context);
using LPDPENUMPLAYERSCALLBACK2 = BOOL (*)(DPID id, DWORD playerType, const DPNAME* name, DWORD flags,
                                          void* context);

// The session object. Every operation is safe to call from any thread; the blocking ones
// (EnumSessions, Open, CreatePlayer) return within their time-outs.
class IDirectPlay3A {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT InitializeConnection(void* address, DWORD flags) = 0;
    virtual HRESULT EnumSessions(DPSESSIONDESC2* desc, DWORD timeOut, LPDPENUMSESSIONSCALLBACK2 callback,
                                 void* context, DWORD flags) = 0;
    virtual HRESULT Open(DPSESSIONDESC2* desc, DWORD flags) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT CreateGroup(DPID* group, DPNAME* name, void* data, DWORD dataSize, DWORD flags) = 0;
    virtual HRESULT CreatePlayer(DPID* player, DPNAME* name, AutoResetEvent* event, void* data,
                                 DWORD dataSize, DWORD flags) = 0;
    virtual HRESULT DestroyPlayer(DPID player) = 0;
    virtual HRESULT Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* dataSize) = 0;
    virtual HRESULT Send(DPID from, DPID to, DWORD flags, void* data, DWORD dataSize) = 0;
    virtual HRESULT EnumPlayers(GUID* instance, LPDPENUMPLAYERSCALLBACK2 callback, void* context,
                                DWORD flags) = 0;
    virtual HRESULT GetCaps(DPCAPS* caps, DWORD flags) = 0;

protected:
    virtual ~IDirectPlay3A() = default;
};

// The lobby object: compound addresses, starting registered applications and, in a started
// application, its connection settings.
class IDirectPlayLobbyA {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    // Two calls: without a buffer (or too small a one) DPERR_BUFFERTOOSMALL and the size needed.
    virtual HRESULT CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count,
                                          void* address, DWORD* addressSize) = 0;
    virtual HRESULT RunApplication(DWORD flags, DWORD* appId, const DPLCONNECTION* connection,
                                   AutoResetEvent* receiveEvent) = 0;
    // Same two-call protocol; the DPLCONNECTION heads the buffer and its pointers point into it.
    virtual HRESULT GetConnectionSettings(DWORD appId, void* data, DWORD* dataSize) = 0;

protected:
    virtual ~IDirectPlayLobbyA() = default;
};

class IDirectPlayLobby2A : public IDirectPlayLobbyA {};

HRESULT DirectPlayLobbyCreateA(GUID* serviceProvider, IDirectPlayLobbyA** lobby, void* outer, void* data,
                               DWORD dataSize);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** object);
