// The connection settings a started game reads from its environment, taken as the game takes
// them: decoded into a buffer of exactly the size asked for, then its address handed to the
// reading InitializeConnection does, which goes by the length written inside it. A first byte
// with the low bit set takes the rest as the text itself; otherwise the rest is the byte form,
// hex-encoded here, so that the decoder's checks are reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CompoundAddress.h"
#include "ConnectionSettings.h"
#include "HostText.h"

namespace {

bool Inside(const void* p, const std::vector<std::uint8_t>& buffer) {
    const auto* at = static_cast<const std::uint8_t*>(p);
    return at >= buffer.data() && at < buffer.data() + buffer.size();
}

void CheckText(const char* text, const std::vector<std::uint8_t>& buffer) {
    if (text == nullptr) return;
    if (!Inside(text, buffer)) std::abort();
    (void)std::strlen(text);  // ends inside the buffer, or the sanitizer says so
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text;
    if (data[0] & 1) {
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        static const char* digits = "0123456789abcdef";
        for (std::size_t i = 1; i < size; ++i) {
            text.push_back(digits[data[i] >> 4]);
            text.push_back(digits[data[i] & 15]);
        }
    }
    DWORD needed = 0;
    if (dplay::DecodeConnection(text, nullptr, &needed) != DPERR_BUFFERTOOSMALL) return 0;
    std::vector<std::uint8_t> buffer(needed);
    if (dplay::DecodeConnection(text, buffer.data(), &needed) != DP_OK || needed != buffer.size())
        std::abort();
    const auto* connection = reinterpret_cast<const DPLCONNECTION*>(buffer.data());
    if (connection->lpSessionDesc == nullptr || !Inside(connection->lpSessionDesc, buffer)) std::abort();
    CheckText(connection->lpSessionDesc->lpszSessionNameA, buffer);
    CheckText(connection->lpSessionDesc->lpszPasswordA, buffer);
    if (connection->lpPlayerName) {
        if (!Inside(connection->lpPlayerName, buffer)) std::abort();
        CheckText(connection->lpPlayerName->lpszShortNameA, buffer);
        CheckText(connection->lpPlayerName->lpszLongNameA, buffer);
    }
    if (connection->lpAddress == nullptr) return 0;
    if (!Inside(connection->lpAddress, buffer) ||
        static_cast<const std::uint8_t*>(connection->lpAddress) + connection->dwAddressSize !=
            buffer.data() + buffer.size())
        std::abort();
    // What InitializeConnection reads: the address must be whole within the bytes given.
    const std::optional<dplay::ParsedAddress> parsed = dplay::ParseSelfSizedAddress(connection->lpAddress);
    if (!parsed) std::abort();
    if (parsed->inet) {
        if (const std::optional<dplay::HostText> split = dplay::SplitHostText(*parsed->inet, 47624)) {
            std::uint32_t ip = 0;
            dplay::ParseHostLiteral(split->host, &ip);
        }
    }
    return 0;
}
