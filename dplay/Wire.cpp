#include "Wire.h"

#include <limits>

namespace dplay::wire {
namespace {

constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr std::size_t kMaxListEntries = 1024;

class Writer {
public:
    explicit Writer(Type type) { bytes_ = {kMagic, kVersion, static_cast<std::uint8_t>(type), 0}; }
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Guid(const GUID& g) {
        U32(g.Data1);
        U16(g.Data2);
        U16(g.Data3);
        for (std::uint8_t b : g.Data4) U8(b);
    }
    void Text(const std::optional<std::string>& text) {
        if (!text) return U16(kAbsent);
        const std::size_t n = std::min(text->size(), kMaxNameLength);
        U16(static_cast<std::uint16_t>(n));
        bytes_.insert(bytes_.end(), text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n));
    }
    void Session(const SessionInfo& s) {
        U32(s.flags);
        Guid(s.instance);
        Guid(s.application);
        U32(s.maxPlayers);
        U32(s.currentPlayers);
        for (std::uint32_t u : s.user) U32(u);
        Text(s.name);
        Text(s.password);
    }
    void Players(const std::vector<PlayerInfo>& players) {
        U16(static_cast<std::uint16_t>(std::min(players.size(), kMaxHelloPlayers)));
        for (std::size_t i = 0; i < players.size() && i < kMaxHelloPlayers; ++i) {
            U32(players[i].id);
            U32(players[i].flags);
            Text(players[i].shortName);
            Text(players[i].longName);
        }
    }
    void Raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && pos_ == size_; }
    std::size_t Remaining() const { return ok_ ? size_ - pos_ : 0; }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Unsigned(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
    std::uint64_t U64() { return Unsigned(8); }
    GUID Guid() {
        GUID g{};
        g.Data1 = U32();
        g.Data2 = U16();
        g.Data3 = U16();
        for (std::uint8_t& b : g.Data4) b = U8();
        return g;
    }
    std::optional<std::string> Text() {
        const std::uint16_t n = U16();
        if (!ok_ || n == kAbsent) return std::nullopt;
        if (n > kMaxNameLength || !Need(n)) return std::nullopt;
        std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return text;
    }
    SessionInfo Session() {
        SessionInfo s;
        s.flags = U32();
        s.instance = Guid();
        s.application = Guid();
        s.maxPlayers = U32();
        s.currentPlayers = U32();
        for (std::uint32_t& u : s.user) u = U32();
        s.name = Text();
        s.password = Text();
        return s;
    }
    std::vector<PlayerInfo> Players() {
        std::vector<PlayerInfo> players;
        const std::uint16_t n = U16();
        if (n > kMaxListEntries) ok_ = false;
        for (std::uint16_t i = 0; ok_ && i < n; ++i) {
            PlayerInfo p;
            p.id = U32();
            p.flags = U32();
            p.shortName = Text();
            p.longName = Text();
            players.push_back(std::move(p));
        }
        return players;
    }
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> rest(data_ + pos_, data_ + size_);
        pos_ = size_;
        return rest;
    }

private:
    bool Need(std::size_t n) {
        if (!ok_ || size_ - pos_ < n) ok_ = false;
        return ok_;
    }
    std::uint64_t Unsigned(int bytes) {
        if (!Need(static_cast<std::size_t>(bytes))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += static_cast<std::size_t>(bytes);
        return v;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

bool ReadFlag(Reader& r, bool* flag) {
    const std::uint8_t value = r.U8();
    *flag = value == 1;
    return r.ok() && value <= 1;
}

Frame Make(Type type) {
    Frame f;
    f.type = type;
    return f;
}

// A relay frame: the member at the other end, how it travels, the frame it carries.
Frame Carrying(Type type, std::uint32_t member, bool reliable, std::vector<std::uint8_t> frame) {
    Frame f = Make(type);
    f.id = member;
    f.flag = reliable;
    f.payload = std::move(frame);
    return f;
}

}  // namespace

Frame EnumRequest(const GUID& application) {
    Frame f = Make(Type::EnumRequest);
    f.guid = application;
    return f;
}

Frame EnumReply(const std::optional<SessionInfo>& session) {
    Frame f = Make(Type::EnumReply);
    if (session) f.sessions.push_back(*session);
    return f;
}

Frame JoinRequest(const GUID& instance, const std::optional<std::string>& password) {
    Frame f = Make(Type::JoinRequest);
    f.guid = instance;
    f.text = password;
    return f;
}

Frame JoinAccept(std::uint32_t member, std::uint64_t token, std::uint32_t host, bool hostLink,
                 std::uint16_t meshPort, const SessionInfo& session, std::vector<MemberInfo> members) {
    Frame f = Make(Type::JoinAccept);
    f.id = member;
    f.token = token;
    f.value = host;
    f.flag = hostLink;
    f.port = meshPort;
    f.sessions.push_back(session);
    f.members = std::move(members);
    return f;
}

Frame JoinRefuse(HRESULT result) {
    Frame f = Make(Type::JoinRefuse);
    f.id = static_cast<std::uint32_t>(result);
    return f;
}

Frame MemberAdded(std::uint32_t member, std::uint64_t token, std::uint32_t ip, std::uint16_t port) {
    Frame f = Make(Type::MemberAdded);
    f.id = member;
    f.token = token;
    f.ip = ip;
    f.port = port;
    return f;
}

Frame Hello(std::uint32_t member, std::uint64_t token, const GUID& instance, bool endsRelay,
            std::vector<PlayerInfo> players) {
    Frame f = Make(Type::Hello);
    f.id = member;
    f.token = token;
    f.guid = instance;
    f.flag = endsRelay;
    f.players = std::move(players);
    return f;
}

Frame HelloAccept(std::uint32_t member, bool endsRelay, std::vector<PlayerInfo> players) {
    Frame f = Make(Type::HelloAccept);
    f.id = member;
    f.flag = endsRelay;
    f.players = std::move(players);
    return f;
}

Frame IdRequest(std::uint32_t request) {
    Frame f = Make(Type::IdRequest);
    f.id = request;
    return f;
}

Frame IdGrant(std::uint32_t request, std::uint32_t id) {
    Frame f = Make(Type::IdGrant);
    f.id = request;
    f.value = id;
    return f;
}

Frame PlayerAdded(const PlayerInfo& player) {
    Frame f = Make(Type::PlayerAdded);
    f.id = player.id;
    f.players.push_back(player);
    return f;
}

Frame PlayerRemoved(std::uint32_t player) {
    Frame f = Make(Type::PlayerRemoved);
    f.id = player;
    return f;
}

Frame HostChanged(std::uint32_t host) {
    Frame f = Make(Type::HostChanged);
    f.id = host;
    return f;
}

Frame MemberRemoved(std::uint32_t member) {
    Frame f = Make(Type::MemberRemoved);
    f.id = member;
    return f;
}

Frame Relay(std::uint32_t to, bool reliable, std::vector<std::uint8_t> frame) {
    return Carrying(Type::Relay, to, reliable, std::move(frame));
}

Frame Relayed(std::uint32_t from, bool reliable, std::vector<std::uint8_t> frame) {
    return Carrying(Type::Relayed, from, reliable, std::move(frame));
}

Frame RelayEnd() { return Make(Type::RelayEnd); }

Frame HostQuery(std::uint32_t host) {
    Frame f = Make(Type::HostQuery);
    f.id = host;
    return f;
}

Frame HostHeard(std::uint32_t host, bool heard) {
    Frame f = Make(Type::HostHeard);
    f.id = host;
    f.flag = heard;
    return f;
}

Frame RelayAddress(std::uint32_t member, std::uint32_t ip, std::uint16_t port) {
    Frame f = Make(Type::RelayAddress);
    f.id = member;
    f.ip = ip;
    f.port = port;
    return f;
}

std::vector<std::uint8_t> Encode(const Frame& f) {
    if (f.type == Type::Data) return EncodeData(f.from, f.to, f.payload.data(), f.payload.size());
    Writer w(f.type);
    switch (f.type) {
        case Type::EnumRequest:
            w.Guid(f.guid);
            break;
        case Type::JoinRequest:
            w.Guid(f.guid);
            w.Text(f.text);
            break;
        case Type::EnumReply:
            w.U8(f.sessions.empty() ? 0 : 1);
            if (!f.sessions.empty()) w.Session(f.sessions.front());
            break;
        case Type::JoinAccept:
            w.U32(f.id);
            w.U64(f.token);
            w.U32(f.value);
            w.U8(f.flag ? 1 : 0);
            w.U16(f.port);
            w.Session(f.sessions.empty() ? SessionInfo{} : f.sessions.front());
            w.U16(static_cast<std::uint16_t>(std::min(f.members.size(), kMaxListEntries)));
            for (std::size_t i = 0; i < f.members.size() && i < kMaxListEntries; ++i) {
                w.U32(f.members[i].id);
                w.U32(f.members[i].ip);
                w.U16(f.members[i].port);
            }
            break;
        case Type::JoinRefuse:
        case Type::IdRequest:
        case Type::PlayerRemoved:
        case Type::HostChanged:
        case Type::MemberRemoved:
            w.U32(f.id);
            break;
        case Type::Relay:
        case Type::Relayed:
            w.U32(f.id);
            w.U8(f.flag ? 1 : 0);
            w.Raw(f.payload.data(), f.payload.size());
            break;
        case Type::RelayEnd:
            break;
        case Type::HostQuery:
            w.U32(f.id);
            break;
        case Type::HostHeard:
            w.U32(f.id);
            w.U8(f.flag ? 1 : 0);
            break;
        case Type::RelayAddress:
            w.U32(f.id);
            w.U32(f.ip);
            w.U16(f.port);
            break;
        case Type::MemberAdded:
            w.U32(f.id);
            w.U64(f.token);
            w.U32(f.ip);
            w.U16(f.port);
            break;
        case Type::Hello:
            w.U32(f.id);
            w.U64(f.token);
            w.Guid(f.guid);
            w.U8(f.flag ? 1 : 0);
            w.Players(f.players);
            break;
        case Type::HelloAccept:
            w.U32(f.id);
            w.U8(f.flag ? 1 : 0);
            w.Players(f.players);
            break;
        case Type::PlayerAdded:
            w.U32(f.id);
            w.Players(f.players);
            break;
        case Type::IdGrant:
            w.U32(f.id);
            w.U32(f.value);
            break;
        case Type::Data:
            break;
    }
    return w.Take();
}

std::vector<std::uint8_t> EncodeData(std::uint32_t from, std::uint32_t to, const void* payload,
                                     std::size_t size) {
    Writer w(Type::Data);
    w.U32(from);
    w.U32(to);
    w.Raw(payload, size);
    return w.Take();
}

std::optional<Frame> Decode(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kHeaderSize) return std::nullopt;
    if (data[0] != kMagic || data[1] != kVersion || data[3] != 0) return std::nullopt;
    const std::uint8_t type = data[2];
    const bool firstSet =
        type >= static_cast<std::uint8_t>(Type::EnumRequest) && type <= static_cast<std::uint8_t>(Type::Data);
    const bool relaySet = type >= static_cast<std::uint8_t>(Type::MemberRemoved) &&
                          type <= static_cast<std::uint8_t>(Type::HostHeard);
    if (!firstSet && !relaySet && type != static_cast<std::uint8_t>(Type::RelayAddress)) return std::nullopt;
    Frame f;
    f.type = static_cast<Type>(type);
    Reader r(data + kHeaderSize, size - kHeaderSize);
    switch (f.type) {
        case Type::EnumRequest:
            f.guid = r.Guid();
            break;
        case Type::JoinRequest:
            f.guid = r.Guid();
            f.text = r.Text();
            break;
        case Type::EnumReply: {
            const std::uint8_t count = r.U8();
            if (count > 1) return std::nullopt;
            if (count == 1) f.sessions.push_back(r.Session());
            break;
        }
        case Type::JoinAccept: {
            f.id = r.U32();
            f.token = r.U64();
            f.value = r.U32();
            if (!ReadFlag(r, &f.flag)) return std::nullopt;
            f.port = r.U16();
            f.sessions.push_back(r.Session());
            const std::uint16_t n = r.U16();
            if (n > kMaxListEntries) return std::nullopt;
            for (std::uint16_t i = 0; r.ok() && i < n; ++i) {
                MemberInfo m;
                m.id = r.U32();
                m.ip = r.U32();
                m.port = r.U16();
                f.members.push_back(m);
            }
            break;
        }
        case Type::JoinRefuse:
        case Type::IdRequest:
        case Type::PlayerRemoved:
        case Type::HostChanged:
        case Type::MemberRemoved:
            f.id = r.U32();
            break;
        case Type::Relay:
        case Type::Relayed: {
            f.id = r.U32();
            if (!ReadFlag(r, &f.flag)) return std::nullopt;
            f.payload = r.Rest();
            break;
        }
        case Type::RelayEnd:
            break;
        case Type::HostQuery:
            f.id = r.U32();
            break;
        case Type::HostHeard:
            f.id = r.U32();
            if (!ReadFlag(r, &f.flag)) return std::nullopt;
            break;
        case Type::RelayAddress:
            f.id = r.U32();
            f.ip = r.U32();
            f.port = r.U16();
            break;
        case Type::MemberAdded:
            f.id = r.U32();
            f.token = r.U64();
            f.ip = r.U32();
            f.port = r.U16();
            break;
        case Type::Hello:
            f.id = r.U32();
            f.token = r.U64();
            f.guid = r.Guid();
            if (!ReadFlag(r, &f.flag)) return std::nullopt;
            f.players = r.Players();
            break;
        case Type::HelloAccept:
            f.id = r.U32();
            if (!ReadFlag(r, &f.flag)) return std::nullopt;
            f.players = r.Players();
            break;
        case Type::PlayerAdded:
            f.id = r.U32();
            f.players = r.Players();
            if (f.players.size() != 1) return std::nullopt;
            break;
        case Type::IdGrant:
            f.id = r.U32();
            f.value = r.U32();
            break;
        case Type::Data:
            f.from = r.U32();
            f.to = r.U32();
            if (!r.ok()) return std::nullopt;
            f.payload = r.Rest();
            break;
    }
    if (!r.AtEnd()) return std::nullopt;
    return f;
}

}  // namespace dplay::wire
