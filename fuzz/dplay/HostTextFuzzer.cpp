// The host a room hands out: the JOINROOM payload's "DPLAYHOST=" value (the whole input when it
// has none), put into a compound address as the room code does, read back as
// InitializeConnection reads it, and split into host and port. Names are not resolved here.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CompoundAddress.h"
#include "HostText.h"
#include "PayloadRules.h"

namespace {

constexpr int kInetFieldSize = 200;

std::string Dotted(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." +
           std::to_string(ip >> 8 & 255) + "." + std::to_string(ip & 255);
}

void CheckHostText(const std::string& text) {
    const std::optional<dplay::HostText> split = dplay::SplitHostText(text, 47624);
    if (!split) return;
    if (split->host.empty() || split->port == 0) std::abort();
    std::uint32_t ip = 0;
    const dplay::HostLiteral literal = dplay::ParseHostLiteral(split->host, &ip);
    if (literal != dplay::HostLiteral::IPv4 && literal != dplay::HostLiteral::MappedIPv4) return;
    // The address written back reads as the same endpoint.
    const std::optional<dplay::HostText> again =
        dplay::SplitHostText(Dotted(ip) + ":" + std::to_string(split->port), 1);
    std::uint32_t ipAgain = 0;
    if (!again || again->port != split->port ||
        dplay::ParseHostLiteral(again->host, &ipAgain) != dplay::HostLiteral::IPv4 || ipAgain != ip)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray host = LabelledValue(payload, "DPLAYHOST=").value_or(payload).left(kInetFieldSize - 1);
    char inet[kInetFieldSize] = {};
    std::memcpy(inet, host.constData(), static_cast<std::size_t>(host.size()));
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {
        {DPAID_ServiceProvider, sizeof(GUID), const_cast<GUID*>(&DPSPGUID_TCPIP)},
        {DPAID_INet, kInetFieldSize, inet}};
    DWORD needed = 0;
    dplay::BuildCompoundAddress(elements, 2, nullptr, &needed);
    std::vector<std::uint8_t> address(needed);
    if (dplay::BuildCompoundAddress(elements, 2, address.data(), &needed) != DP_OK) std::abort();
    const std::optional<dplay::ParsedAddress> parsed = dplay::ParseSelfSizedAddress(address.data());
    if (!parsed || !parsed->inet || parsed->serviceProvider != DPSPGUID_TCPIP) std::abort();
    CheckHostText(*parsed->inet);
    return 0;
}
