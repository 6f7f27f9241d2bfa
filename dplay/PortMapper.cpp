#include "PortMapper.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>

#include <algorithm>
#include <chrono>

#include "SocketPlatform.h"

namespace dplay {
namespace {

constexpr std::uint32_t kLeaseSeconds = 3600;
// A router that has not answered NAT-PMP within this long does not speak it.
constexpr std::uint64_t kNatPmpAnswerMs = 1000;
// Waited for each of the two gateway device types in turn.
constexpr int kUpnpDiscoveryMs = 800;
const char* const kGatewayTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                     "urn:schemas-upnp-org:device:InternetGatewayDevice:2", nullptr};
constexpr char kMappingName[] = "Corvelle room session";

std::uint64_t Now() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One NAT-PMP request answered, within the bound.
bool NatPmpRequest(natpmp_t* n, std::uint16_t port, std::uint32_t lifetime) {
    // A lease of 0 with public port 0 removes the mapping.
    const std::uint16_t publicPort = lifetime == 0 ? 0 : port;
    if (sendnewportmappingrequest(n, NATPMP_PROTOCOL_UDP, port, publicPort, lifetime) < 0) return false;
    const std::uint64_t until = Now() + kNatPmpAnswerMs;
    for (;;) {
        timeval wait{};
        if (getnatpmprequesttimeout(n, &wait) < 0) return false;
        const std::uint64_t now = Now();
        if (now >= until) return false;
        const std::uint64_t left = until - now;
        if (static_cast<std::uint64_t>(wait.tv_sec) * 1000 + static_cast<std::uint64_t>(wait.tv_usec) / 1000 >
            left) {
            wait.tv_sec = static_cast<decltype(wait.tv_sec)>(left / 1000);
            wait.tv_usec = static_cast<decltype(wait.tv_usec)>((left % 1000) * 1000);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(n->s, &readable);
        select(n->s + 1, &readable, nullptr, nullptr, &wait);
        natpmpresp_t response{};
        const int r = readnatpmpresponseorretry(n, &response);
        if (r == NATPMP_TRYAGAIN) continue;
        return r >= 0 && response.type == NATPMP_RESPTYPE_UDPPORTMAPPING &&
               response.pnu.newportmapping.privateport == port;
    }
}

}  // namespace

PortMapper::PortMapper(std::vector<std::uint16_t> ports, std::string bindAddress, std::uint32_t router,
                       Listener listener)
    : ports_(std::move(ports)),
      bindAddress_(std::move(bindAddress)),
      router_(router),
      listener_(std::move(listener)) {
    thread_ = std::thread([this] { Run(); });
}

PortMapper::~PortMapper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
}

PortMapping PortMapper::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool PortMapper::WaitForStop(std::uint64_t ms) {
    std::unique_lock lock(mutex_);
    return stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void PortMapper::Finish(PortMapping outcome) {
    {
        std::lock_guard lock(mutex_);
        state_ = outcome;
    }
    if (listener_) listener_(outcome);
}

void PortMapper::Run() {
    if (!MapWithNatPmp(kLeaseSeconds)) {
        Unmap();
        if (!WaitForStop(0) && !MapWithUpnp()) Unmap();
    }
    Finish(method_ == Method::None ? PortMapping::NotMapped : PortMapping::Mapped);
    // NAT-PMP mappings are leases: renewed at half time while the session lives.
    while (!WaitForStop(kLeaseSeconds * 1000 / 2))
        if (method_ == Method::NatPmp) MapWithNatPmp(kLeaseSeconds);
    Unmap();
}

bool PortMapper::OpenNatPmp(natpmp_t* n) const {
    return initnatpmp(n, router_ != 0 ? 1 : 0, htonl(router_)) >= 0;
}

// True when every port is mapped; what was mapped is kept in mapped_ either way.
bool PortMapper::MapWithNatPmp(std::uint32_t lifetimeSeconds) {
    natpmp_t n{};
    if (!OpenNatPmp(&n)) return false;
    method_ = Method::NatPmp;
    bool ok = true;
    for (std::uint16_t port : ports_) {
        if (!NatPmpRequest(&n, port, lifetimeSeconds)) {
            ok = false;
            break;
        }
        if (std::find(mapped_.begin(), mapped_.end(), port) == mapped_.end()) mapped_.push_back(port);
    }
    closenatpmp(&n);
    return ok;
}

bool PortMapper::MapWithUpnp() {
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kGatewayTypes, kUpnpDiscoveryMs,
                                           bindAddress_.empty() ? nullptr : bindAddress_.c_str(), nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (devices == nullptr) return false;
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    const int found = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
    freeUPNPDevlist(devices);
    // 2: a gateway the library calls not connected, which it also says of one whose own outside
    // address is private (a router behind another). Such a router still forwards from its
    // outside, which is worth having, so it is asked all the same.
    bool ok = found == 1 || found == 2;
    if (ok) {
        method_ = Method::Upnp;
        controlUrl_ = urls.controlURL ? urls.controlURL : "";
        serviceType_ = data.first.servicetype;
        for (std::uint16_t port : ports_) {
            const std::string text = std::to_string(port);
            ok = UPNP_AddPortMapping(controlUrl_.c_str(), serviceType_.c_str(), text.c_str(), text.c_str(),
                                     lanAddress, kMappingName, "UDP", nullptr, "0") == UPNPCOMMAND_SUCCESS;
            if (!ok) break;
            mapped_.push_back(port);
        }
    }
    if (found != 0) FreeUPNPUrls(&urls);
    return ok;
}

void PortMapper::Unmap() {
    if (method_ == Method::NatPmp && !mapped_.empty()) {
        natpmp_t n{};
        if (OpenNatPmp(&n)) {
            for (std::uint16_t port : mapped_) NatPmpRequest(&n, port, 0);
            closenatpmp(&n);
        }
    } else if (method_ == Method::Upnp) {
        for (std::uint16_t port : mapped_) {
            const std::string text = std::to_string(port);
            UPNP_DeletePortMapping(controlUrl_.c_str(), serviceType_.c_str(), text.c_str(), "UDP", nullptr);
        }
    }
    mapped_.clear();
    method_ = Method::None;
}

}  // namespace dplay
