// The kit's builders give what the code under test reads back.
#include <gtest/gtest.h>

#include "Addresses.h"
#include "CompoundAddress.h"
#include "LobbySocket.h"
#include "Printers.h"

namespace {

TEST(TestKit, CompoundAddressReadsBackAsTcpIpAndTheHost) {
    const std::vector<std::uint8_t> address = corvelle::test::CompoundAddress("10.0.0.7");
    const auto parsed = dplay::ParseCompoundAddress(address.data(), address.size());
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->serviceProvider);
    EXPECT_TRUE(*parsed->serviceProvider == DPSPGUID_TCPIP);
    EXPECT_EQ(parsed->inet, "10.0.0.7");
}

TEST(TestKit, ServerSettingReadsBackAsHostAndPort) {
    for (const QString& host : {QString("127.0.0.1"), QString("::1"), QString("lobby.example")}) {
        const auto address = ParseServerAddress(corvelle::test::ServerSetting(host, 4711));
        ASSERT_TRUE(address) << host.toStdString();
        EXPECT_EQ(address->host, host);
        EXPECT_EQ(address->port, 4711);
    }
}

}  // namespace
