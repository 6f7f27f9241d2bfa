#include "CompoundAddress.h"

#include <cstring>
#include <vector>

namespace dplay {
namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kElementHeader = sizeof(GUID) + 4;
constexpr std::size_t kMaxAddressSize = 1 << 20;

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

HRESULT BuildCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count, void* address,
                             DWORD* size) {
    if (size == nullptr || (count > 0 && elements == nullptr)) return DPERR_INVALIDPARAMS;
    std::size_t needed = kHeader;
    for (DWORD i = 0; i < count; ++i) {
        if (elements[i].dwDataSize > 0 && elements[i].lpData == nullptr) return DPERR_INVALIDPARAMS;
        needed += kElementHeader + elements[i].dwDataSize;
        if (needed > kMaxAddressSize) return DPERR_INVALIDPARAMS;
    }
    if (address == nullptr || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return DPERR_BUFFERTOOSMALL;
    }
    auto* out = static_cast<std::uint8_t*>(address);
    PutU32(out, static_cast<std::uint32_t>(needed));
    PutU32(out + 4, count);
    std::size_t at = kHeader;
    for (DWORD i = 0; i < count; ++i) {
        std::memcpy(out + at, &elements[i].guidDataType, sizeof(GUID));
        PutU32(out + at + sizeof(GUID), elements[i].dwDataSize);
        at += kElementHeader;
        if (elements[i].dwDataSize > 0) std::memcpy(out + at, elements[i].lpData, elements[i].dwDataSize);
        at += elements[i].dwDataSize;
    }
    *size = static_cast<DWORD>(needed);
    return DP_OK;
}

std::optional<ParsedAddress> ParseCompoundAddress(const void* address, std::size_t limit) {
    if (address == nullptr || limit < kHeader) return std::nullopt;
    const auto* in = static_cast<const std::uint8_t*>(address);
    const std::size_t total = GetU32(in);
    const std::uint32_t count = GetU32(in + 4);
    if (total < kHeader || total > limit || total > kMaxAddressSize) return std::nullopt;
    ParsedAddress parsed;
    std::size_t at = kHeader;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (total - at < kElementHeader) return std::nullopt;
        GUID type;
        std::memcpy(&type, in + at, sizeof(GUID));
        const std::size_t dataSize = GetU32(in + at + sizeof(GUID));
        at += kElementHeader;
        if (total - at < dataSize) return std::nullopt;
        const auto* data = reinterpret_cast<const char*>(in + at);
        if (type == DPAID_ServiceProvider && dataSize == sizeof(GUID)) {
            GUID sp;
            std::memcpy(&sp, data, sizeof(GUID));
            parsed.serviceProvider = sp;
        } else if (type == DPAID_INet) {
            const void* zero = std::memchr(data, 0, dataSize);
            const std::size_t length =
                zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : dataSize;
            parsed.inet = std::string(data, length);
        }
        at += dataSize;
    }
    if (at != total) return std::nullopt;
    return parsed;
}

std::optional<ParsedAddress> ParseSelfSizedAddress(const void* address) {
    if (address == nullptr) return std::nullopt;
    return ParseCompoundAddress(address, GetU32(static_cast<const std::uint8_t*>(address)));
}

}  // namespace dplay
