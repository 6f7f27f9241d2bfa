// GameSession's reports and steps on the failures the real session layer cannot be made to
// produce, with fakes of the lobby object and the session object in the layer's place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DirectPlayObject.h"

#include "GameSession.h"
#include "RoomTestSupport.h"

namespace {

using roomtest::LobbySide;

// What the fakes answer, and what they were asked. One set per test.
struct Script {
    HRESULT lobbyCreate = DP_OK;
    HRESULT firstAddressCall = DPERR_BUFFERTOOSMALL;
    HRESULT secondAddressCall = DP_OK;
    HRESULT runApplication = DP_OK;
    HRESULT createInstance = DP_OK;
    HRESULT initializeConnection = DP_OK;
    HRESULT enumSessions = DP_OK;
    std::vector<GUID> sessionsFound;  // reported by EnumSessions in this order
    HRESULT open = DP_OK;
    HRESULT createPlayer = DP_OK;
    HRESULT createGroup = DP_OK;

    int addressCalls = 0;
    std::vector<std::uint8_t> inetField;  // the INet element of the last address asked for
    std::vector<std::uint8_t> builtAddress;
    int createInstanceCalls = 0;
    // The session log the object was made with: what CoCreateInstance puts in its settings.
    std::function<void(const std::string&)> sessionLog;
    int openCalls = 0;
    DWORD openFlags = 0;
    DPSESSIONDESC2 openedWith{};
    int runApplicationCalls = 0;
    DPLCONNECTION launchConnection{};
    DPSESSIONDESC2 launchSession{};
    std::string launchSessionName, launchShortName, launchLongName;
    std::vector<std::uint8_t> launchAddress;
    struct Sent {
        DPID from, to;
        DWORD flags;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Sent> sends;
};
Script* g_script = nullptr;

// The reference counting both fakes share.
template <class Interface>
class Counted : public Interface {
public:
    DWORD AddRef() override { return ++references_; }
    DWORD Release() override {
        const DWORD left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    DWORD references_ = 1;
};

class FakeLobby final : public Counted<IDirectPlayLobby2A> {
public:
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        *object = nullptr;
        if (iid != IID_IDirectPlayLobby2A) return DPERR_NOINTERFACE;
        AddRef();
        *object = static_cast<IDirectPlayLobby2A*>(this);
        return DP_OK;
    }
    HRESULT CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* elements, DWORD count, void* address,
                                  DWORD* size) override {
        Script& s = *g_script;
        ++s.addressCalls;
        EXPECT_EQ(count, 2u);
        EXPECT_TRUE(elements[0].guidDataType == DPAID_ServiceProvider);
        EXPECT_EQ(elements[0].dwDataSize, 16u);
        EXPECT_TRUE(*static_cast<const GUID*>(elements[0].lpData) == DPSPGUID_TCPIP);
        EXPECT_TRUE(elements[1].guidDataType == DPAID_INet);
        const auto* inet = static_cast<const std::uint8_t*>(elements[1].lpData);
        s.inetField.assign(inet, inet + elements[1].dwDataSize);
        if (address == nullptr) {
            EXPECT_EQ(*size, 200u) << "the first call's size variable";
            *size = 300;
            return s.firstAddressCall;
        }
        EXPECT_EQ(*size, 300u);
        if (s.secondAddressCall != DP_OK) return s.secondAddressCall;
        // Something the test can recognise: the INet text behind a marker.
        s.builtAddress.assign(300, 0xAB);
        std::memcpy(s.builtAddress.data() + 4, inet, 200);
        std::memcpy(address, s.builtAddress.data(), 300);
        return DP_OK;
    }
    HRESULT RunApplication(DWORD flags, DWORD* appId, const DPLCONNECTION* connection,
                           AutoResetEvent* event) override {
        Script& s = *g_script;
        ++s.runApplicationCalls;
        EXPECT_EQ(flags, 0u);
        EXPECT_NE(appId, nullptr);
        EXPECT_EQ(event, nullptr);
        s.launchConnection = *connection;
        s.launchSession = *connection->lpSessionDesc;
        s.launchSessionName = connection->lpSessionDesc->lpszSessionNameA;
        s.launchShortName = connection->lpPlayerName->lpszShortNameA;
        s.launchLongName = connection->lpPlayerName->lpszLongNameA;
        const auto* bytes = static_cast<const std::uint8_t*>(connection->lpAddress);
        s.launchAddress.assign(bytes, bytes + connection->dwAddressSize);
        return s.runApplication;
    }
    HRESULT GetConnectionSettings(DWORD, void*, DWORD*) override { return DPERR_NOTLOBBIED; }
};

class FakePlay final : public Counted<IDirectPlay3A> {
public:
    HRESULT InitializeConnection(void*, DWORD) override { return g_script->initializeConnection; }
    HRESULT EnumSessions(DPSESSIONDESC2* desc, DWORD timeOut, LPDPENUMSESSIONSCALLBACK2 callback,
                         void* context, DWORD flags) override {
        EXPECT_EQ(timeOut, 0u);
        EXPECT_EQ(flags, DPENUMSESSIONS_RETURNSTATUS);
        EXPECT_TRUE(desc->guidApplication == GUID_NULL);
        for (const GUID& instance : g_script->sessionsFound) {
            DPSESSIONDESC2 found{};
            found.dwSize = sizeof found;
            found.guidInstance = instance;
            if (!callback(&found, &timeOut, 0, context)) break;
        }
        callback(nullptr, &timeOut, DPESC_TIMEDOUT, context);
        return g_script->enumSessions;
    }
    HRESULT Open(DPSESSIONDESC2* desc, DWORD flags) override {
        Script& s = *g_script;
        ++s.openCalls;
        s.openFlags = flags;
        s.openedWith = *desc;
        return s.open;
    }
    HRESULT Close() override { return DP_OK; }
    HRESULT CreateGroup(DPID* group, DPNAME*, void*, DWORD, DWORD) override {
        *group = 5;
        return g_script->createGroup;
    }
    HRESULT CreatePlayer(DPID* player, DPNAME*, AutoResetEvent*, void*, DWORD, DWORD) override {
        *player = 7;
        return g_script->createPlayer;
    }
    HRESULT DestroyPlayer(DPID) override { return DP_OK; }
    HRESULT Receive(DPID*, DPID*, DWORD, void*, DWORD*) override { return DPERR_NOMESSAGES; }
    HRESULT Send(DPID from, DPID to, DWORD flags, void* data, DWORD size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        g_script->sends.push_back({from, to, flags, {bytes, bytes + size}});
        return DP_OK;
    }
    HRESULT EnumPlayers(GUID*, LPDPENUMPLAYERSCALLBACK2, void*, DWORD) override { return DP_OK; }
    HRESULT GetCaps(DPCAPS*, DWORD) override { return DP_OK; }
};

HRESULT FakeLobbyCreate(GUID*, IDirectPlayLobbyA** lobby, void*, void*, DWORD) {
    *lobby = g_script->lobbyCreate == DP_OK ? new FakeLobby : nullptr;
    return g_script->lobbyCreate;
}

HRESULT FakeCreateInstance(const GUID& clsid, void*, DWORD context, const GUID& iid, void** object) {
    ++g_script->createInstanceCalls;
    g_script->sessionLog = dplay::LoadSessionConfig().log;
    EXPECT_TRUE(clsid == CLSID_DirectPlay);
    EXPECT_EQ(context, CLSCTX_INPROC_SERVER);
    EXPECT_TRUE(iid == IID_IDirectPlay3A);
    *object = g_script->createInstance == DP_OK ? new FakePlay : nullptr;
    return g_script->createInstance;
}

constexpr GUID kSessionA{0xA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kSessionB{0xB, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class GameSessionFakeTest : public ::testing::Test {
protected:
    GameSessionFakeTest() : lobby_("ann") { g_script = &script_; }
    ~GameSessionFakeTest() override { g_script = nullptr; }

    std::unique_ptr<GameSession> MakeSession() {
        auto session = std::make_unique<GameSession>(
            lobby_.client, lobby_.room, DirectPlayEntryPoints{&FakeLobbyCreate, &FakeCreateInstance});
        session->SetCreateOpenRetry(std::chrono::milliseconds(100), std::chrono::milliseconds(10));
        return session;
    }
    QString LobbyPane() const { return lobby_.window.Output(); }

    Script script_;
    LobbySide lobby_;
};

TEST_F(GameSessionFakeTest, AFailedLobbyCreationShowsTheCompatibilityTextAndEndsTheProgram) {
    script_.lobbyCreate = DPERR_GENERIC;
    auto session = MakeSession();
    EXPECT_THAT(lobby_.room.messageBoxes,
                ::testing::ElementsAre(QStringLiteral(
                    "DirectPlay: \r\nWhile some DirectPlay Services were found on this system\r\n"
                    "they are not compatible with this version of the\r\ngame. Is DirectPlay5a or later "
                    "installed?\r\nDPERR_GENERIC\r\n")));
    EXPECT_EQ(lobby_.room.endedWith, -1);
    // Were the program to go on, nothing would need the missing lobby object.
    session->HostSession(QStringLiteral("Alpha"));
    session->LaunchGame();
    EXPECT_EQ(script_.createInstanceCalls, 0);
    EXPECT_EQ(script_.runApplicationCalls, 0);
}

TEST_F(GameSessionFakeTest, ErrorTextsNameTheCodesOfTheTable) {
    struct Case {
        HRESULT code;
        const char* text;
    };
    const Case cases[] = {
        {DPERR_UNSUPPORTED, "DPERR_UNSUPPORTED\r\n"},
        {static_cast<HRESULT>(0x8877000Au), "DPERR_ACCESS_DENIED\r\n"},
        {static_cast<HRESULT>(0x887700DCu), "DPERR_NOSESSIONS\r\n"},
        {static_cast<HRESULT>(0x8877041Au), "DPERR_UNKNOWNAPPLICATION\r\n"},
        {static_cast<HRESULT>(0x8877009Bu), "DPERR_INVALIDGROUP\r\n"},
        {static_cast<HRESULT>(0x88770820u), "DPERR_LOGONDENIED\r\n"},
        {static_cast<HRESULT>(0x8007000Eu), "DPERR_OUTOFMEMORY\r\n"},
        {static_cast<HRESULT>(0x80040154u), ""},  // class not registered: not in the table
        {DP_OK, ""},
        {static_cast<HRESULT>(0x887700DDu), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectPlayErrorText(QStringLiteral("JOIN: ENUM:"), c.code),
                  QStringLiteral("DirectPlay: \r\nJOIN: ENUM:") + QLatin1String(c.text))
            << std::hex << c.code;
}

TEST_F(GameSessionFakeTest, HostingReportsEachFailingStepInTheLobbyPane) {
    struct Case {
        const char* what;
        void (*set)(Script&);
        const char* report;
        int createInstanceCalls;
        int isHost;
        bool thread;
    };
    const Case cases[] = {
        {"first address call fails", [](Script& s) { s.firstAddressCall = DPERR_GENERIC; },
         "DirectPlay: \r\nHOST:CreateCompoundAddress:DPERR_GENERIC\r\n", 0, 0, false},
        {"first address call reports no size", [](Script& s) { s.firstAddressCall = DP_OK; },
         "DirectPlay: \r\nHOST:CreateCompoundAddress:", 0, 0, false},
        {"second address call fails", [](Script& s) { s.secondAddressCall = DPERR_INVALIDPARAMS; },
         "DirectPlay: \r\nHOST:CreateCompoundAddress2:DPERR_INVALIDPARAMS\r\n", 0, 0, false},
        {"no session object", [](Script& s) { s.createInstance = static_cast<HRESULT>(0x80040154u); },
         "DirectPlay: \r\nHOST:CoCreateInstance:", 1, 0, false},
        {"connection refused", [](Script& s) { s.initializeConnection = DPERR_UNAVAILABLE; },
         "DirectPlay: \r\nHOST:InitializeConnection:DPERR_UNAVAILABLE\r\n", 1, 0, false},
        {"port held for good", [](Script& s) { s.open = DPERR_CANTCREATESESSION; },
         "DirectPlay: \r\nHOST:Open:DPERR_CANTCREATESESSION\r\n", 1, 0, false},
        {"no player", [](Script& s) { s.createPlayer = DPERR_CANTADDPLAYER; },
         "DirectPlay: \r\nCreatePlayer:DPERR_CANTADDPLAYER\r\n", 1, 1, true},
        {"no group", [](Script& s) { s.createGroup = DPERR_CANTCREATEGROUP; },
         "DirectPlay: \r\nHOST:CreateGroup:DPERR_CANTCREATEGROUP\r\n", 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script_ = Script{};
        lobby_.window.output.clear();
        c.set(script_);
        auto session = MakeSession();
        session->HostSession(QStringLiteral("Alpha"));
        EXPECT_EQ(LobbyPane(), QLatin1String(c.report));
        EXPECT_EQ(script_.createInstanceCalls, c.createInstanceCalls);
        EXPECT_EQ(session->isHost(), c.isHost);
        EXPECT_EQ(session->HasReceiveThread(), c.thread);
        EXPECT_EQ(lobby_.window.FieldTexts(LobbyWindow::Field::Status).contains(QStringLiteral("In Session")),
                  c.thread);
        lobby_.window.fields.clear();
        // Steps that need the session are skipped when there is none; leaving works either way.
        EXPECT_TRUE(session->PlayerNames().isEmpty());
        session->SendChatText(QStringLiteral("ann: hi"));
        session->DestroyLocalPlayer();
    }
}

// The layer's log lines come on its own thread and show in the lobby pane in debug mode only:
// a session object made outside debug mode has no log, and one made in it stops showing lines
// once debug mode is off.
TEST_F(GameSessionFakeTest, TheSessionLogReachesTheLobbyPaneInDebugModeOnly) {
    const auto logFromLayerThread = [](const std::function<void(const std::string&)>& log) {
        std::thread([&] {
            log("refused IdGrant from member 2 (link 7): only the session's host sends it");
        }).join();
        QCoreApplication::processEvents();
    };
    {
        auto session = MakeSession();
        session->HostSession(QStringLiteral("Alpha"));
        EXPECT_FALSE(script_.sessionLog) << "normal mode";
    }
    lobby_.client.SetDebugMode(true);
    auto session = MakeSession();
    session->HostSession(QStringLiteral("Beta"));
    ASSERT_TRUE(script_.sessionLog);
    EXPECT_FALSE(dplay::LoadSessionConfig().log) << "later objects are made without it";
    logFromLayerThread(script_.sessionLog);
    EXPECT_EQ(lobby_.window.sessionLog,
              QStringList{QStringLiteral("DEBUG: SESSION: refused IdGrant from member 2 (link 7): only the "
                                         "session's host sends it\r\n")});
    lobby_.client.SetDebugMode(false);
    logFromLayerThread(script_.sessionLog);
    EXPECT_EQ(lobby_.window.sessionLog.size(), 1);
    EXPECT_EQ(LobbyPane(), QString());
}

TEST_F(GameSessionFakeTest, HostingOpensTheRoomSessionWithItsDescription) {
    auto session = MakeSession();
    session->HostSession(QStringLiteral("Alpha"));
    EXPECT_EQ(script_.openCalls, 1);
    EXPECT_EQ(script_.openFlags, DPOPEN_CREATE);
    EXPECT_EQ(script_.openedWith.dwFlags, 0x44u);
    EXPECT_TRUE(script_.openedWith.guidApplication ==
                (GUID{0x9E0A7000, 0xEC09, 0x11D1, {0x8C, 0x00, 0x00, 0x00, 0xC0, 0x87, 0xA6, 0xE9}}));
    EXPECT_TRUE(script_.openedWith.guidInstance == GUID_NULL);
    EXPECT_EQ(script_.openedWith.dwMaxPlayers, 0u)
        << "the Create dialog's maximum does not limit the session";
    EXPECT_STREQ(script_.openedWith.lpszSessionNameA, "Alpha");
    EXPECT_EQ(script_.openedWith.lpszPasswordA, nullptr);
    // Hosting builds the address of this machine: an INet field of 200 zero bytes.
    EXPECT_EQ(script_.inetField, std::vector<std::uint8_t>(200, 0));
    EXPECT_EQ(session->isHost(), 1);
    EXPECT_TRUE(session->HasReceiveThread());
    EXPECT_EQ(LobbyPane(), QString());
}

TEST_F(GameSessionFakeTest, ChatAndLaunchGoFromTheLocalPlayerToEveryoneGuaranteed) {
    auto session = MakeSession();
    session->JoinSession(QStringLiteral("127.0.0.9"));
    session->SendChatText(QStringLiteral("ann: hi"));
    session->SendLaunchMessage();
    ASSERT_EQ(script_.sends.size(), 2u);
    const std::vector<std::uint8_t> chat = {0, 0, 0, 0, 'a', 'n', 'n', ':', ' ', 'h', 'i', 0, 0, 0, 0};
    for (const Script::Sent& sent : script_.sends) {
        EXPECT_EQ(sent.from, 7u);
        EXPECT_EQ(sent.to, 0u);
        EXPECT_EQ(sent.flags, DPSEND_GUARANTEED) << "a lossy link would lose unguaranteed lines";
    }
    EXPECT_EQ(script_.sends[0].bytes, chat);
    EXPECT_EQ(script_.sends[1].bytes, (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST_F(GameSessionFakeTest, TheCreateOpenIsTriedAgainForItsBoundOnly) {
    script_.open = DPERR_CANTCREATESESSION;
    auto session = MakeSession();
    session->SetCreateOpenRetry(std::chrono::milliseconds(200), std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    session->HostSession(QStringLiteral("Alpha"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(script_.openCalls, 3);
    EXPECT_LT(script_.openCalls, 20) << "tries too fast: no pause between them";
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(GameSessionFakeTest, JoiningAddressesTheHostAndJoinsTheSessionReportedLast) {
    script_.sessionsFound = {kSessionA, kSessionB};
    auto session = MakeSession();
    session->JoinSession(QStringLiteral("10.0.0.7"));
    EXPECT_EQ(script_.openCalls, 1);
    EXPECT_EQ(script_.openFlags, 0x81u);
    EXPECT_TRUE(script_.openedWith.guidInstance == kSessionB);
    std::vector<std::uint8_t> inet(200, 0);
    std::memcpy(inet.data(), "10.0.0.7", 8);
    EXPECT_EQ(script_.inetField, inet);
    EXPECT_EQ(session->hostAddress(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(session->isHost(), 0);
    EXPECT_TRUE(session->HasReceiveThread());
    EXPECT_THAT(lobby_.window.FieldTexts(LobbyWindow::Field::Status), ::testing::ElementsAre("In Session"));
    EXPECT_TRUE(lobby_.room.messageBoxes.isEmpty());
}

TEST_F(GameSessionFakeTest, AHostAddressIsCutToItsFirst199Characters) {
    auto session = MakeSession();
    const QString address(250, QLatin1Char('h'));
    session->JoinSession(address);
    std::vector<std::uint8_t> inet(200, 0);
    std::fill(inet.begin(), inet.begin() + 199, 'h');
    EXPECT_EQ(script_.inetField, inet);
}

TEST_F(GameSessionFakeTest, AJoinThatFindsNoSessionShowsTheOpenFailureAndStops) {
    script_.enumSessions = DPERR_TIMEOUT;
    script_.open = DPERR_NOSESSIONS;
    auto session = MakeSession();
    session->JoinSession(QStringLiteral("127.0.0.9"));
    EXPECT_EQ(LobbyPane(), QStringLiteral("DirectPlay: \r\nJOIN: ENUM:DPERR_TIMEOUT\r\n"));
    EXPECT_TRUE(script_.openedWith.guidInstance == GUID_NULL) << "opened with an all-zero description";
    EXPECT_THAT(lobby_.room.messageBoxes,
                ::testing::ElementsAre(QStringLiteral(
                    "DirectPlay: \r\nJoin GameRoom, Failure to Open\r\nDPERR_NOSESSIONS\r\n")));
    EXPECT_FALSE(session->HasReceiveThread());
    EXPECT_FALSE(session->Latency().has_value());
}

TEST_F(GameSessionFakeTest, JoinSilentlyStopsWithoutASessionObjectOrConnection) {
    for (const bool noObject : {true, false}) {
        script_ = Script{};
        (noObject ? script_.createInstance : script_.initializeConnection) = DPERR_GENERIC;
        auto session = MakeSession();
        session->JoinSession(QStringLiteral("127.0.0.9"));
        EXPECT_EQ(script_.openCalls, 0);
        EXPECT_EQ(LobbyPane(), QString());
        EXPECT_TRUE(lobby_.room.messageBoxes.isEmpty());
    }
}

TEST_F(GameSessionFakeTest, LaunchHandsTheGameItsOwnSessionAndTheRoomPlayer) {
    ASSERT_TRUE(lobby_.connected);
    lobby_.client.BeginRoomVisit(QStringLiteral("Alpha"), nullptr);
    for (const bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "joiner");
        script_ = Script{};
        script_.sessionsFound = {kSessionA};
        auto session = MakeSession();
        if (host)
            session->HostSession(QStringLiteral("Alpha"));
        else
            session->JoinSession(QStringLiteral("10.0.0.7"));
        session->LaunchGame();
        ASSERT_EQ(script_.runApplicationCalls, 1);
        EXPECT_EQ(script_.launchConnection.dwFlags, host ? 2u : 1u);
        EXPECT_TRUE(script_.launchConnection.guidSP == DPSPGUID_TCPIP);
        EXPECT_EQ(script_.launchSession.dwFlags, 0u);
        EXPECT_TRUE(script_.launchSession.guidInstance ==
                    (GUID{0xD559FC00, 0xDC12, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}}));
        EXPECT_TRUE(script_.launchSession.guidApplication ==
                    (GUID{0x419E7280, 0xDF04, 0x11CF, {0x98, 0x4F, 0x00, 0xA0, 0x24, 0x32, 0xAE, 0xEB}}));
        EXPECT_EQ(script_.launchSession.dwMaxPlayers, 0u);
        EXPECT_EQ(script_.launchSession.dwCurrentPlayers, 0u);
        EXPECT_EQ(script_.launchSession.lpszPasswordA, nullptr);
        EXPECT_EQ(script_.launchSessionName, "Alpha");
        EXPECT_EQ(script_.launchShortName, "ann");
        EXPECT_EQ(script_.launchLongName, "ann");
        // The address built last, from the host's address (empty on the host).
        std::vector<std::uint8_t> inet(200, 0);
        if (!host) std::memcpy(inet.data(), "10.0.0.7", 8);
        EXPECT_EQ(script_.inetField, inet);
        EXPECT_EQ(script_.launchAddress, script_.builtAddress);
    }
    EXPECT_EQ(lobby_.client.inGame(), 1);
    EXPECT_EQ(lobby_.Sent(), "INGAME\r\nINGAME\r\n");
}

TEST_F(GameSessionFakeTest, AFailedLaunchStillTellsTheLobbyTheGameIsOn) {
    ASSERT_TRUE(lobby_.connected);
    script_.runApplication = DPERR_UNKNOWNAPPLICATION;
    auto session = MakeSession();
    session->HostSession(QStringLiteral("Alpha"));
    session->LaunchGame();
    EXPECT_EQ(lobby_.room.roomText, QStringLiteral("DirectPlay: \r\nLAUNCH: DPERR_UNKNOWNAPPLICATION\r\n"));
    EXPECT_EQ(lobby_.client.inGame(), 1);
    EXPECT_EQ(lobby_.Sent(), "INGAME\r\n");
}

TEST_F(GameSessionFakeTest, NoLaunchWithoutAnAddress) {
    ASSERT_TRUE(lobby_.connected);
    auto session = MakeSession();
    session->HostSession(QStringLiteral("Alpha"));
    script_.firstAddressCall = DPERR_OUTOFMEMORY;
    session->LaunchGame();
    EXPECT_EQ(LobbyPane(),
              QStringLiteral("DirectPlay: \r\nHOST:CreateCompoundAddress:DPERR_OUTOFMEMORY\r\n"));
    EXPECT_EQ(script_.runApplicationCalls, 0);
    EXPECT_EQ(lobby_.client.inGame(), 1);
    EXPECT_EQ(lobby_.Sent(), "INGAME\r\n");
}

}  // namespace
