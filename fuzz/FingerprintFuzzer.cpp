// The block fingerprint must always be 32 lowercase hex digits, whatever the bytes.
#include <cstdint>
#include <cstdlib>

#include "Md5Fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = Md5Fingerprint(data, static_cast<std::uint32_t>(size));
    if (text.size() != 32) std::abort();
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    return 0;
}
