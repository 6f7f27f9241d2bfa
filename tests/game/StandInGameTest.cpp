// The stand-in game as a program: started by hand, registering itself, and two copies started
// by the session layer's launch (the joiner before the host) meeting in one session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "DPlay.h"
#include "DirectPlayRegistry.h"

namespace {

constexpr GUID kGameApplication{0x419E7280, 0xDF04, 0x11CF, {0x98, 0x4F, 0x00, 0xA0, 0x24, 0x32, 0xAE, 0xEB}};
constexpr GUID kGameInstance{0xD559FC00, 0xDC12, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// Nothing here needs the event loop: the games are other processes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QString ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class StandInGameTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const QString& name : QDir(logs_.path()).entryList(QDir::Files)) {
            const QRegularExpressionMatch pid =
                QRegularExpression(QStringLiteral("launched pid=(\\d+)")).match(ReadFile(LogPath(name)));
            if (pid.hasMatch()) ::kill(pid.captured(1).toInt(), SIGKILL);
        }
    }
    QString LogPath(const QString& name) const { return logs_.path() + QLatin1Char('/') + name; }

    // What RunApplication starts for a room's launch by `player`.
    HRESULT Launch(bool create, const char* player, const char* hostAddress) {
        IDirectPlayLobbyA* lobby = nullptr;
        if (DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0) != DP_OK) return DPERR_GENERIC;
        char inet[200] = {};
        std::strncpy(inet, hostAddress, 199);
        GUID tcp = DPSPGUID_TCPIP;
        const DPCOMPOUNDADDRESSELEMENT elements[2] = {{DPAID_ServiceProvider, sizeof(GUID), &tcp},
                                                      {DPAID_INet, 200, inet}};
        DWORD size = 0;
        lobby->CreateCompoundAddress(elements, 2, nullptr, &size);
        std::vector<std::uint8_t> address(size);
        lobby->CreateCompoundAddress(elements, 2, address.data(), &size);
        DPSESSIONDESC2 session{};
        session.dwSize = sizeof session;
        session.guidInstance = kGameInstance;
        session.guidApplication = kGameApplication;
        session.lpszSessionNameA = const_cast<char*>("Alpha");
        DPNAME name{sizeof(DPNAME), 0, const_cast<char*>(player), const_cast<char*>(player)};
        DPLCONNECTION connection{};
        connection.dwSize = sizeof connection;
        connection.dwFlags = create ? DPLCONNECTION_CREATESESSION : DPLCONNECTION_JOINSESSION;
        connection.lpSessionDesc = &session;
        connection.lpPlayerName = &name;
        connection.guidSP = DPSPGUID_TCPIP;
        connection.lpAddress = address.data();
        connection.dwAddressSize = size;
        DWORD appId = 0;
        const HRESULT result = lobby->RunApplication(0, &appId, &connection, nullptr);
        lobby->Release();
        return result;
    }

    QTemporaryDir logs_;
};

TEST_F(StandInGameTest, StartedByHandItSaysWhereToStartItAndFails) {
    QProcess game;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("CORVELLE_DPLAY_CONNECTION"));
    game.setProcessEnvironment(environment);
    game.start(QStringLiteral(VANTOR_STANDIN_PATH), {});
    ASSERT_TRUE(game.waitForFinished(10000));
    EXPECT_EQ(game.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(game.exitCode(), 2);
    EXPECT_THAT(game.readAllStandardError().toStdString(),
                ::testing::HasSubstr("vantor-standin: must be started from a game room.\n"));
    EXPECT_EQ(game.readAllStandardOutput(), QByteArray());
}

// Help and version open no window: they answer on a machine without any display.
TEST_F(StandInGameTest, HelpAndVersionAnswerWithoutADisplay) {
    const struct {
        QString argument;
        const char* expected;
    } cases[] = {
        {QStringLiteral("--help"), "Usage: "},
        {QStringLiteral("-h"), "--register"},
        {QStringLiteral("--version"), "vantor-standin " CORVELLE_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        QProcess game;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        game.setProcessEnvironment(environment);
        game.start(QStringLiteral(VANTOR_STANDIN_PATH), {c.argument});
        ASSERT_TRUE(game.waitForFinished(10000));
        EXPECT_EQ(game.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(game.exitCode(), 0);
        EXPECT_THAT(game.readAllStandardOutput().toStdString(), ::testing::HasSubstr(c.expected));
    }
}

TEST_F(StandInGameTest, RegisteredItIsWhatALaunchStartsAndTheJoinerWaitsForTheHost) {
    QProcess registering;
    registering.start(QStringLiteral(VANTOR_STANDIN_PATH), {QStringLiteral("--register")});
    ASSERT_TRUE(registering.waitForFinished(10000));
    ASSERT_EQ(registering.exitCode(), 0) << registering.readAllStandardError().toStdString();
    const std::optional<dplay::RegisteredApplication> app = dplay::FindApplication(kGameApplication);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->program, QFileInfo(QStringLiteral(VANTOR_STANDIN_PATH)).absoluteFilePath());
    EXPECT_TRUE(app->arguments.isEmpty());

    ::setenv("CORVELLE_DPLAY_PORT", "47740", 1);  // the games take the next one
    ::setenv("CORVELLE_DPLAY_BIND", "127.0.12.1", 1);
    ::setenv("VANTOR_STANDIN_LOG", (logs_.path() + QStringLiteral("/{player}.log")).toLocal8Bit().constData(),
             1);
    ASSERT_EQ(Launch(false, "bob", "127.0.12.1"), DP_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_EQ(Launch(true, "ann", ""), DP_OK);

    const auto bothIn = [&] {
        return ReadFile(LogPath("ann.log")).contains(QStringLiteral("players count=2 names=ann,bob")) &&
               ReadFile(LogPath("bob.log")).contains(QStringLiteral("players count=2 names=ann,bob"));
    };
    EXPECT_TRUE(WaitUntil(bothIn, 15000))
        << ReadFile(LogPath("ann.log")).toStdString() << ReadFile(LogPath("bob.log")).toStdString();
    const QRegularExpression opened(QStringLiteral("session (created|joined) name=Alpha instance=(\\S+)"));
    const QRegularExpressionMatch created = opened.match(ReadFile(LogPath("ann.log")));
    const QRegularExpressionMatch joined = opened.match(ReadFile(LogPath("bob.log")));
    ASSERT_TRUE(created.hasMatch() && joined.hasMatch());
    EXPECT_EQ(created.captured(1) + joined.captured(1), QStringLiteral("createdjoined"));
    EXPECT_EQ(created.captured(2), joined.captured(2));
    ::unsetenv("CORVELLE_DPLAY_BIND");
}

}  // namespace
