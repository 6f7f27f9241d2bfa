// Asks the router in front of a session host to forward the host's UDP ports to it, by NAT-PMP
// or else UPnP-IGD, for as long as the mapper lives; the mappings are removed when it ends. All
// of it runs on a thread of its own, since a router may take seconds to answer, or never.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <natpmp.h>

namespace dplay {

enum class PortMapping {
    Pending,    // still asking
    Mapped,     // every port is forwarded by the router
    NotMapped,  // no router answered, or it refused: players elsewhere may not reach the host
};

class PortMapper {
public:
    using Listener = std::function<void(PortMapping)>;

    // The listener is called once, on the mapper's thread, when the outcome is known. The router
    // is the default route's gateway unless one is given (an IPv4 address in host byte order).
    PortMapper(std::vector<std::uint16_t> ports, std::string bindAddress, std::uint32_t router,
               Listener listener);
    ~PortMapper();
    PortMapper(const PortMapper&) = delete;
    PortMapper& operator=(const PortMapper&) = delete;

    PortMapping state() const;

private:
    enum class Method { None, NatPmp, Upnp };

    void Run();
    bool OpenNatPmp(natpmp_t* n) const;
    bool MapWithNatPmp(std::uint32_t lifetimeSeconds);
    bool MapWithUpnp();
    void Unmap();
    void Finish(PortMapping outcome);
    bool WaitForStop(std::uint64_t ms);

    const std::vector<std::uint16_t> ports_;
    const std::string bindAddress_;
    const std::uint32_t router_;
    Listener listener_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    PortMapping state_ = PortMapping::Pending;
    Method method_ = Method::None;
    std::vector<std::uint16_t> mapped_;
    // UPnP: where the mappings were made, to remove them again.
    std::string controlUrl_;
    std::string serviceType_;
    std::thread thread_;
};

}  // namespace dplay
