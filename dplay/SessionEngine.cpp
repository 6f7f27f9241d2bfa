#include "SessionEngine.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "HostText.h"
#include "QuotedDatagram.h"
#include "RelayAllocation.h"
#include "SocketPlatform.h"

namespace dplay {
namespace {

constexpr std::size_t kMaxPeers = 128;
// Links from one IP address at most: one address cannot take every slot. Several members on
// one machine, or behind one router, each with a join or two under way, stay well within it.
constexpr std::size_t kMaxPeersPerAddress = 32;
constexpr std::size_t kChannels = 2;
constexpr std::uint64_t kListenerRetryMs = 200;
// A host on every address looks for new local addresses this often.
constexpr std::uint64_t kAddressScanMs = 1000;
constexpr int kPortTries = 8;
constexpr std::uint64_t kLingerMs = 150;
constexpr int kLingerStepUs = 2000;
// How long the network thread sleeps when nothing happens: while the protocol's timers run (a
// join, a dial, a relay, a claim), its ticks need it often; once the session is settled only the
// transport's timers do (its pings every 100 ms), bounded by kSettledPollMs; without hosts it only
// waits for work. Calls and datagrams wake it at once.
constexpr int kIdlePollMs = 5;
constexpr int kSettledPollMs = 250;
constexpr int kNoHostPollMs = 100;
// While busy-polling, a pass over the hosts and the protocol state is made when something
// arrived, a call left work, or this long after the last one (the transport's clock and the
// protocol's timers count milliseconds). In between the thread holds no lock, so a caller's Send
// or Receive does not queue behind it. Once the session is settled only the transport's timers
// are left, which whoever takes datagrams in runs too (resends, acknowledgements): then a pass
// every kSettledSpinPassUs, each of which would hold up a reader that meets it.
constexpr std::uint64_t kSpinPassUs = 1000;
constexpr std::uint64_t kSettledSpinPassUs = 10000;
constexpr std::uint64_t kLockSpinUs = 20;
constexpr std::uint64_t kRttReadMs = 100;
// Transport events taken from one host in one pass, so that one flood cannot starve the rest.
constexpr int kMaxEventsPerPass = 4096;
// A waiter looks at the state at least this often (events it missed, time-outs).
constexpr std::uint64_t kWaitSliceMs = 20;
// The transport starts every link assuming a 500 ms round trip, so a handshake packet lost
// would cost a second or more; links start from this instead and take their first sample as it
// comes. Short, because at a launch the joiners' games dial the host's game while it is still
// opening its port: their first handshake is lost, and its resend is what they wait for.
constexpr enet_uint32 kInitialRttMs = 20;
// The transport doubles a packet's resend time on every resend, so after a silence of a second
// or more the next resend would come only after the peer time-out; resends stay at most this far
// apart (or the link's own resend time), so a link that comes back is heard again in time.
constexpr enet_uint32 kMaxResendGapMs = 50;
// A handshake someone else began: its answer goes again after 150 ms, then the transport's
// doubling (450 ms, ...), and the half-made link is given up after 1 s, so a connect earns at
// most three answers. The transport alone would first resend after 500 ms, which made a joiner
// whose first answer was lost miss the enumeration's 750 ms on a lossy link.
constexpr enet_uint32 kHalfMadeFirstResendMs = 150;
constexpr enet_uint32 kHalfMadeTimeoutMs = 1000;
// After a send or a receive the network thread polls its sockets without sleeping for this long:
// an answer then meets a thread that is awake.
constexpr std::uint64_t kBusyPollUs = 300;
// A send this soon after the last flush is left to the network thread's next one.
constexpr std::uint64_t kFlushGapUs = 100;
// A link whose far machine answers that nothing listens on its port any more (its program has
// died) is dropped when nothing more is heard from the far end for this long, or twice its
// round trip if that is longer: a live far end is heard every ping interval, so a stray or
// forged answer changes nothing.
constexpr std::uint64_t kClosedPortGraceMs = 250;
// A reader that looked at the sockets within this long is taken to be looking still: the busy
// network thread leaves what arrives to it for so long before it takes it in itself.
constexpr std::uint64_t kReaderLookUs = 10;
// A reader sleeps on the sockets of an object with this many at most (a host on every one of
// many addresses is left to the network thread).
constexpr std::size_t kReaderSleepSockets = 8;
// A looking reader gives its core away once in this many looks that found nothing.
constexpr unsigned kLooksPerYield = 4;
std::uint64_t NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// A transport host whose socket also queues the network's error reports (a port closed at the far
// end), for TakePortAnswers.
ENetHost* CreateHost(const ENetAddress& address) {
    ENetHost* host = enet_host_create(&address, kMaxPeers, kChannels, 0, 0);
    if (!host) return nullptr;
    // The transport's own bounds (32 MiB a packet, 32 MiB waiting) would let a stranger make a
    // half-made link hold that much; no frame of ours is longer than this.
    host->maximumPacketSize = wire::kMaxFrameSize;
    host->maximumWaitingData = wire::kMaxFrameSize;
    host->duplicatePeers = kMaxPeersPerAddress;
    EnableErrorReports(host->socket);
    return host;
}

void InitializeEnetOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (enet_initialize() != 0) std::abort();
    });
}

ENetAddress ToEnet(const Endpoint& e) {
    ENetAddress a;
    a.host = e.ip == 0 ? ENET_HOST_ANY : htonl(e.ip);
    a.port = e.port;
    return a;
}

Endpoint FromEnet(const ENetAddress& a) { return Endpoint{ntohl(a.host), a.port}; }

LinkId LinkOf(const ENetPeer* peer) {
    return static_cast<LinkId>(reinterpret_cast<std::uintptr_t>(peer->data));
}

}  // namespace

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The links run over IPv4 sockets: an IPv6 text is accepted when it names an IPv4 address
// (mapped, ::ffff:a.b.c.d); any other IPv6 address cannot be reached.
bool ResolveEndpoint(const std::string& text, std::uint16_t defaultPort, Endpoint* out) {
    const std::optional<HostText> split = SplitHostText(text, defaultPort);
    if (!split) return false;
    std::uint32_t ip = 0;
    switch (ParseHostLiteral(split->host, &ip)) {
        case HostLiteral::IPv4:
        case HostLiteral::MappedIPv4:
            *out = Endpoint{ip, split->port};
            return true;
        case HostLiteral::OtherIPv6:
            return false;
        case HostLiteral::Name:
            break;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(split->host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    *out = Endpoint{ntohl(address->sin_addr.s_addr), split->port};
    freeaddrinfo(found);
    return true;
}

// Lent to the events of readers: a look runs while the engine exists and no other reader of it
// looks; Detach waits for a look under way to end.
class SessionEngine::ReaderLook final : public AutoResetEvent::Helper {
public:
    explicit ReaderLook(SessionEngine* engine) : engine_(engine) {}
    void Look() override {
        {
            std::unique_lock lock(mutex_, std::try_to_lock);
            if (lock && engine_) {
                engine_->LookForReader();
                return;
            }
        }
        std::this_thread::yield();
    }
    // Readers sleep on the sockets side by side; Detach ends their sleeps and waits for them.
    bool Sleep(SocketWaker& waker, int timeoutMs) override {
        SessionEngine* engine = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!engine_) return false;
            engine = engine_;
            ++sleepers_;
        }
        const bool slept = engine->SleepForReader(waker, timeoutMs);
        {
            std::lock_guard lock(mutex_);
            --sleepers_;
        }
        left_.notify_all();
        return slept;
    }
    void Detach() {
        std::unique_lock lock(mutex_);
        SessionEngine* engine = std::exchange(engine_, nullptr);
        lock.unlock();
        if (engine) engine->EndReaderSleeps();
        lock.lock();
        left_.wait(lock, [this] { return sleepers_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable left_;
    SessionEngine* engine_;
    int sleepers_ = 0;
};

SessionEngine::SessionEngine(SessionConfig config)
    : config_(std::move(config)),
      state_(*this, config_),
      waker_(std::make_unique<SocketWaker>()),
      relayAllocation_(std::make_unique<RelayAllocation>(config_)),
      readerLook_(std::make_shared<ReaderLook>(this)) {
    InitializeEnetOnce();
    if (!config_.bindAddress.empty()) ResolveEndpoint(config_.bindAddress, 0, &bind_);
    bind_.port = 0;
    thread_ = std::thread([this] { Run(); });
}

SessionEngine::~SessionEngine() {
    readerLook_->Detach();
    Shutdown();
}

void SessionEngine::Shutdown() {
    {
        std::unique_lock lock(mutex_);
        if (stop_) return;
        state_.Close();
        stop_ = true;
        WakeReaderSleepers();
        Finish(lock);
    }
    if (thread_.joinable()) thread_.join();
}

// The caller's sends leave from its own thread, under the lock that guards the transport, so a
// message does not wait for the network thread to wake up.
void SessionEngine::SetTakeOverHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    takeOverHook_ = std::move(hook);
}

void SessionEngine::Finish(std::unique_lock<std::mutex>& lock) {
    bool wake = false;
    if (!stop_ && !actions_.empty()) {
        ExecuteActions();
        const std::uint64_t now = NowUs();
        const std::uint64_t busyUntil = busyUntilUs_.load(std::memory_order_relaxed);
        const bool awake = now < busyUntil;
        // Within a burst the awake network thread sends what has queued up, in few datagrams.
        // An answer to messages just handed over goes at once: a burst is a caller sending on and
        // on, not a reader answering.
        if (!awake || deliveredSinceSend_ || now - lastFlushUs_ > kFlushGapUs)
            FlushHosts(now);
        else
            flushPending_ = true;
        deliveredSinceSend_ = false;
        // Wake the network thread now, while the message travels, rather than when its answer comes.
        wake = !awake;
        busyUntilUs_.store(std::max(busyUntil, now + kBusyPollUs), std::memory_order_relaxed);
    }
    std::vector<AutoResetEvent> signals = state_.TakeSignals();
    // The busy network thread looks at nothing but its sockets and the wake-up between passes.
    const bool work = wake || flushPending_ || !actions_.empty() || !hostTasks_.empty() || stop_;
    lock.unlock();
    for (const AutoResetEvent& event : signals) event.Set(readerLook_);
    changed_.notify_all();
    if (work) Wake();
}

// A caller's Send or Receive and the network thread's passes are short: a thread that finds the
// lock taken tries again for a moment before it sleeps, as a sleeper's wake-up would cost more
// than the wait.
void LockSoon(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t until = NowUs() + kLockSpinUs;
    while (!lock.try_lock())
        if (NowUs() >= until) return lock.lock();
}

void SessionEngine::FlushHosts(std::uint64_t nowUs) {
    for (const PortHosts* port : {&mesh_, &listener_})
        for (ENetHost* host : port->hosts) enet_host_flush(host);
    lastFlushUs_ = nowUs;
    flushPending_ = false;
}

void SessionEngine::Wake() { waker_->Wake(); }

bool SessionEngine::WaitFor(const std::function<bool(SessionState&)>& done, std::uint64_t deadlineMs) {
    std::unique_lock lock(mutex_);
    while (!done(state_)) {
        if (stop_) return false;
        const std::uint64_t now = NowMs();
        if (now >= deadlineMs) return false;
        changed_.wait_for(lock,
                          std::chrono::milliseconds(std::min<std::uint64_t>(deadlineMs - now, kWaitSliceMs)));
    }
    return true;
}

bool SessionEngine::EnsureMeshHost(const Endpoint& bind, bool wellKnown) {
    bool ok = false;
    bool finished = false;
    std::unique_lock lock(mutex_);
    if (stop_) return false;
    hostTasks_.push_back([&] {
        if (!mesh_.empty() && meshWellKnown_ == wellKnown && !wellKnown) {
            ok = true;
        } else {
            // A fresh host: the old one's links are gone with it.
            DestroyHosts(mesh_);
            meshWellKnown_ = wellKnown;
            ok = OpenPort(mesh_, bind);
        }
        finished = true;
    });
    Finish(lock);
    lock.lock();
    changed_.wait(lock, [&] { return finished; });
    return ok;
}

std::uint16_t SessionEngine::MeshPort() {
    std::uint16_t port = 0;
    bool finished = false;
    std::unique_lock lock(mutex_);
    if (stop_) return 0;
    hostTasks_.push_back([&] {
        port = mesh_.port;
        finished = true;
    });
    Finish(lock);
    lock.lock();
    changed_.wait(lock, [&] { return finished; });
    return port;
}

// ---- LinkActions: recorded under the lock, carried out by the network thread ----------------

LinkId SessionEngine::Connect(const Endpoint& to) {
    const LinkId link = nextLink_++;
    actions_.push_back(Action{Action::Connect, link, to, false, {}});
    return link;
}

void SessionEngine::Send(LinkId link, bool reliable, std::vector<std::uint8_t> frame) {
    actions_.push_back(Action{Action::Send, link, {}, reliable, std::move(frame)});
}

void SessionEngine::Close(LinkId link) { actions_.push_back(Action{Action::Close, link, {}, false, {}}); }

void SessionEngine::Punch(const Endpoint& to) { actions_.push_back(Action{Action::Punch, 0, to, false, {}}); }

// ---- network thread -------------------------------------------------------------------------

void SessionEngine::Run() {
    std::vector<ENetSocket> sockets;
    std::unique_lock lock(mutex_);
    // What the wait needs of the state is read at the end of each pass, before the readers are
    // woken, so that the thread does not take the lock again while they come for their messages.
    // Anything a call leaves afterwards comes with a wake-up.
    bool work = flushPending_ || !actions_.empty() || !hostTasks_.empty();
    int idleMs = idleWaitMs_;
    bool stopping = stop_;
    bool readersWatch = false;
    lock.unlock();
    while (!stopping) {
        // The hosts change only on this thread.
        sockets.clear();
        for (const PortHosts* port : {&mesh_, &listener_})
            for (ENetHost* host : port->hosts) sockets.push_back(host->socket);
        // Busy, it spins on the sockets without the lock until something arrives, a call wakes it
        // or the transport's clock has moved on.
        static const std::vector<ENetSocket> kNone;
        for (;;) {
            const std::uint64_t nowUs = NowUs();
            const bool busy = nowUs < busyUntilUs_.load(std::memory_order_relaxed);
            const bool looking = nowUs - readerLookedUs_.load(std::memory_order_relaxed) < kReaderLookUs;
            // The sockets are left to a reader that looks at them, or sleeps on them while this
            // thread sleeps.
            const bool leave = !work && (busy ? looking : readersWatch);
            const bool ready = waker_->Wait(leave ? kNone : sockets, busy || work ? 0 : idleMs);
            // A datagram is left to a reader that is looking for it, but not a wake-up or an
            // error report.
            bool readerLooks = ready && !waker_->Woken() &&
                               nowUs - readerLookedUs_.load(std::memory_order_relaxed) < kReaderLookUs;
            for (ENetSocket socket : sockets) readerLooks = readerLooks && !waker_->HasErrorReports(socket);
            const bool timersDue =
                nowUs - lastPassUs_ >= (onlyTransportTimers_ ? kSettledSpinPassUs : kSpinPassUs);
            if ((ready && !readerLooks) || work || (!busy && !readerLooks) || timersDue) break;
            std::this_thread::yield();
        }
        LockSoon(lock);
        if (stop_) break;

        RunHostTasks();
        ExecuteActions();
        // Before the transport reads: a pending error report would fail its next receive.
        TakePortAnswers(mesh_);
        TakePortAnswers(listener_);
        if (Service(mesh_, false) + Service(listener_, true) > 0)
            busyUntilUs_.store(NowUs() + kBusyPollUs, std::memory_order_relaxed);
        // The timers count milliseconds: while busy, once a millisecond is enough, and a pass that
        // only hands a frame over stays short for the reader waiting on it.
        const std::uint64_t passUs = NowUs();
        const bool timers =
            passUs >= busyUntilUs_.load(std::memory_order_relaxed) || passUs - lastPassUs_ >= kSpinPassUs;
        std::vector<AutoResetEvent> signals = state_.TakeSignals();
        bool delivered = !signals.empty();
        if (timers && delivered) {
            // Frames that arrived go to their readers before the timers run (after a sleep, or
            // once a millisecond while busy), rather than waiting for them.
            deliveredSinceSend_ = true;
            lock.unlock();
            for (const AutoResetEvent& event : signals) event.Set(readerLook_);
            changed_.notify_all();
            LockSoon(lock);
            if (stop_) break;
            signals.clear();
        }
        if (timers) {
            DropClosedPorts();
            KeepResendsShort(mesh_);
            KeepResendsShort(listener_);
            const std::uint64_t now = NowMs();
            ScanAddresses(mesh_, now);
            ScanAddresses(listener_, now);
            state_.OnTick(now);
            relayAllocation_->Tend(state_, bind_, mesh_.port, now);
            if (now >= nextRtt_) {
                UpdateRtts();
                nextRtt_ = now + kRttReadMs;
            }
            ExecuteActions();
            ManageListener(now);
            lastPassUs_ = passUs;
            idleWaitMs_ = IdleWaitMs(now);
            onlyTransportTimers_ = OnlyTransportTimers();
            for (AutoResetEvent& event : state_.TakeSignals()) signals.push_back(std::move(event));
            delivered = delivered || !signals.empty();
        }
        FlushHosts(passUs);
        deliveredSinceSend_ = deliveredSinceSend_ || delivered;

        std::function<void()> takeOver;
        if (state_.WantsListener() != tookOver_) {
            tookOver_ = !tookOver_;
            if (tookOver_) takeOver = takeOverHook_;
        }
        work = flushPending_ || !actions_.empty() || !hostTasks_.empty();
        idleMs = idleWaitMs_;
        stopping = stop_;
        readersWatch = !readerSleepers_.empty();
        lock.unlock();
        for (const AutoResetEvent& event : signals) event.Set(readerLook_);
        changed_.notify_all();
        if (takeOver) takeOver();
    }
    if (!lock.owns_lock()) lock.lock();
    // Leaving: carry out the goodbyes, then give the peers a moment to acknowledge them.
    RunHostTasks();
    ExecuteActions();
    lock.unlock();
    Linger();
    lock.lock();
    DestroyHosts(listener_);
    DestroyHosts(mesh_);
    lock.unlock();
    changed_.notify_all();
}

void SessionEngine::EndReaderSleeps() {
    std::lock_guard lock(mutex_);
    readerSleepsEnded_ = true;
    WakeReaderSleepers();
}

void SessionEngine::WakeReaderSleepers() {
    for (SocketWaker* waker : readerSleepers_) waker->Wake();
}

bool SessionEngine::SleepForReader(SocketWaker& waker, int timeoutMs) {
    thread_local std::vector<ENetSocket> sockets;
    std::unique_lock lock(mutex_, std::defer_lock);
    LockSoon(lock);
    sockets.clear();
    for (const PortHosts* port : {&mesh_, &listener_})
        for (ENetHost* host : port->hosts) sockets.push_back(host->socket);
    if (stop_ || readerSleepsEnded_ || sockets.empty() || sockets.size() > kReaderSleepSockets ||
        !ReadersMaySleep())
        return false;
    readerSleepers_.push_back(&waker);
    lock.unlock();
    const std::uint64_t until = timeoutMs < 0 ? 0 : NowMs() + static_cast<std::uint64_t>(timeoutMs);
    bool slept = true;
    for (;;) {
        int leftMs = -1;
        if (timeoutMs >= 0) {
            const std::uint64_t now = NowMs();
            if (now >= until) break;
            leftMs = static_cast<int>(until - now);
        }
        // Ended by the event's Set, by the hosts changing or by the time-out.
        if (!waker.Wait(sockets, leftMs) || waker.Woken()) break;
        // Error reports are the network thread's to take, before the transport reads again.
        if (std::any_of(sockets.begin(), sockets.end(),
                        [&](ENetSocket socket) { return waker.HasErrorReports(socket); })) {
            slept = false;
            break;
        }
        LockSoon(lock);
        if (stop_ || readerSleepsEnded_) break;
        // What arrives while the session is quiet (pings, their acknowledgements) is taken in
        // here without waking anyone; a message sets its player's event and so ends the sleep.
        TakeInForReader(lock);
        LockSoon(lock);
        if (!ReadersMaySleep()) {
            slept = false;
            break;
        }
        lock.unlock();
    }
    if (!lock.owns_lock()) LockSoon(lock);
    readerSleepers_.erase(std::find(readerSleepers_.begin(), readerSleepers_.end(), &waker));
    // The sleeping network thread left the sockets to the readers: it watches them again.
    const bool wake = (readerSleepers_.empty() || !slept) && !stop_;
    lock.unlock();
    if (wake) Wake();
    return slept;
}

void SessionEngine::LookForReader() {
    readerLookedUs_.store(NowUs(), std::memory_order_relaxed);
    std::unique_lock lock(mutex_, std::try_to_lock);
    thread_local std::vector<ENetSocket> sockets;
    sockets.clear();
    if (lock && !stop_)
        for (const PortHosts* port : {&mesh_, &listener_})
            for (ENetHost* host : port->hosts) sockets.push_back(host->socket);
    if (!SocketsReadable(sockets)) {
        if (lock) lock.unlock();
        // Every few looks the core goes to whoever else wants it: a yield after each one costs
        // about as much as the look itself, and so doubles a datagram's wait for its reader.
        thread_local unsigned looks = 0;
        if (++looks % kLooksPerYield == 0) std::this_thread::yield();
        return;
    }
    TakeInForReader(lock);
}

void SessionEngine::TakeInForReader(std::unique_lock<std::mutex>& lock) {
    // A sleeping network thread does not look at the state again before its timer, which was
    // set for a settled session; what came in may need it sooner (a link gone, a host to follow,
    // the host role), so it is woken.
    const bool networkAwake = NowUs() < busyUntilUs_.load(std::memory_order_relaxed);
    const bool tookIn = Service(mesh_, false) + Service(listener_, true) > 0;
    if (tookIn) busyUntilUs_.store(NowUs() + kBusyPollUs, std::memory_order_relaxed);
    std::vector<AutoResetEvent> signals = state_.TakeSignals();
    FlushHosts(NowUs());
    deliveredSinceSend_ = deliveredSinceSend_ || !signals.empty();
    lock.unlock();
    for (const AutoResetEvent& event : signals) event.Set(readerLook_);
    changed_.notify_all();
    if (tookIn && !networkAwake) Wake();
}

// A link being made, and anything of the protocol under way, needs the network thread's passes
// after what arrives (the resend caps of a handshake, the protocol's ticks), which a reader's
// take-in does not run.
bool SessionEngine::ReadersMaySleep() const {
    if (!OnlyTransportTimers()) return false;
    for (const PortHosts* port : {&mesh_, &listener_})
        for (const ENetHost* host : port->hosts)
            for (std::size_t i = 0; i < host->peerCount; ++i) {
                const ENetPeerState s = host->peers[i].state;
                if (s != ENET_PEER_STATE_DISCONNECTED && s != ENET_PEER_STATE_CONNECTED) return false;
            }
    return true;
}

bool SessionEngine::OnlyTransportTimers() const {
    return !(mesh_.empty() && listener_.empty()) && state_.Settled() && closedPorts_.empty() &&
           state_.WantsListener() == !listener_.empty();
}

int SessionEngine::IdleWaitMs(std::uint64_t nowMs) const {
    if (mesh_.empty() && listener_.empty()) return kNoHostPollMs;
    if (!OnlyTransportTimers()) return kIdlePollMs;
    int wait = kSettledPollMs;
    for (const PortHosts* port : {&mesh_, &listener_})
        if (port->everyAddress)
            wait = static_cast<int>(
                std::min<std::uint64_t>(wait, port->nextScanMs > nowMs ? port->nextScanMs - nowMs : 0));
    return std::max(1, TransportTimerMs(wait));
}

// What the transport's service does when its time comes: a link with reliable commands
// unacknowledged resends (or times out) at nextTimeout; one without pings once pingInterval has
// passed since it last heard the far end; commands not sent yet (a full window) go when
// acknowledgements come, which wake the thread anyway, so they only get a short look.
int SessionEngine::TransportTimerMs(int capMs) const {
    const enet_uint32 now = enet_time_get();
    int wait = capMs;
    for (const PortHosts* port : {&mesh_, &listener_})
        for (const ENetHost* host : port->hosts)
            for (std::size_t i = 0; i < host->peerCount && wait > 0; ++i) {
                ENetPeer* peer = &host->peers[i];
                if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
                    continue;
                enet_uint32 due = 0;
                if (!enet_list_empty(&peer->outgoingCommands))
                    due = now + 1;
                else if (!enet_list_empty(&peer->sentReliableCommands))
                    due = peer->nextTimeout;
                else
                    due = peer->lastReceiveTime + peer->pingInterval;
                // The transport's clock wraps: the difference is what counts. Its clock counts whole
                // milliseconds, so a wake-up that comes within the millisecond before finds nothing
                // due and sleeps again: one more is added.
                const int left = static_cast<int>(static_cast<std::int32_t>(due - now));
                wait = std::min(wait, left <= 0 ? 0 : left + 1);
            }
    return wait;
}

void SessionEngine::RunHostTasks() {
    std::vector<std::function<void()>> tasks = std::move(hostTasks_);
    hostTasks_.clear();
    for (auto& task : tasks) task();
}

void SessionEngine::ExecuteActions() {
    for (int round = 0; round < 8 && (!actions_.empty() || !failed_.empty()); ++round) {
        std::vector<Action> actions = std::move(actions_);
        actions_.clear();
        for (Action& a : actions) {
            switch (a.kind) {
                case Action::Connect: {
                    ENetPeer* peer = nullptr;
                    if (ENetHost* host = HostFor(mesh_, a.to)) {
                        const ENetAddress address = ToEnet(a.to);
                        peer = enet_host_connect(host, &address, kChannels, 0);
                    }
                    if (!peer) {
                        failed_.push_back(a.link);
                        break;
                    }
                    peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(a.link));
                    peer->roundTripTime = kInitialRttMs;
                    peer->roundTripTimeVariance = 0;
                    enet_peer_timeout(peer, 0, config_.peerTimeoutMs, config_.peerTimeoutMs);
                    enet_peer_ping_interval(peer, config_.pingIntervalMs);
                    peers_[a.link] = peer;
                    break;
                }
                case Action::Send: {
                    auto it = peers_.find(a.link);
                    if (it == peers_.end() || it->second->state != ENET_PEER_STATE_CONNECTED) break;
                    ENetPacket* packet = enet_packet_create(a.frame.data(), a.frame.size(),
                                                            a.reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
                    if (packet && enet_peer_send(it->second, a.reliable ? 0 : 1, packet) != 0)
                        enet_packet_destroy(packet);
                    break;
                }
                case Action::Punch: {
                    // One byte: shorter than any transport header, so the far end ignores it.
                    ENetHost* host = HostFor(mesh_, a.to);
                    if (!host) break;
                    const ENetAddress address = ToEnet(a.to);
                    std::uint8_t byte = 0;
                    ENetBuffer buffer;  // its fields' order differs between systems
                    buffer.data = &byte;
                    buffer.dataLength = 1;
                    enet_socket_send(host->socket, &address, &buffer, 1);
                    break;
                }
                case Action::Close: {
                    auto it = peers_.find(a.link);
                    if (it == peers_.end()) break;
                    it->second->data = nullptr;
                    // After what is queued has arrived: a disconnect that comes with or before
                    // them makes the far end drop the frames it has not handed over yet.
                    enet_peer_disconnect_later(it->second, 0);
                    peers_.erase(it);
                    break;
                }
            }
        }
        std::vector<LinkId> failed = std::move(failed_);
        failed_.clear();
        for (LinkId link : failed) state_.OnLinkDown(link);
    }
}

int SessionEngine::Service(PortHosts& port, bool listener) {
    int n = 0;
    for (ENetHost* host : port.hosts) n += Service(host, listener);
    return n;
}

int SessionEngine::Service(ENetHost* host, bool listener) {
    if (!host) return 0;
    ENetEvent event;
    int n = 0;
    // The first call reads the socket dry and sends the acknowledgements; the events its
    // datagrams carried are then taken from the transport's queue without another look at the
    // socket (a receive that would find nothing), so that a frame reaches its reader sooner. A
    // datagram arriving meanwhile makes the next wait return at once.
    for (; n < kMaxEventsPerPass &&
           (n == 0 ? enet_host_service(host, &event, 0) : enet_host_check_events(host, &event)) > 0;
         ++n) {
        ENetPeer* peer = event.peer;
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                LinkId link = LinkOf(peer);
                if (link == 0) {
                    link = nextLink_++;
                    peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(link));
                    enet_peer_timeout(peer, 0, config_.peerTimeoutMs, config_.peerTimeoutMs);
                    enet_peer_ping_interval(peer, config_.pingIntervalMs);
                    peers_[link] = peer;
                }
                state_.OnLinkUp(link, FromEnet(peer->address), listener, NowMs());
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                const LinkId link = LinkOf(peer);
                if (link != 0) state_.OnFrame(link, event.packet->data, event.packet->dataLength, NowMs());
                enet_packet_destroy(event.packet);
                break;
            }
            case ENET_EVENT_TYPE_DISCONNECT: {
                const LinkId link = LinkOf(peer);
                peer->data = nullptr;
                if (link != 0) {
                    peers_.erase(link);
                    state_.OnLinkDown(link);
                }
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
        }
        ExecuteActions();
    }
    return n;
}

// A link once made starts from the initial round trip (its handshake ran on the transport's
// default timing), and every packet waiting for its acknowledgement is resent within
// kMaxResendGapMs, or the link's resend time if that is longer. A handshake someone else began
// (acknowledging a connect) gets few, doubling resends and a short time-out: its source address
// may be forged, and the answers would go to whoever it names.
namespace {

// Every packet of the link waiting for its acknowledgement is resent at the latest `limit` ms
// after it was sent; with `firstWaitOnly`, only packets not yet resent (the transport doubles the
// later waits from the first).
void CapResendWaits(ENetPeer* peer, enet_uint32 limit, bool firstWaitOnly) {
    for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands);
         it != enet_list_end(&peer->sentReliableCommands); it = enet_list_next(it)) {
        auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
        if ((firstWaitOnly && command->sendAttempts != 1) || command->roundTripTimeout <= limit) continue;
        command->roundTripTimeout = limit;
        const enet_uint32 due = command->sentTime + limit;
        if (static_cast<std::int32_t>(due - peer->nextTimeout) < 0) peer->nextTimeout = due;
    }
}

}  // namespace

void SessionEngine::KeepResendsShort(const PortHosts& port) {
    for (ENetHost* host : port.hosts)
        for (std::size_t i = 0; i < host->peerCount; ++i) {
            ENetPeer* peer = &host->peers[i];
            if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
                continue;
            if (peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
                if (peer->timeoutMaximum != kHalfMadeTimeoutMs)
                    enet_peer_timeout(peer, 0, kHalfMadeTimeoutMs, kHalfMadeTimeoutMs);
                CapResendWaits(peer, kHalfMadeFirstResendMs, true);
                continue;
            }
            if (peer->roundTripTime == ENET_PEER_DEFAULT_ROUND_TRIP_TIME && peer->roundTripTimeVariance == 0)
                peer->roundTripTime = kInitialRttMs;
            CapResendWaits(peer,
                           std::max(kMaxResendGapMs, peer->roundTripTime + 4 * peer->roundTripTimeVariance),
                           false);
        }
}

void SessionEngine::TakePortAnswers(const PortHosts& port) {
    for (ENetHost* host : port.hosts) {
        const ENetSocket socket = host->socket;
        if (!waker_->HasErrorReports(socket)) continue;
        sockaddr_in to{};
        bool portClosed = false;
        std::vector<std::uint8_t> quoted;
        while (NextErrorReport(socket, &to, &portClosed, &quoted))
            if (portClosed) NoteClosedPort(host, to, quoted);
    }
}

// Only established links count: a link still being made may be knocking at a router that has
// not opened its way in yet. Only a report that quotes a datagram of ours still unanswered on
// the link counts: anyone can send one, but only the far machine has seen that datagram.
void SessionEngine::NoteClosedPort(ENetHost* host, const sockaddr_in& to,
                                   const std::vector<std::uint8_t>& quoted) {
    for (std::size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        const LinkId link = LinkOf(peer);
        if (link == 0 || peer->state != ENET_PEER_STATE_CONNECTED ||
            peer->address.host != to.sin_addr.s_addr || peer->address.port != ntohs(to.sin_port) ||
            closedPorts_.contains(link) || !QuotesUnacknowledgedSend(*peer, quoted.data(), quoted.size()))
            continue;
        const std::uint64_t grace = std::max<std::uint64_t>(kClosedPortGraceMs, 2ull * peer->roundTripTime);
        closedPorts_[link] = ClosedPort{peer->lastReceiveTime, NowMs() + grace};
    }
}

void SessionEngine::DropClosedPorts() {
    const std::uint64_t now = NowMs();
    for (auto it = closedPorts_.begin(); it != closedPorts_.end();) {
        auto peer = peers_.find(it->first);
        if (peer == peers_.end() || peer->second->lastReceiveTime != it->second.heardAt) {
            it = closedPorts_.erase(it);
            continue;
        }
        if (now < it->second.dropAtMs) {
            ++it;
            continue;
        }
        const LinkId link = it->first;
        it = closedPorts_.erase(it);
        peer->second->data = nullptr;
        enet_peer_reset(peer->second);
        peers_.erase(peer);
        state_.OnLinkDown(link);
        ExecuteActions();
    }
}

void SessionEngine::ManageListener(std::uint64_t nowMs) {
    if (state_.WantsListener()) {
        if (!listener_.empty() || nowMs < nextListenerTry_) return;
        // The old holder of the port may still have it; try again until it lets go.
        nextListenerTry_ = nowMs + kListenerRetryMs;
        OpenPort(listener_, Endpoint{bind_.ip, config_.port});
    } else if (!listener_.empty()) {
        DestroyHosts(listener_);
    }
}

void SessionEngine::UpdateRtts() {
    const std::uint64_t now = NowMs();
    const enet_uint32 transportNow = enet_time_get();
    for (const auto& [link, peer] : peers_) {
        if (peer->state != ENET_PEER_STATE_CONNECTED) continue;
        state_.OnLinkRtt(link, peer->roundTripTime);
        const std::uint64_t ago = transportNow - peer->lastReceiveTime;  // the transport's clock wraps
        state_.OnLinkHeard(link, now > ago ? now - ago : 1);
    }
}

bool SessionEngine::OpenPort(PortHosts& port, const Endpoint& bind) {
    DestroyHosts(port);
    std::vector<std::uint32_t> addresses;
    if (bind.ip == 0) addresses = LocalAddresses();
    // With a bind address (or no address found), one socket; without, all share one port number.
    const bool everyAddress = !addresses.empty();
    if (!everyAddress) addresses.push_back(bind.ip);
    // Any free port for the first address may be taken at another; then another try.
    const int tries = bind.port == 0 && addresses.size() > 1 ? kPortTries : 1;
    for (int attempt = 0; attempt < tries && port.empty(); ++attempt) {
        std::uint16_t number = bind.port;
        for (std::uint32_t ip : addresses) {
            const ENetAddress address = ToEnet(Endpoint{ip, number});
            ENetHost* host = CreateHost(address);
            if (!host) {
                DestroyHosts(port);
                break;
            }
            port.hosts.push_back(host);
            number = host->address.port;
        }
    }
    if (port.empty()) return false;
    WakeReaderSleepers();
    port.everyAddress = everyAddress;
    port.port = port.hosts.front()->address.port;
    port.nextScanMs = NowMs() + kAddressScanMs;
    return true;
}

void SessionEngine::ScanAddresses(PortHosts& port, std::uint64_t nowMs) {
    if (!port.everyAddress || nowMs < port.nextScanMs) return;
    port.nextScanMs = nowMs + kAddressScanMs;
    for (std::uint32_t ip : LocalAddresses()) {
        const bool bound = std::any_of(port.hosts.begin(), port.hosts.end(),
                                       [ip](const ENetHost* h) { return ntohl(h->address.host) == ip; });
        if (bound) continue;
        const ENetAddress address = ToEnet(Endpoint{ip, port.port});
        if (ENetHost* host = CreateHost(address)) {
            port.hosts.push_back(host);
            WakeReaderSleepers();
        }
    }
}

ENetHost* SessionEngine::HostFor(const PortHosts& port, const Endpoint& to) const {
    if (port.hosts.size() <= 1) return port.empty() ? nullptr : port.hosts.front();
    // A connected datagram socket learns the source address of the route; nothing is sent.
    std::uint32_t source = 0;
    const ENetSocket probe = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (probe != ENET_SOCKET_NULL) {
        const ENetAddress remote = ToEnet(to);
        ENetAddress local{};
        if (enet_socket_connect(probe, &remote) == 0 && enet_socket_get_address(probe, &local) == 0)
            source = ntohl(local.host);
        enet_socket_destroy(probe);
    }
    for (ENetHost* host : port.hosts)
        if (ntohl(host->address.host) == source) return host;
    return port.hosts.front();
}

void SessionEngine::DestroyHosts(PortHosts& port) {
    for (ENetHost*& host : port.hosts) DestroyHost(host);
    port = PortHosts{};
}

void SessionEngine::DestroyHost(ENetHost*& host) {
    if (!host) return;
    // A reader sleeping on its socket would go on sleeping on a closed one.
    WakeReaderSleepers();
    for (std::size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        const LinkId link = LinkOf(peer);
        if (link == 0) continue;
        peer->data = nullptr;
        peers_.erase(link);
        state_.OnLinkDown(link);
    }
    // Peers still connected get a last disconnect notice. Not those whose last frames are still
    // unacknowledged (waiting to disconnect): the notice would make the far end drop the frames,
    // while without it the far end hands them over and then misses us.
    for (std::size_t i = 0; i < host->peerCount; ++i)
        if (host->peers[i].state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(&host->peers[i], 0);
    enet_host_destroy(host);
    host = nullptr;
}

void SessionEngine::Linger() {
    const std::uint64_t until = NowMs() + kLingerMs;
    std::vector<ENetHost*> hosts = mesh_.hosts;
    hosts.insert(hosts.end(), listener_.hosts.begin(), listener_.hosts.end());
    for (ENetHost* host : hosts) enet_host_flush(host);
    while (NowMs() < until) {
        bool busy = false;
        for (ENetHost* host : hosts) {
            ENetEvent event;
            while (enet_host_service(host, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            for (std::size_t i = 0; i < host->peerCount; ++i) {
                const ENetPeerState s = host->peers[i].state;
                if (s != ENET_PEER_STATE_DISCONNECTED && s != ENET_PEER_STATE_ZOMBIE) busy = true;
            }
        }
        if (!busy) break;
        std::this_thread::sleep_for(std::chrono::microseconds(kLingerStepUs));
    }
}

}  // namespace dplay
