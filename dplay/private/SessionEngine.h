// One session object's transport: a network thread that owns the ENet hosts (the mesh host and,
// on a host that took the role over, a listener on the well-known port) and feeds the protocol
// state. The state and the hosts' traffic sit behind one mutex; API threads call it under that
// mutex, send from their own thread, and a reader waiting on its player's event takes arrived
// datagrams in under it; the network thread makes and ends the hosts, runs the timers and takes
// in what no reader does. Free of Qt so that it runs under ThreadSanitizer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "SessionConfig.h"
#include "SessionState.h"

struct _ENetHost;
struct _ENetPeer;
struct sockaddr_in;

namespace dplay {

class RelayAllocation;
class SocketWaker;

std::uint64_t NowMs();
// Takes the lock, trying for a moment before it sleeps.
void LockSoon(std::unique_lock<std::mutex>& lock);
// "a.b.c.d" or a host name, optionally ":port"; false when it does not resolve.
bool ResolveEndpoint(const std::string& text, std::uint16_t defaultPort, Endpoint* out);

class SessionEngine : private LinkActions {
public:
    explicit SessionEngine(SessionConfig config);
    ~SessionEngine() override;
    SessionEngine(const SessionEngine&) = delete;
    SessionEngine& operator=(const SessionEngine&) = delete;

    const SessionConfig& config() const { return config_; }

    // Runs f on the state under the lock, then sets the events it queued and wakes the thread.
    template <typename F>
    auto WithState(F&& f) {
        std::unique_lock lock(mutex_, std::defer_lock);
        LockSoon(lock);
        if constexpr (std::is_void_v<decltype(f(state_))>) {
            f(state_);
            Finish(lock);
        } else {
            auto result = f(state_);
            Finish(lock);
            return result;
        }
    }

    // Waits until done(state) or the deadline; true when done.
    bool WaitFor(const std::function<bool(SessionState&)>& done, std::uint64_t deadlineMs);

    // Makes sure a mesh host exists: on bind:port for a session host, else on bind:any.
    // Replaces an earlier one when it is not of that kind. False when it cannot bind.
    bool EnsureMeshHost(const Endpoint& bind, bool wellKnown);
    std::uint16_t MeshPort();

    // Closes the session and lets the peers know, waiting a little for them to take note.
    void Shutdown();

    // Called on the network thread, outside the lock, when this object takes the host role over
    // after a migration.
    void SetTakeOverHook(std::function<void()> hook);

private:
    LinkId Connect(const Endpoint& to) override;
    void Send(LinkId link, bool reliable, std::vector<std::uint8_t> frame) override;
    void Close(LinkId link) override;
    void Punch(const Endpoint& to) override;

    // The sockets of one port: one transport host, or, without a bind address, one per local
    // address, all on one port number. A socket bound to all addresses answers from the address
    // the kernel picks for the way back, which a peer that asked at another address drops; the
    // transport sends from its own socket with no say in the source, so each address gets its
    // own.
    struct PortHosts {
        std::vector<_ENetHost*> hosts;
        bool everyAddress = false;
        std::uint16_t port = 0;
        std::uint64_t nextScanMs = 0;
        bool empty() const { return hosts.empty(); }
    };

    class ReaderLook;

    void Finish(std::unique_lock<std::mutex>& lock);
    // A look at the sockets from a thread waiting on a player's event (ReaderLook): when the lock
    // is free and a datagram has arrived, takes it in as the network thread's pass would, so that
    // its frames reach their readers without the network thread in between.
    void LookForReader();
    // A reader's sleep on the sockets and its event's waker (ReaderLook), taking in what arrives
    // meanwhile; false when it cannot sleep there (no sockets, too many, error reports waiting,
    // the engine going).
    bool SleepForReader(SocketWaker& waker, int timeoutMs);
    // Under the lock, which it gives up: takes in what has arrived and sets the events it queued.
    void TakeInForReader(std::unique_lock<std::mutex>& lock);
    // No reader sleeps on the sockets from now on; those that do are woken. For the engine's end.
    void EndReaderSleeps();
    // Under the lock, when the hosts change or the engine stops.
    void WakeReaderSleepers();
    void Wake();
    void FlushHosts(std::uint64_t nowUs);
    void Run();
    // How long the network thread may sleep after a pass with nothing arriving: until the
    // transport's next timer when the protocol state is settled, else its tick.
    int IdleWaitMs(std::uint64_t nowMs) const;
    // Whether only the transport's timers are left to run: hosts exist and the protocol state is
    // settled.
    bool OnlyTransportTimers() const;
    // Whether a reader may sleep on the sockets, taking in what arrives without the network
    // thread's passes: only the transport's timers are left and every link is made.
    bool ReadersMaySleep() const;
    // Milliseconds until the earliest resend, time-out or keep-alive ping of any link, at most capMs.
    int TransportTimerMs(int capMs) const;
    void RunHostTasks();
    void ExecuteActions();
    // The number of transport events taken.
    int Service(PortHosts& port, bool listener);
    int Service(_ENetHost* host, bool listener);
    void KeepResendsShort(const PortHosts& port);
    // Takes the error reports of the sockets the last poll found with some; a closed port at a
    // linked peer's address marks the link when the report quotes a datagram sent on it.
    void TakePortAnswers(const PortHosts& port);
    void NoteClosedPort(_ENetHost* host, const sockaddr_in& to, const std::vector<std::uint8_t>& quoted);
    // Drops marked links that stayed silent.
    void DropClosedPorts();
    void ManageListener(std::uint64_t nowMs);
    void UpdateRtts();
    // Binds bind (port 0: any), or with bind.ip 0 each local address on one port number; false,
    // with nothing bound, when that cannot be done.
    bool OpenPort(PortHosts& port, const Endpoint& bind);
    // Binds addresses that have appeared since (a new network, a second address).
    void ScanAddresses(PortHosts& port, std::uint64_t nowMs);
    // The socket whose address the kernel would send from towards to.
    _ENetHost* HostFor(const PortHosts& port, const Endpoint& to) const;
    void DestroyHosts(PortHosts& port);
    void DestroyHost(_ENetHost*& host);
    void Linger();

    struct Action {
        enum Kind { Connect, Send, Close, Punch } kind;
        LinkId link;
        Endpoint to;
        bool reliable;
        std::vector<std::uint8_t> frame;
    };

    SessionConfig config_;
    Endpoint bind_;
    std::mutex mutex_;
    std::condition_variable changed_;
    SessionState state_;
    std::vector<Action> actions_;
    std::vector<std::function<void()>> hostTasks_;
    LinkId nextLink_ = 1;
    bool stop_ = false;
    // Until when the network thread polls without sleeping; written under the lock, read by the
    // spinning thread without it.
    std::atomic<std::uint64_t> busyUntilUs_{0};
    std::uint64_t lastFlushUs_ = 0;
    // A call's frames queued on the transport but left to the network thread to send.
    bool flushPending_ = false;
    // Messages were handed to readers since a call last sent: its answer is sent at once, also
    // when the network thread has flushed meanwhile (an acknowledgement, its timers).
    bool deliveredSinceSend_ = false;
    // The network thread's sleep after its last pass.
    int idleWaitMs_ = 0;
    std::function<void()> takeOverHook_;
    bool tookOver_ = false;

    // The hosts and their links: under the lock (callers' sends, readers' looks), but made,
    // replaced and ended only by the network thread, which also waits on their sockets without it.
    PortHosts mesh_;
    bool meshWellKnown_ = false;
    PortHosts listener_;
    std::map<LinkId, _ENetPeer*> peers_;
    std::vector<LinkId> failed_;

    // Network thread only.
    std::uint64_t nextListenerTry_ = 0;
    std::uint64_t nextRtt_ = 0;
    struct ClosedPort {
        std::uint32_t heardAt;  // the transport's last receive time when the answer came
        std::uint64_t dropAtMs;
    };
    std::map<LinkId, ClosedPort> closedPorts_;
    std::uint64_t lastPassUs_ = 0;      // the last pass that ran the timers
    bool onlyTransportTimers_ = false;  // as of the last pass that ran the timers
    std::unique_ptr<SocketWaker> waker_;
    std::unique_ptr<RelayAllocation> relayAllocation_;
    // Lent to the events set for readers; detached before the engine goes.
    std::shared_ptr<ReaderLook> readerLook_;
    // When a reader last looked at the sockets: while readers look, the busy network thread
    // leaves arriving datagrams to them.
    std::atomic<std::uint64_t> readerLookedUs_{0};
    // The wakers of readers asleep on the sockets (under the lock): while there are any, the
    // sleeping network thread leaves the sockets to them.
    std::vector<SocketWaker*> readerSleepers_;
    bool readerSleepsEnded_ = false;

    std::thread thread_;
};

}  // namespace dplay
