// What the parts of one session's protocol state share: the transport's links, the session's
// description, who we are and who the host is, the players and the session log. Each part (the
// join, the host role, the mesh, the relay server's paths) keeps its own operation's state to
// itself and reaches the others through the context's pointers to them; SessionState owns the
// context and the parts, and sets the pointers once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SessionConfig.h"
#include "SessionPlayers.h"
#include "Wire.h"

namespace dplay {

using LinkId = std::uint32_t;

// std::visit with one lambda per frame type.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

struct Endpoint {
    std::uint32_t ip = 0;  // host byte order
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

class LinkActions {
public:
    virtual ~LinkActions() = default;
    // A new outgoing link; its OnLinkUp or OnLinkDown follows later.
    virtual LinkId Connect(const Endpoint& to) = 0;
    virtual void Send(LinkId link, bool reliable, std::vector<std::uint8_t> frame) = 0;
    virtual void Close(LinkId link) = 0;
    // A datagram from the session socket that opens this side's router for the address.
    virtual void Punch(const Endpoint& to) = 0;
};

enum class SessionPhase { Idle, Joining, Open, Lost };
// Why an open session was lost (SessionPhase::Lost).
enum class SessionLostCause { None, Other, NoPathToHost };

// What a link is for, as far as we know.
enum class LinkRole { Unknown, Enum, JoinControl, MeshOut, Member };

struct Link {
    Endpoint remote;
    bool up = false;
    bool onListener = false;
    std::uint64_t since = 0;
    LinkRole role = LinkRole::Unknown;
    std::uint32_t memberId = 0;  // MeshOut: the member expected; Member: the member
    std::uint32_t rttMs = 0;
    bool hasRtt = false;
    bool joinAnswered = false;  // one join request per link
    std::uint64_t heardAtMs = 0;
};

class SessionJoin;
class SessionHost;
class SessionMesh;
class SessionTurn;

struct SessionContext {
    SessionContext(LinkActions& actions, SessionConfig config);

    bool IsHost() const { return phase == SessionPhase::Open && hostId == selfId; }
    bool InSession() const { return phase == SessionPhase::Open || phase == SessionPhase::Joining; }

    LinkId Dial(const Endpoint& at, LinkRole role, std::uint32_t member = 0);
    void SendTo(LinkId link, const wire::Frame& f, bool reliable = true);
    void CloseLink(LinkId link);
    void CloseAllLinks();
    // Back to no session: every part forgets its session's state, every link but the
    // enumeration's closes.
    void Reset();

    // The session log (SessionConfig::log): nothing is built while there is no sink.
    void Log(const std::string& line) const;
    std::string Describe(LinkId link, const Link& l) const;
    void LogFrame(LinkId link, const Link& l, const wire::Frame& f, const char* what,
                  const char* reason) const;
    void LogUndecodable(LinkId link, const Link& l, const std::uint8_t* data, std::size_t size) const;
    void LogLink(LinkId link, const Link& l, const char* change) const;
    void LogMember(std::uint32_t member, const char* change) const;

    LinkActions& actions;
    SessionConfig config;
    SessionPhase phase = SessionPhase::Idle;
    wire::SessionInfo session;
    std::uint32_t selfId = 0;
    std::uint64_t selfToken = 0;
    std::uint32_t hostId = 0;
    std::uint16_t meshPort = 0;
    bool meshIsWellKnown = false;
    std::uint64_t lastNowMs = 0;  // the latest time the transport gave us
    std::map<LinkId, Link> links;
    SessionPlayers players;

    // The parts, set by SessionState; and its frame dispatch, for frames taken in late (held
    // for a relay's last frame).
    SessionJoin* join = nullptr;
    SessionHost* host = nullptr;
    SessionMesh* mesh = nullptr;
    SessionTurn* turn = nullptr;
    std::function<void(LinkId, Link&, const wire::Frame&, std::uint64_t)> handle;
};

}  // namespace dplay
