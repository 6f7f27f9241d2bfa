// The compound address: a self-describing list of typed elements. Layout (little-endian):
// total size u32, element count u32, then per element its type GUID (16 bytes), data size u32
// and data.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "DPlay.h"

namespace dplay {

HRESULT BuildCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count, void* address,
                             DWORD* size);

struct ParsedAddress {
    std::optional<GUID> serviceProvider;
    std::optional<std::string> inet;  // the text up to its first zero byte, within the field
};

// At most limit bytes are read; nullopt when the bytes are not a well-formed address.
std::optional<ParsedAddress> ParseCompoundAddress(const void* address, std::size_t limit);
// An address handed over without its size (InitializeConnection): as far as the total size it
// begins with says, which the caller vouches for.
std::optional<ParsedAddress> ParseSelfSizedAddress(const void* address);

}  // namespace dplay
