// RunApplication against the layer's application registry, and what the started program reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ConnectionSettings.h"
#include "DPlay.h"
#include "DirectPlayRegistry.h"
#include "SessionTestSupport.h"
#include "TestSupport.h"

namespace dplay::test {
namespace {

constexpr GUID kGame{0x419E7280, 0xDF04, 0x11CF, {0x98, 0x4F, 0x00, 0xA0, 0x24, 0x32, 0xAE, 0xEB}};
constexpr GUID kGameInstance{0xD559FC00, 0xDC12, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
constexpr GUID kUnregistered{0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

void Register(const GUID& application, const QString& program, const QStringList& arguments) {
    QSettings store(QSettings::UserScope, QStringLiteral("Corvelle"), QStringLiteral("dplay"));
    store.beginGroup(QStringLiteral("applications/") + GuidKey(application));
    store.setValue(QStringLiteral("program"), program);
    store.setValue(QStringLiteral("arguments"), arguments);
    store.setValue(QStringLiteral("workingFolder"),
                   QString::fromStdString(corvelle::test::ConfigRoot().string()));
    store.sync();
}

std::map<std::string, std::string> ReadWhenComplete(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::map<std::string, std::string> fields;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        if (fields.contains("port")) return fields;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

struct Launch {
    DPSESSIONDESC2 desc{};
    DPNAME name{};
    DPLCONNECTION connection{};
    std::vector<std::uint8_t> address;

    Launch(const GUID& application, DWORD flags, const std::string& host) {
        desc.dwSize = sizeof desc;
        desc.guidInstance = kGameInstance;
        desc.guidApplication = application;
        desc.lpszSessionNameA = const_cast<char*>("Ann's room");
        name = DPNAME{sizeof(DPNAME), 0, const_cast<char*>("ann"), const_cast<char*>("ann")};
        address = TcpAddress(host);
        connection.dwSize = sizeof connection;
        connection.dwFlags = flags;
        connection.lpSessionDesc = &desc;
        connection.lpPlayerName = &name;
        connection.guidSP = DPSPGUID_TCPIP;
        connection.lpAddress = address.data();
        connection.dwAddressSize = static_cast<DWORD>(address.size());
    }
};

class LobbyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DirectPlayLobbyCreateA(nullptr, &lobby_, nullptr, nullptr, 0), DP_OK); }
    void TearDown() override { lobby_->Release(); }
    IDirectPlayLobbyA* lobby_ = nullptr;
};

TEST_F(LobbyTest, StartedProgramReadsItsConnectionSettings) {
    const std::filesystem::path file = corvelle::test::ConfigRoot() / "settings.txt";
    Register(kGame, QStringLiteral(DPLAY_PEER_PATH),
             {QStringLiteral("--lobbied"), QString::fromStdString(file)});
    struct Case {
        DWORD flags;
        const char* host;
    };
    for (const Case c :
         {Case{DPLCONNECTION_CREATESESSION, ""}, Case{DPLCONNECTION_JOINSESSION, "10.1.2.3"}}) {
        std::filesystem::remove(file);
        Launch launch(kGame, c.flags, c.host);
        DWORD appId = 0;
        ASSERT_EQ(lobby_->RunApplication(0, &appId, &launch.connection, nullptr), DP_OK);
        EXPECT_NE(appId, 0u);
        auto fields = ReadWhenComplete(file);
        EXPECT_EQ(fields["result"], "00000000");
        EXPECT_EQ(fields["flags"], std::to_string(c.flags));
        EXPECT_EQ(fields["session"], "Ann's room");
        EXPECT_EQ(fields["instance"], "d559fc00");
        EXPECT_EQ(fields["player"], "ann");
        EXPECT_EQ(fields["tcpip"], "1");
        EXPECT_EQ(fields["address"], c.host);
        // The started program hosts or joins on the port next to the room's.
        EXPECT_EQ(fields["port"], std::to_string(LoadSessionConfig().port + 1));
    }
}

TEST_F(LobbyTest, RunApplicationFailures) {
    Register(kTestApplication, QStringLiteral("/nonexistent/corvelle-game"), {});
    Launch unknown(kUnregistered, DPLCONNECTION_JOINSESSION, "127.0.0.1");
    DWORD appId = 0;
    EXPECT_EQ(lobby_->RunApplication(0, &appId, &unknown.connection, nullptr), DPERR_UNKNOWNAPPLICATION);
    Launch missing(kTestApplication, DPLCONNECTION_JOINSESSION, "127.0.0.1");
    EXPECT_EQ(lobby_->RunApplication(0, &appId, &missing.connection, nullptr), DPERR_CANTCREATEPROCESS);
    EXPECT_EQ(lobby_->RunApplication(0, &appId, nullptr, nullptr), DPERR_INVALIDPARAMS);
}

// A started game is a program of its own that outlives the client: it must hold none of the
// client's descriptors (its session sockets would keep the room's port taken; a pipe would keep
// whoever reads the client's output waiting for its end), and it starts where its registration
// says, found through PATH when registered by name.
TEST_F(LobbyTest, AStartedProgramHoldsNoneOfTheCallersDescriptors) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);  // inheritable, as the transport's sockets are
    SessionFixture session(static_cast<std::uint16_t>(TestPort() + 60));
    Node host;
    ASSERT_EQ(session.Host(host, 7, "ann"), DP_OK);
    const std::filesystem::path program(DESCRIPTOR_REPORT_PATH);
    const std::filesystem::path folder = corvelle::test::ConfigRoot();
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (program.parent_path().string() + ":" + path).c_str(), 1);
    for (const std::filesystem::path& registered : {program, program.filename()}) {
        SCOPED_TRACE(registered);
        std::filesystem::remove(folder / "descriptors.txt");
        Register(kGame, QString::fromStdString(registered.string()), {QStringLiteral("descriptors.txt")});
        Launch launch(kGame, DPLCONNECTION_JOINSESSION, "127.0.6.7");
        DWORD appId = 0;
        ASSERT_EQ(lobby_->RunApplication(0, &appId, &launch.connection, nullptr), DP_OK);
        std::ifstream in;
        for (int i = 0; i < 500 && !in.is_open(); ++i) {
            in.open(folder / "descriptors.txt");
            if (!in.is_open()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(in.is_open());
        std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(report, "cwd " + std::filesystem::canonical(folder).string() +
                              "\nfd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\n");
    }
    ::setenv("PATH", path.c_str(), 1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST_F(LobbyTest, GetConnectionSettingsUsesTheTwoCallProtocol) {
    Launch launch(kGame, DPLCONNECTION_CREATESESSION, "127.0.0.9");
    ::setenv(kConnectionVariable, EncodeConnection(launch.connection).c_str(), 1);
    DWORD size = 0;
    ASSERT_EQ(lobby_->GetConnectionSettings(0, nullptr, &size), DPERR_BUFFERTOOSMALL);
    std::vector<std::uint8_t> buffer(size);
    DWORD tooSmall = size - 1;
    EXPECT_EQ(lobby_->GetConnectionSettings(0, buffer.data(), &tooSmall), DPERR_BUFFERTOOSMALL);
    ASSERT_EQ(lobby_->GetConnectionSettings(0, buffer.data(), &size), DP_OK);
    const auto* c = reinterpret_cast<const DPLCONNECTION*>(buffer.data());
    EXPECT_EQ(c->dwFlags, DPLCONNECTION_CREATESESSION);
    EXPECT_EQ(c->lpSessionDesc->guidApplication, kGame);
    EXPECT_STREQ(c->lpSessionDesc->lpszSessionNameA, "Ann's room");
    EXPECT_EQ(c->lpSessionDesc->lpszPasswordA, nullptr);
    EXPECT_STREQ(c->lpPlayerName->lpszLongNameA, "ann");
    EXPECT_EQ(ParseCompoundAddress(c->lpAddress, c->dwAddressSize)->inet, "127.0.0.9");

    // Settings that are not ours (edited, cut short) read as not lobbied.
    const std::string good = EncodeConnection(launch.connection);
    for (const std::string& bad : {std::string("zz"), good.substr(0, good.size() - 2), good + "00"}) {
        ::setenv(kConnectionVariable, bad.c_str(), 1);
        size = 0;
        EXPECT_EQ(lobby_->GetConnectionSettings(0, nullptr, &size), DPERR_NOTLOBBIED);
    }
    ::unsetenv(kConnectionVariable);
}

// The started program hands lpAddress to InitializeConnection, which reads as far as the length
// written inside the address says: settings whose address is not whole within its size are
// refused before they reach it; a whole one still reads.
TEST_F(LobbyTest, AnAddressThatIsNotWholeWithinItsSizeReadsAsNotLobbied) {
    const std::vector<std::uint8_t> whole = TcpAddress("127.0.0.9");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> address;
        HRESULT expected;
    };
    const Case cases[] = {
        {"one byte", {0x40}, DPERR_NOTLOBBIED},
        {"header only of a longer address", {whole.begin(), whole.begin() + 8}, DPERR_NOTLOBBIED},
        {"cut short", {whole.begin(), whole.end() - 1}, DPERR_NOTLOBBIED},
        {"whole", whole, DP_OK},
    };
    for (const Case& c : cases) {
        Launch launch(kGame, DPLCONNECTION_JOINSESSION, "127.0.0.9");
        launch.address = c.address;
        launch.connection.lpAddress = launch.address.data();
        launch.connection.dwAddressSize = static_cast<DWORD>(launch.address.size());
        ::setenv(kConnectionVariable, EncodeConnection(launch.connection).c_str(), 1);
        DWORD size = 0;
        HRESULT result = lobby_->GetConnectionSettings(0, nullptr, &size);
        std::vector<std::uint8_t> buffer(size);
        if (result == DPERR_BUFFERTOOSMALL) result = lobby_->GetConnectionSettings(0, buffer.data(), &size);
        EXPECT_EQ(result, c.expected) << c.name;
        if (result != DP_OK) continue;
        // What the game does next.
        IDirectPlay3A* play = CreateDirectPlay(SessionConfig{});
        const auto* connection = reinterpret_cast<const DPLCONNECTION*>(buffer.data());
        EXPECT_EQ(play->InitializeConnection(connection->lpAddress, 0), DP_OK) << c.name;
        play->Release();
    }
    ::unsetenv(kConnectionVariable);
}

}  // namespace
}  // namespace dplay::test
