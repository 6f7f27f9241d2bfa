#include "DirectPlayObject.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

// How deep each thread is inside calls of each object: a thread that waits for the other
// threads' calls must not wait for its own (a callback may call back into the object).
thread_local std::map<const void*, int> callDepth;

// The longest enumeration a caller may ask for, and how long past an operation's own deadline
// a call waits for the network thread to report it.
constexpr DWORD kMaxEnumTimeoutMs = 30000;
constexpr std::uint64_t kReportGraceMs = 1000;
constexpr std::uint32_t kLoopback = 0x7F000001;

class DirectPlayObject final : public IDirectPlay3A {
public:
    explicit DirectPlayObject(const SessionConfig& config) : engine_(config) {
        // A member that becomes the host maps the ports as the first host did.
        engine_.SetTakeOverHook([this] { StartPortMapping(); });
    }

    DWORD AddRef() override { return ++references_; }
    // The last Release ends the session, lets blocking calls on other threads return, waits for
    // them and then frees the object; inside a call of its own it frees it when that returns.
    DWORD Release() override {
        const DWORD left = --references_;
        if (left != 0) return left;
        {
            std::lock_guard surface(surfaceMutex_);
            releasing_ = true;
        }
        StopPortMapping();
        engine_.Shutdown();
        std::unique_lock lock(callsMutex_);
        callsDone_.wait(lock, [this] { return calls_ == OwnCalls(); });
        if (calls_ > 0) {
            deletePending_ = true;
            return 0;
        }
        lock.unlock();
        delete this;
        return 0;
    }

    HRESULT InitializeConnection(void* address, DWORD flags) override {
        Call call(*this);
        if (address == nullptr || flags != 0) return DPERR_INVALIDPARAMS;
        std::lock_guard surface(surfaceMutex_);
        if (initialized_) return DPERR_ALREADYINITIALIZED;
        const std::optional<ParsedAddress> parsed = ParseSelfSizedAddress(address);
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
        Call call(*this);
        if (desc == nullptr || callback == nullptr) return DPERR_INVALIDPARAMS;
        if (!Initialized()) return DPERR_UNINITIALIZED;
        std::lock_guard operation(operationMutex_);
        const bool open =
            engine_.WithState([](SessionState& s) { return s.phase() == SessionState::Phase::Open; });
        if (!open && !engine_.EnsureMeshHost(BindEndpoint(), false)) return DPERR_NOCONNECTION;
        const std::uint64_t wait =
            timeOut == 0 ? engine_.config().enumTimeoutMs : std::min<DWORD>(timeOut, kMaxEnumTimeoutMs);
        const std::uint64_t deadline = NowMs() + wait;
        const GUID application = desc->guidApplication;
        const Endpoint target = Target();
        engine_.WithState([&](SessionState& s) { s.StartEnum(target, application, deadline); });
        engine_.WaitFor([](SessionState& s) { return s.EnumDone(); }, deadline + kReportGraceMs);
        const std::vector<wire::SessionInfo> found =
            engine_.WithState([](SessionState& s) { return s.TakeEnumResults(); });
        for (const wire::SessionInfo& info : found) {
            // The names stay valid for the object's life: callers keep the description.
            const char* name = info.name ? KeepName(*info.name) : nullptr;
            DPSESSIONDESC2 d{};
            d.dwSize = sizeof(DPSESSIONDESC2);
            d.dwFlags = info.flags;
            d.guidInstance = info.instance;
            d.guidApplication = info.application;
            d.dwMaxPlayers = info.maxPlayers;
            d.dwCurrentPlayers = info.currentPlayers;
            d.lpszSessionNameA = const_cast<char*>(name);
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
        Call call(*this);
        if (desc == nullptr) return DPERR_INVALIDPARAMS;
        if (!Initialized()) return DPERR_UNINITIALIZED;
        std::lock_guard operation(operationMutex_);
        const bool busy =
            engine_.WithState([](SessionState& s) { return s.phase() != SessionState::Phase::Idle; });
        if (busy) return DPERR_ALREADYINITIALIZED;
        if ((flags & DPOPEN_CREATE) != 0) {
            Endpoint bind = Address().value_or(BindEndpoint());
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
            StartPortMapping();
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
        engine_.WaitFor([](SessionState& s) { return s.JoinResult().has_value(); },
                        deadline + kReportGraceMs);
        return engine_.WithState([](SessionState& s) { return s.JoinResult().value_or(DPERR_TIMEOUT); });
    }

    // Ends blocking calls on other threads (a join, an enumeration, an id request) and waits until
    // every other thread's call has returned.
    HRESULT Close() override {
        Call call(*this);
        StopPortMapping();
        engine_.WithState([](SessionState& s) { s.Close(); });
        std::unique_lock lock(callsMutex_);
        callsDone_.wait(lock, [this] { return calls_ == OwnCalls(); });
        return DP_OK;
    }

    HRESULT CreateGroup(DPID* group, DPNAME*, void*, DWORD, DWORD) override {
        Call call(*this);
        if (group == nullptr) return DPERR_INVALIDPARAMS;
        // Groups stay with the object that made them: nothing in the room relies on more.
        return NewId(group);
    }

    HRESULT CreatePlayer(DPID* player, DPNAME* name, AutoResetEvent* event, void*, DWORD, DWORD) override {
        Call call(*this);
        if (player == nullptr) return DPERR_INVALIDPARAMS;
        // Every frame that lists an object's players must fit the transport's packet bound.
        const bool full = engine_.WithState([](SessionState& s) {
            const std::vector<PlayerSnapshot> players = s.Players();
            return std::count_if(players.begin(), players.end(), [](const PlayerSnapshot& p) {
                       return p.local;
                   }) >= static_cast<std::ptrdiff_t>(wire::kMaxHelloPlayers);
        });
        if (full) return DPERR_CANTADDPLAYER;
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
        Call call(*this);
        return engine_.WithState([&](SessionState& s) { return s.DestroyLocalPlayer(player); });
    }

    HRESULT Receive(DPID* from, DPID* to, DWORD flags, void* data, DWORD* size) override {
        Call call(*this);
        return engine_.WithState([&](SessionState& s) { return s.Receive(from, to, flags, data, size); });
    }

    HRESULT Send(DPID from, DPID to, DWORD flags, void* data, DWORD size) override {
        Call call(*this);
        return engine_.WithState([&](SessionState& s) { return s.Send(from, to, flags, data, size); });
    }

    HRESULT EnumPlayers(GUID* instance, LPDPENUMPLAYERSCALLBACK2 callback, void* context,
                        DWORD flags) override {
        Call call(*this);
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
        Call call(*this);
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

    std::string HostAddress() {
        const auto host = engine_.WithState([](SessionState& s) { return s.HostEndpoint(); });
        if (!host) return {};
        return std::to_string(host->ip >> 24) + "." + std::to_string((host->ip >> 16) & 0xFF) + "." +
               std::to_string((host->ip >> 8) & 0xFF) + "." + std::to_string(host->ip & 0xFF);
    }

    std::vector<PlayerLink> Links() {
        return engine_.WithState([](SessionState& s) { return s.PlayerLinks(NowMs()); });
    }

    bool HostOwns(DPID player) {
        return engine_.WithState([player](SessionState& s) { return s.IsHostPlayer(player); });
    }

    SessionLoss Loss() {
        return engine_.WithState([](SessionState& s) {
            if (s.phase() != SessionState::Phase::Lost) return SessionLoss::None;
            return s.lostCause() == SessionState::LostCause::NoPathToHost ? SessionLoss::NoPathToHost
                                                                          : SessionLoss::Other;
        });
    }

    HostReach Reach() {
        std::lock_guard surface(surfaceMutex_);
        return reach_;
    }

    void Watch(std::function<void(HostReach)> listener) {
        std::unique_lock surface(surfaceMutex_);
        const HostReach now = reach_;
        if (now == HostReach::Mapped || now == HostReach::NotMapped) {
            surface.unlock();
            if (listener) listener(now);
            return;
        }
        reachListener_ = std::move(listener);
    }

private:
    ~DirectPlayObject() override = default;

    // The session port and the game's ports, while this object hosts.
    void StartPortMapping() {
        const SessionConfig& config = engine_.config();
        std::vector<std::uint16_t> ports{config.port};
        for (std::uint16_t p : config.mappedPorts)
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        std::unique_ptr<PortMapper> old;
        {
            std::lock_guard surface(surfaceMutex_);
            if (releasing_) return;
            old = std::move(mapper_);
            reach_ = config.mapPorts ? HostReach::Pending : HostReach::Off;
        }
        old.reset();
        if (!config.mapPorts) return;
        Endpoint router;
        if (!config.router.empty()) ResolveEndpoint(config.router, 0, &router);
        auto mapper =
            std::make_unique<PortMapper>(ports, config.bindAddress, router.ip, [this](PortMapping outcome) {
                std::function<void(HostReach)> listener;
                HostReach reach = outcome == PortMapping::Mapped ? HostReach::Mapped : HostReach::NotMapped;
                {
                    std::lock_guard surface(surfaceMutex_);
                    reach_ = reach;
                    listener = std::move(reachListener_);
                    reachListener_ = nullptr;
                }
                if (listener) listener(reach);
            });
        std::unique_lock surface(surfaceMutex_);
        if (releasing_) {
            surface.unlock();
            return;  // the mapper goes at once, taking back what it may have mapped
        }
        mapper_ = std::move(mapper);
    }

    // Removes the mappings (waiting for a router that is still being asked).
    void StopPortMapping() {
        std::unique_ptr<PortMapper> mapper;
        {
            std::lock_guard surface(surfaceMutex_);
            mapper = std::move(mapper_);
            reachListener_ = nullptr;
            reach_ = HostReach::Off;
        }
        mapper.reset();
    }

    // Counts a call in progress; the last one out frees an object released meanwhile.
    class Call {
    public:
        explicit Call(DirectPlayObject& object) : object_(object) {
            std::lock_guard lock(object_.callsMutex_);
            ++object_.calls_;
            ++callDepth[&object_];
        }
        ~Call() {
            std::unique_lock lock(object_.callsMutex_);
            --object_.calls_;
            if (--callDepth[&object_] == 0) callDepth.erase(&object_);
            const bool free = object_.deletePending_ && object_.calls_ == 0;
            object_.callsDone_.notify_all();
            lock.unlock();
            if (free) delete &object_;
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        DirectPlayObject& object_;
    };

    int OwnCalls() const {
        auto it = callDepth.find(this);
        return it == callDepth.end() ? 0 : it->second;
    }

    bool Initialized() {
        std::lock_guard surface(surfaceMutex_);
        return initialized_;
    }

    std::optional<Endpoint> Address() {
        std::lock_guard surface(surfaceMutex_);
        if (!hasAddress_) return std::nullopt;
        return address_;
    }

    const char* KeepName(const std::string& name) {
        std::lock_guard surface(surfaceMutex_);
        names_.push_back(name);
        return names_.back().c_str();
    }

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
            deadline + kReportGraceMs);
        return result.value_or(DPERR_CANTADDPLAYER);
    }

    Endpoint BindEndpoint() const {
        Endpoint bind;
        if (!engine_.config().bindAddress.empty()) ResolveEndpoint(engine_.config().bindAddress, 0, &bind);
        bind.port = 0;
        return bind;
    }

    // An empty address means this machine: the bind address, or the loopback address.
    Endpoint Target() {
        if (const std::optional<Endpoint> address = Address()) return *address;
        Endpoint e = BindEndpoint();
        if (e.ip == 0) e.ip = kLoopback;
        e.port = engine_.config().port;
        return e;
    }

    std::atomic<DWORD> references_{1};
    std::mutex callsMutex_;
    std::condition_variable callsDone_;
    int calls_ = 0;
    bool deletePending_ = false;
    // EnumSessions and Open one at a time (recursive: a callback may open what it found).
    std::recursive_mutex operationMutex_;
    SessionEngine engine_;
    // What InitializeConnection set and the session names handed out.
    std::mutex surfaceMutex_;
    bool initialized_ = false;
    bool hasAddress_ = false;
    Endpoint address_;
    std::deque<std::string> names_;
    bool releasing_ = false;
    HostReach reach_ = HostReach::Off;
    std::function<void(HostReach)> reachListener_;
    std::unique_ptr<PortMapper> mapper_;  // last: its thread calls back into the fields above
};

}  // namespace

IDirectPlay3A* CreateDirectPlay(const SessionConfig& config) { return new DirectPlayObject(config); }

HostReach HostReachability(IDirectPlay3A* session) {
    auto* object = dynamic_cast<DirectPlayObject*>(session);
    return object ? object->Reach() : HostReach::Off;
}

std::string SessionHostAddress(IDirectPlay3A* session) {
    auto* object = dynamic_cast<DirectPlayObject*>(session);
    return object ? object->HostAddress() : std::string();
}

std::vector<PlayerLink> PlayerLinks(IDirectPlay3A* session) {
    auto* object = dynamic_cast<DirectPlayObject*>(session);
    return object ? object->Links() : std::vector<PlayerLink>();
}

bool IsHostPlayer(IDirectPlay3A* session, DPID player) {
    auto* object = dynamic_cast<DirectPlayObject*>(session);
    return object != nullptr && object->HostOwns(player);
}

SessionLoss SessionLossCause(IDirectPlay3A* session) {
    auto* object = dynamic_cast<DirectPlayObject*>(session);
    return object ? object->Loss() : SessionLoss::None;
}

void WatchHostReachability(IDirectPlay3A* session, std::function<void(HostReach)> listener) {
    if (auto* object = dynamic_cast<DirectPlayObject*>(session)) object->Watch(std::move(listener));
}

}  // namespace dplay
