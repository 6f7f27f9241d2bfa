#include "Wire.h"

#include <algorithm>
#include <concepts>
#include <type_traits>
#include <utility>

namespace dplay::wire {
namespace {

constexpr std::uint16_t kAbsent = 0xFFFF;

// How many entries of a list are written: a hello's players are bounded tighter than lists are.
template <typename T>
constexpr std::size_t kMaxWritten = kMaxListEntries;
template <>
constexpr std::size_t kMaxWritten<PlayerInfo> = kMaxHelloPlayers;

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Writes each field as its type says (Wire.h); the overloads mirror Reader's one for one.
class Writer {
public:
    explicit Writer(std::uint8_t type) { bytes_ = {kMagic, kVersion, type, 0}; }

    template <Integer T>
    void Field(T v) {
        const auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    void Field(bool v) { Field(std::uint8_t{v ? std::uint8_t{1} : std::uint8_t{0}}); }
    template <typename T, std::size_t N>
    void Field(const T (&values)[N]) {
        for (const T& v : values) Field(v);
    }
    void Field(const GUID& g) {
        Field(static_cast<std::uint32_t>(g.Data1));
        Field(static_cast<std::uint16_t>(g.Data2));
        Field(static_cast<std::uint16_t>(g.Data3));
        Field(g.Data4);
    }
    void Field(const std::optional<std::string>& text) {
        if (!text) return Field(kAbsent);
        const std::size_t n = std::min(text->size(), kMaxNameLength);
        Field(static_cast<std::uint16_t>(n));
        bytes_.insert(bytes_.end(), text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n));
    }
    void Field(const SessionInfo& s) { Fields(s); }
    void Field(const PlayerInfo& p) { Fields(p); }
    void Field(const MemberInfo& m) { Fields(m); }
    void Field(const std::optional<SessionInfo>& s) {
        Field(static_cast<std::uint8_t>(s ? 1 : 0));
        if (s) Field(*s);
    }
    template <typename T>
    void Field(const std::vector<T>& list) {
        const std::size_t n = std::min(list.size(), kMaxWritten<T>);
        Field(static_cast<std::uint16_t>(n));
        for (std::size_t i = 0; i < n; ++i) Field(list[i]);
    }
    void Field(const std::vector<std::uint8_t>& rest) { Raw(rest.data(), rest.size()); }
    template <typename T>
    void Field(OneEntryOf<T> one) {
        Field(std::uint16_t{1});
        Field(one.entry);
    }

    template <typename T>
    void Fields(const T& value) {
        T::Fields(value, [this](auto&&... field) { (this->Field(field), ...); });
    }
    void Raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads each field as its type says; any field that does not read makes the whole frame fail.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return ok_ && pos_ == size_; }

    template <Integer T>
    void Field(T& v) {
        std::make_unsigned_t<T> u = 0;
        if (Need(sizeof(T)))
            for (std::size_t i = 0; i < sizeof(T); ++i)
                u |= static_cast<decltype(u)>(data_[pos_++]) << (8 * i);
        v = static_cast<T>(u);
    }
    void Field(bool& v) {
        std::uint8_t byte = 0;
        Field(byte);
        if (byte > 1) ok_ = false;
        v = byte == 1;
    }
    template <typename T, std::size_t N>
    void Field(T (&values)[N]) {
        for (T& v : values) Field(v);
    }
    void Field(GUID& g) {
        std::uint32_t data1 = 0;
        std::uint16_t data2 = 0;
        std::uint16_t data3 = 0;
        Field(data1);
        Field(data2);
        Field(data3);
        g.Data1 = data1;
        g.Data2 = data2;
        g.Data3 = data3;
        Field(g.Data4);
    }
    void Field(std::optional<std::string>& text) {
        std::uint16_t n = 0;
        Field(n);
        text.reset();
        if (!ok_ || n == kAbsent) return;
        // No sender writes a longer one: it is a damaged frame, not an absent text.
        if (n > kMaxNameLength || !Need(n)) {
            ok_ = false;
            return;
        }
        text.emplace(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
    }
    void Field(SessionInfo& s) { Fields(s); }
    void Field(PlayerInfo& p) { Fields(p); }
    void Field(MemberInfo& m) { Fields(m); }
    void Field(std::optional<SessionInfo>& s) {
        std::uint8_t count = 0;
        Field(count);
        s.reset();
        if (count > 1) ok_ = false;
        if (ok_ && count == 1) Field(s.emplace());
    }
    template <typename T>
    void Field(std::vector<T>& list) {
        std::uint16_t n = 0;
        Field(n);
        if (n > kMaxListEntries) ok_ = false;
        list.clear();
        for (std::uint16_t i = 0; ok_ && i < n; ++i) Field(list.emplace_back());
    }
    void Field(std::vector<std::uint8_t>& rest) {
        if (!ok_) return;
        rest.assign(data_ + pos_, data_ + size_);
        pos_ = size_;
    }
    template <typename T>
    void Field(OneEntryOf<T> one) {
        std::uint16_t n = 0;
        Field(n);
        if (n != 1) ok_ = false;
        if (ok_) Field(one.entry);
    }

    template <typename T>
    void Fields(T& value) {
        T::Fields(value, [this](auto&&... field) { (this->Field(field), ...); });
    }

private:
    bool Need(std::size_t n) {
        if (!ok_ || size_ - pos_ < n) ok_ = false;
        return ok_;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

template <typename T>
std::optional<Frame> DecodeAs(Reader& r) {
    T frame;
    r.Fields(frame);
    if (!r.AtEnd()) return std::nullopt;
    return Frame{std::move(frame)};
}

template <std::size_t... I>
std::optional<Frame> DecodeType(std::uint8_t type, Reader& r, std::index_sequence<I...>) {
    std::optional<Frame> frame;
    (void)((std::variant_alternative_t<I, Frame>::kType == type &&
            (frame = DecodeAs<std::variant_alternative_t<I, Frame>>(r), true)) ||
           ...);
    return frame;
}

template <std::size_t... I>
constexpr bool TypesAreDistinct(std::index_sequence<I...>) {
    const std::uint8_t types[] = {std::variant_alternative_t<I, Frame>::kType...};
    for (std::size_t a = 0; a < sizeof...(I); ++a) {
        if (types[a] == 0) return false;
        for (std::size_t b = a + 1; b < sizeof...(I); ++b)
            if (types[a] == types[b]) return false;
    }
    return true;
}
constexpr auto kAllTypes = std::make_index_sequence<std::variant_size_v<Frame>>{};
static_assert(TypesAreDistinct(kAllTypes), "every frame type needs a number of its own, not 0");

}  // namespace

std::uint8_t TypeOf(const Frame& frame) {
    return std::visit([](const auto& f) { return f.kType; }, frame);
}

std::string_view NameOf(const Frame& frame) {
    return std::visit([](const auto& f) { return f.kName; }, frame);
}

std::vector<std::uint8_t> Encode(const Frame& frame) {
    return std::visit(
        [](const auto& f) {
            Writer w(f.kType);
            w.Fields(f);
            return w.Take();
        },
        frame);
}

std::vector<std::uint8_t> EncodeData(std::uint32_t from, std::uint32_t to, const void* payload,
                                     std::size_t size) {
    Writer w(Data::kType);
    w.Field(from);
    w.Field(to);
    w.Raw(payload, size);
    return w.Take();
}

std::optional<Frame> Decode(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kHeaderSize) return std::nullopt;
    if (data[0] != kMagic || data[1] != kVersion || data[3] != 0) return std::nullopt;
    Reader r(data + kHeaderSize, size - kHeaderSize);
    return DecodeType(data[2], r, kAllTypes);
}

}  // namespace dplay::wire
