#include "SessionContext.h"

#include "SessionHost.h"
#include "SessionJoin.h"
#include "SessionMesh.h"
#include "SessionTurn.h"

namespace dplay {
namespace {

std::string AddressText(const Endpoint& at) {
    return std::to_string(at.ip >> 24) + "." + std::to_string((at.ip >> 16) & 0xFF) + "." +
           std::to_string((at.ip >> 8) & 0xFF) + "." + std::to_string(at.ip & 0xFF) + ":" +
           std::to_string(at.port);
}

}  // namespace

SessionContext::SessionContext(LinkActions& actions, SessionConfig config)
    : actions(actions), config(std::move(config)), players(this->config) {}

LinkId SessionContext::Dial(const Endpoint& at, LinkRole role, std::uint32_t member) {
    const LinkId link = actions.Connect(at);
    Link l;
    l.remote = at;
    l.role = role;
    l.memberId = member;
    links[link] = l;
    return link;
}

void SessionContext::SendTo(LinkId link, const wire::Frame& f, bool reliable) {
    actions.Send(link, reliable, wire::Encode(f));
}

void SessionContext::CloseLink(LinkId link) {
    join->ForgetLink(link);
    host->ForgetLink(link);
    if (links.erase(link) > 0) actions.Close(link);
}

void SessionContext::CloseAllLinks() {
    std::vector<LinkId> all;
    for (const auto& [link, l] : links) all.push_back(link);
    for (LinkId link : all) CloseLink(link);
}

void SessionContext::Reset() {
    std::vector<LinkId> all;
    for (const auto& [link, l] : links)
        if (!join->IsEnumLink(link)) all.push_back(link);
    for (LinkId link : all) CloseLink(link);
    mesh->Clear();
    players.Clear();
    host->Clear();
    join->Clear();
    turn->Clear();
    phase = SessionPhase::Idle;
    selfId = hostId = 0;
    session = wire::SessionInfo{};
}

// ---- the session log ------------------------------------------------------------------------

void SessionContext::Log(const std::string& line) const {
    if (config.log) config.log(line);
}

std::string SessionContext::Describe(LinkId link, const Link& l) const {
    std::string who;
    switch (l.role) {
        case LinkRole::Unknown:
            who = "a new link";
            break;
        case LinkRole::Enum:
            who = "the enumeration link";
            break;
        case LinkRole::JoinControl:
            who = "the join link";
            break;
        case LinkRole::MeshOut:
            who = "the link dialled to member " + std::to_string(l.memberId);
            break;
        case LinkRole::Member:
            who = "member " + std::to_string(l.memberId) + (l.memberId == hostId ? " (the host)" : "");
            break;
    }
    // Link 0: a frame that came through the host's relay.
    return who + (link == 0 ? " (through the host's relay)" : " (link " + std::to_string(link) + ")");
}

void SessionContext::LogFrame(LinkId link, const Link& l, const wire::Frame& f, const char* what,
                              const char* reason) const {
    if (!config.log) return;
    Log(std::string(what) + " " + std::string(wire::NameOf(f)) + " from " + Describe(link, l) + ": " +
        reason);
}

void SessionContext::LogUndecodable(LinkId link, const Link& l, const std::uint8_t* data,
                                    std::size_t size) const {
    if (!config.log) return;
    const std::string type = size > 2 ? "type " + std::to_string(data[2]) : "no type";
    Log("dropped a frame of " + std::to_string(size) + " bytes (" + type + ") from " + Describe(link, l) +
        ": it does not decode");
}

void SessionContext::LogLink(LinkId link, const Link& l, const char* change) const {
    if (!config.log) return;
    Log(std::string("link ") + change + ": " + Describe(link, l) + " at " + AddressText(l.remote));
}

void SessionContext::LogMember(std::uint32_t member, const char* change) const {
    if (config.log) Log("member " + std::to_string(member) + ": " + change);
}

}  // namespace dplay
