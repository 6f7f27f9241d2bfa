#include "DirectPlayObject.h"

#include <atomic>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "CompoundAddress.h"
#include "SessionEngine.h"

namespace dplay {
namespace {

GUID NewInstanceGuid() {
    std::random_device device;
    GUID g{};
    g.Data1 = device();
    g.Data2 = static_cast<std::uint16_t>(device());
    g.Data3 = static_cast<std::uint16_t>((device() & 0x0FFF) | 0x4000);
    for (std::uint8_t& b : g.Data4) b = static_cast<std::uint8_t>(device());
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

std::optional<std::string> Text(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

class DirectPlayObject final : public IDirectPlay3A {
public:
    explicit DirectPlayObject(const SessionConfig& config) : engine_(config) {}

    DWORD AddRef() override { return ++references_; }
    DWORD Release() override {
        const DWORD left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT InitializeConnection(void* address, DWORD flags) override {
        if (address == nullptr || flags != 0) return DPERR_INVALIDPARAMS;
        if (initialized_) return DPERR_ALREADYINITIALIZED;
        const auto* bytes = static_cast<const std::uint8_t*>(address);
        const std::size_t total =
            static_cast<std::size_t>(bytes[0]) | static_cast<std::size_t>(bytes[1]) << 8 |
            static_cast<std::size_t>(bytes[2]) << 16 | static_cast<std::size_t>(bytes[3]) << 24;
        const std::optional<ParsedAddress> parsed = ParseCompoundAddress(address, total);
        if (!parsed || !parsed->serviceProvider) return DPERR_INVALIDPARAMS;
        if (*parsed->serviceProvider != DPSPGUID_TCPIP) return DPERR_UNAVAILABLE;
        const std::string text = parsed->inet.value_or("");
        hasAddress_ = !text.empty();
        if (hasAddress_ && !ResolveEndpoint(text, engine_.config().port, &address_))
            return DPERR_INVALIDPARAMS;
        initialized_ = true;
        return DP_OK;
    }

    HRESULT EnumSessions(DPSESSIONDESC2* desc, DWORD timeOut, LPDPENUMSESSIONSCALLBACK2 callback,
                         void* context, DWORD) override {
        if (desc == nullptr || callback == nullptr) return DPERR_INVALIDPARAMS;
        if (!initialized_) return DPERR_UNINITIALIZED;
        const bool open =
            engine_.WithState([](SessionState& s) { return s.phase() == SessionState::Phase::Open; });
        if (!open && !engine_.EnsureMeshHost(BindEndpoint(), false)) return DPERR_NOCONNECTION;
        const std::uint64_t wait =
            timeOut == 0 ? engine_.config().enumTimeoutMs : std::min<DWORD>(timeOut, 30000);
        const std::uint64_t deadline = NowMs() + wait;
        const GUID application = desc->guidApplication;
        const Endpoint target = Target();
        engine_.WithState([&](SessionState& s) { s.StartEnum(target, application, deadline); });
        engine_.WaitFor([](SessionState& s) { return s.EnumDone(); }, deadline + 1000);
        const std::vector<wire::SessionInfo> found =
            engine_.WithState([](SessionState& s) { return s.TakeEnumResults(); });
        for (const wire::SessionInfo& info : found) {
            // The names stay valid for the object's life: callers keep the description.
            if (info.name) names_.push_back(*info.name);
            DPSESSIONDESC2 d{};
            d.dwSize = sizeof(DPSESSIONDESC2);
            d.dwFlags = info.flags;
            d.guidInstance = info.instance;
            d.guidApplication = info.application;
            d.dwMaxPlayers = info.maxPlayers;
            d.dwCurrentPlayers = info.currentPlayers;
            d.lpszSessionNameA = info.name ? names_.back().data() : nullptr;
            d.dwUser1 = info.user[0];
            d.dwUser2 = info.user[1];
            d.dwUser3 = info.user[2];
            d.dwUser4 = info.user[3];
            DWORD t = static_cast<DWORD>(wait);
            if (!callback(&d, &t, 0, context)) return DP_OK;
        }
        DWORD t = static_cast<DWORD>(wait);
        callback(nullptr, &t, DPESC_TIMEDOUT, context);
        return DP_OK;
    }

    HRESULT Open(DPSESSIONDESC2* desc, DWORD flags) override {
        if (desc == nullptr) return DPERR_INVALIDPARAMS;
        if (!initialized_) return DPERR_UNINITIALIZED;
        const bool busy =
            engine_.WithState([](SessionState& s) { return s.phase() != SessionState::Phase::Idle; });
        if (busy) return DPERR_ALREADYINITIALIZED;
        if ((flags & DPOPEN_CREATE) != 0) {
            Endpoint bind = hasAddress_ ? address_ : BindEndpoint();
            bind.port = engine_.config().port;
            if (!engine_.EnsureMeshHost(bind, true)) return DPERR_CANTCREATESESSION;
            wire::SessionInfo info;
            info.flags = desc->dwFlags;
            info.instance = NewInstanceGuid();
            info.application = desc->guidApplication;
            info.maxPlayers = desc->dwMaxPlayers;
            info.name = Text(desc->lpszSessionNameA);
            info.password = Text(desc->lpszPasswordA);
            info.user[0] = desc->dwUser1;
            info.user[1] = desc->dwUser2;
            info.user[2] = desc->dwUser3;
            info.user[3] = desc->dwUser4;
            const std::uint16_t port = engine_.MeshPort();
            engine_.WithState([&](SessionState& s) { s.Create(info, port); });
            desc->guidInstance = info.instance;
            return DP_OK;
        }
        if ((flags & DPOPEN_JOIN) == 0) return DPERR_INVALIDFLAGS;
        if (desc->guidInstance == GUID_NULL) return DPERR_NOSESSIONS;
        if (!engine_.EnsureMeshHost(BindEndpoint(), false)) return DPERR_NOCONNECTION;
        const std::uint16_t port = engine_.MeshPort();
        const std::uint64_t deadline = NowMs() + engine_.config().joinTimeoutMs;
        const GUID instance = desc->guidInstance;
        const std::optional<std::string> password = Text(desc->lpszPasswordA);
        const Endpoint target = Target();
        engine_.WithState([&](SessionState& s) { s.StartJoin(target, instance, password, port, deadline); });
        engine_.WaitFor([](SessionState& s) { return s.JoinResult().has_value(); }, deadline + 1000);
        return engine_.WithState([](SessionState& s) { return s.JoinResult().value_or(DPERR_TIMEOUT); });
    }

    HRESULT Close() override {
        engine_.WithState([](SessionState& s) { s.Close(); });
        return DP_OK;
    }

    HRESULT CreateGroup(DPID* group, DPNAME*, void*, DWORD, DWORD) override {
        if (group == nullptr) return DPERR_INVALIDPARAMS;
        // Groups stay with the object that made them: nothing in the room relies on more.
        return NewId(group);
    }

    HRESULT CreatePlayer(DPID* player, DPNAME* name, AutoResetEvent* event, void*, DWORD, DWORD) override {
        if (player == nullptr) return DPERR_INVALIDPARAMS;
        DPID id = 0;
        const HRESULT result = NewId(&id);
        if (result != DP_OK) return result;
        std::optional<std::string> shortName, longName;
        if (name) {
            shortName = Text(name->lpszShortNameA);
            longName = Text(name->lpszLongNameA);
        }
        engine_.WithState([&](SessionState& s) { s.AddLocalPlayer(id, shortName, longName, event); });
        *player = id;
        return DP_OK;
    }

    HRESULT DestroyPlayer(DPID player) override {
        return engine_.WithState([&](SessionState& s) { return s.DestroyLocalPlayer(player); });
    }

    HRESULT Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) override {
        return engine_.WithState([&](SessionState& s) { return s.Receive(from, to, flags, data, size); });
    }

    HRESULT Send(DPID from, DPID to, DWORD flags, void* data, DWORD size) override {
        return engine_.WithState([&](SessionState& s) { return s.Send(from, to, flags, data, size); });
    }

    HRESULT EnumPlayers(GUID* instance, LPDPENUMPLAYERSCALLBACK2 callback, void* context,
                        DWORD flags) override {
        if (callback == nullptr) return DPERR_INVALIDPARAMS;
        if (instance != nullptr) return DPERR_UNSUPPORTED;
        const auto players = engine_.WithState([](SessionState& s) {
            return std::make_pair(s.phase() == SessionState::Phase::Open, s.Players());
        });
        if (!players.first) return DPERR_NOCONNECTION;
        for (PlayerSnapshot p : players.second) {
            if ((flags & DPENUMPLAYERS_LOCAL) != 0 && !p.local) continue;
            if ((flags & DPENUMPLAYERS_REMOTE) != 0 && p.local) continue;
            DPNAME name{};
            name.dwSize = sizeof(DPNAME);
            name.lpszShortNameA = p.shortName ? p.shortName->data() : nullptr;
            name.lpszLongNameA = p.longName ? p.longName->data() : nullptr;
            if (!callback(p.id, DPPLAYERTYPE_PLAYER, &name, 0, context)) break;
        }
        return DP_OK;
    }

    HRESULT GetCaps(DPCAPS* caps, DWORD) override {
        if (caps == nullptr || caps->dwSize != DPCAPS_SIZE) return DPERR_INVALIDPARAMS;
        const std::uint32_t latency = engine_.WithState([](SessionState& s) { return s.LatencyMs(); });
        *caps = DPCAPS{};
        caps->dwSize = DPCAPS_SIZE;
        caps->dwMaxBufferSize = SessionState::kMaxMessageSize;
        caps->dwLatency = latency;
        caps->dwHeaderLength = static_cast<DWORD>(wire::kDataHeaderSize);
        caps->dwTimeout = engine_.config().peerTimeoutMs;
        return DP_OK;
    }

private:
    ~DirectPlayObject() override = default;

    HRESULT NewId(DPID* id) {
        const std::uint64_t deadline = NowMs() + engine_.config().joinTimeoutMs;
        const std::uint32_t request =
            engine_.WithState([&](SessionState& s) { return s.BeginIdRequest(deadline); });
        std::optional<HRESULT> result;
        engine_.WaitFor(
            [&](SessionState& s) {
                result = s.IdResult(request, id);
                return result.has_value();
            },
            deadline + 1000);
        return result.value_or(DPERR_CANTADDPLAYER);
    }

    Endpoint BindEndpoint() const {
        Endpoint bind;
        if (!engine_.config().bindAddress.empty()) ResolveEndpoint(engine_.config().bindAddress, 0, &bind);
        bind.port = 0;
        return bind;
    }

    // An empty address means this machine: the bind address, or the loopback address.
    Endpoint Target() const {
        if (hasAddress_) return address_;
        Endpoint e = BindEndpoint();
        if (e.ip == 0) e.ip = 0x7F000001;
        e.port = engine_.config().port;
        return e;
    }

    std::atomic<DWORD> references_{1};
    SessionEngine engine_;
    bool initialized_ = false;
    bool hasAddress_ = false;
    Endpoint address_;
    std::deque<std::string> names_;
};

}  // namespace

IDirectPlay3A* CreateDirectPlay(const SessionConfig& config) { return new DirectPlayObject(config); }

}  // namespace dplay
