#include "ConnectionSettings.h"

#include <cstring>
#include <initializer_list>

#include "CompoundAddress.h"

namespace dplay {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kMaxAddress = 64 * 1024;

struct Bytes {
    std::vector<std::uint8_t> data;
    void U8(std::uint8_t v) { data.push_back(v); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    void Text(const char* text) {
        if (!text) return U32(0xFFFFFFFFu);
        const std::size_t n = strnlen(text, kMaxText);
        U32(static_cast<std::uint32_t>(n));
        Raw(text, n);
    }
};

struct Cursor {
    const std::vector<std::uint8_t>& data;
    std::size_t at = 0;
    bool ok = true;
    bool Need(std::size_t n) {
        if (!ok || data.size() - at < n) ok = false;
        return ok;
    }
    std::uint8_t U8() { return Need(1) ? data[at++] : 0; }
    std::uint32_t U32() {
        if (!Need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
        at += 4;
        return v;
    }
    void Raw(void* out, std::size_t n) {
        if (!Need(n)) return;
        std::memcpy(out, data.data() + at, n);
        at += n;
    }
    std::optional<std::string> Text() {
        const std::uint32_t n = U32();
        if (!ok || n == 0xFFFFFFFFu) return std::nullopt;
        if (n > kMaxText || !Need(n)) {
            ok = false;
            return std::nullopt;
        }
        std::string text(reinterpret_cast<const char*>(data.data() + at), n);
        at += n;
        return text;
    }
};

std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

std::string EncodeConnection(const DPLCONNECTION& c) {
    if (c.lpSessionDesc == nullptr) return {};
    if (c.dwAddressSize > kMaxAddress || (c.dwAddressSize > 0 && c.lpAddress == nullptr)) return {};
    Bytes b;
    b.U8(kVersion);
    b.U32(c.dwFlags);
    const DPSESSIONDESC2& d = *c.lpSessionDesc;
    b.U32(d.dwFlags);
    b.Raw(&d.guidInstance, sizeof(GUID));
    b.Raw(&d.guidApplication, sizeof(GUID));
    b.U32(d.dwMaxPlayers);
    b.U32(d.dwCurrentPlayers);
    b.Text(d.lpszSessionNameA);
    b.Text(d.lpszPasswordA);
    for (DWORD u : {d.dwUser1, d.dwUser2, d.dwUser3, d.dwUser4}) b.U32(u);
    b.U8(c.lpPlayerName ? 1 : 0);
    if (c.lpPlayerName) {
        b.Text(c.lpPlayerName->lpszShortNameA);
        b.Text(c.lpPlayerName->lpszLongNameA);
    }
    b.Raw(&c.guidSP, sizeof(GUID));
    b.U32(c.dwAddressSize);
    if (c.dwAddressSize > 0) b.Raw(c.lpAddress, c.dwAddressSize);
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(b.data.size() * 2);
    for (std::uint8_t v : b.data) {
        text.push_back(digits[v >> 4]);
        text.push_back(digits[v & 15]);
    }
    return text;
}

HRESULT DecodeConnection(const std::string& text, void* data, DWORD* size) {
    if (size == nullptr) return DPERR_INVALIDPARAMS;
    if (text.size() % 2 != 0 || text.size() > 4 * kMaxAddress) return DPERR_NOTLOBBIED;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    auto nibble = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return DPERR_NOTLOBBIED;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    Cursor in{bytes};
    if (in.U8() != kVersion) return DPERR_NOTLOBBIED;
    DPLCONNECTION c{};
    DPSESSIONDESC2 d{};
    DPNAME n{};
    c.dwSize = sizeof(DPLCONNECTION);
    c.dwFlags = in.U32();
    d.dwSize = sizeof(DPSESSIONDESC2);
    d.dwFlags = in.U32();
    in.Raw(&d.guidInstance, sizeof(GUID));
    in.Raw(&d.guidApplication, sizeof(GUID));
    d.dwMaxPlayers = in.U32();
    d.dwCurrentPlayers = in.U32();
    const std::optional<std::string> sessionName = in.Text();
    const std::optional<std::string> password = in.Text();
    d.dwUser1 = in.U32();
    d.dwUser2 = in.U32();
    d.dwUser3 = in.U32();
    d.dwUser4 = in.U32();
    const bool hasName = in.U8() == 1;
    std::optional<std::string> shortName, longName;
    if (hasName) {
        shortName = in.Text();
        longName = in.Text();
    }
    in.Raw(&c.guidSP, sizeof(GUID));
    const std::uint32_t addressSize = in.U32();
    if (!in.ok || addressSize > kMaxAddress || !in.Need(addressSize)) return DPERR_NOTLOBBIED;
    const std::size_t addressAt = in.at;
    in.at += addressSize;
    if (in.at != bytes.size()) return DPERR_NOTLOBBIED;
    // The program hands the address to InitializeConnection, which goes by the length written
    // inside it: it must be a whole address within the bytes that came.
    if (addressSize > 0 && !ParseCompoundAddress(bytes.data() + addressAt, addressSize))
        return DPERR_NOTLOBBIED;

    // Layout in the caller's buffer: connection, description, name, texts, address.
    const std::size_t descAt = Align(sizeof(DPLCONNECTION));
    const std::size_t nameAt = descAt + Align(sizeof(DPSESSIONDESC2));
    std::size_t textAt = nameAt + Align(sizeof(DPNAME));
    std::size_t needed = textAt;
    for (const std::optional<std::string>* t : std::initializer_list<const std::optional<std::string>*>{
             &sessionName, &password, &shortName, &longName})
        if (*t) needed += (*t)->size() + 1;
    const std::size_t addressOut = needed;
    needed += addressSize;
    if (data == nullptr || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return DPERR_BUFFERTOOSMALL;
    }
    auto* base = static_cast<char*>(data);
    std::memset(base, 0, needed);
    auto place = [&](const std::optional<std::string>& t) -> char* {
        if (!t) return nullptr;
        char* at = base + textAt;
        std::memcpy(at, t->data(), t->size());
        textAt += t->size() + 1;
        return at;
    };
    d.lpszSessionNameA = place(sessionName);
    d.lpszPasswordA = place(password);
    n.dwSize = sizeof(DPNAME);
    n.lpszShortNameA = place(shortName);
    n.lpszLongNameA = place(longName);
    std::memcpy(base + addressOut, bytes.data() + addressAt, addressSize);
    c.lpSessionDesc = reinterpret_cast<DPSESSIONDESC2*>(base + descAt);
    c.lpPlayerName = hasName ? reinterpret_cast<DPNAME*>(base + nameAt) : nullptr;
    c.lpAddress = addressSize > 0 ? base + addressOut : nullptr;
    c.dwAddressSize = addressSize;
    std::memcpy(base, &c, sizeof c);
    std::memcpy(base + descAt, &d, sizeof d);
    std::memcpy(base + nameAt, &n, sizeof n);
    *size = static_cast<DWORD>(needed);
    return DP_OK;
}

}  // namespace dplay
