#include "StandInGame.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>

#include "DirectPlayRegistry.h"

namespace {

QString Text(const char* text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

// A name as a piece of a file name: nothing in it may reach another folder.
QString FileNamePart(QString name) {
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))) c = QLatin1Char('_');
    return name;
}

QString ResultText(HRESULT result) {
    return QStringLiteral("0x%1").arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0'));
}

BOOL KeepLastSession(const DPSESSIONDESC2* desc, DWORD*, DWORD flags, void* context) {
    if ((flags & DPESC_TIMEDOUT) != 0) return false;
    if (desc != nullptr) *static_cast<DPSESSIONDESC2*>(context) = *desc;
    return true;
}

BOOL CollectName(DPID, DWORD, const DPNAME* name, DWORD, void* context) {
    static_cast<QStringList*>(context)->append(name != nullptr ? Text(name->lpszShortNameA) : QString());
    return true;
}

}  // namespace

StandInGame::StandInGame(std::vector<std::uint8_t> settings, const Options& options)
    : settings_(std::move(settings)),
      connection_(reinterpret_cast<DPLCONNECTION*>(settings_.data())),
      options_(options),
      sessionLabel_(new QLabel(this)),
      playerList_(new QListWidget(this)) {
    if (!options_.logPath.isEmpty()) {
        // One log per player when several games share a machine: "{player}" names it.
        QString path = options_.logPath;
        if (connection_->lpPlayerName != nullptr)
            path.replace(QStringLiteral("{player}"),
                         FileNamePart(Text(connection_->lpPlayerName->lpszShortNameA)));
        log_.setFileName(path);
        log_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sessionLabel_);
    layout->addWidget(playerList_);
    const QString name = Text(connection_->lpSessionDesc->lpszSessionNameA);
    setWindowTitle(QStringLiteral("Vantor stand-in: ") + name);
    sessionLabel_->setText(QStringLiteral("Session: ") + name);
    resize(320, 240);
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, [this] { DrainQueue(); });
}

StandInGame::~StandInGame() {
    poll_.stop();
    if (directPlay_ != nullptr) directPlay_->Release();
}

void StandInGame::Log(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    if (log_.isOpen()) {
        log_.write(bytes);
        log_.flush();
    }
}

bool StandInGame::Start() {
    const bool create = (connection_->dwFlags & DPLCONNECTION_CREATESESSION) != 0;
    const QString player =
        connection_->lpPlayerName ? Text(connection_->lpPlayerName->lpszShortNameA) : QString();
    Log(QStringLiteral("launched pid=%1 mode=%2 session=%3 player=%4")
            .arg(QCoreApplication::applicationPid())
            .arg(create ? QStringLiteral("create") : QStringLiteral("join"))
            .arg(Text(connection_->lpSessionDesc->lpszSessionNameA), player));
    void* object = nullptr;
    HRESULT result =
        CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay3A, &object);
    directPlay_ = static_cast<IDirectPlay3A*>(object);
    if (result == DP_OK) result = directPlay_->InitializeConnection(connection_->lpAddress, 0);
    if (result == DP_OK) result = create ? CreateSession() : JoinSession();
    if (result == DP_OK)
        result = directPlay_->CreatePlayer(&localPlayer_, connection_->lpPlayerName, &receiveEvent_, nullptr,
                                           0, 0);
    if (result != DP_OK) {
        Log(QStringLiteral("failed result=") + ResultText(result));
        return false;
    }
    char instance[40];
    const GUID& g = session_.guidInstance;
    std::snprintf(instance, sizeof instance, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    Log(QStringLiteral("session %1 name=%2 instance=%3")
            .arg(create ? QStringLiteral("created") : QStringLiteral("joined"),
                 Text(connection_->lpSessionDesc->lpszSessionNameA), QLatin1String(instance)));
    ShowPlayers();
    poll_.start();
    return true;
}

// The launch's description, as the room gave it; the layer fills in the new session's instance.
// A game of an earlier launch that is just ending may still hold the port for a moment.
HRESULT StandInGame::CreateSession() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (true) {
        session_ = *connection_->lpSessionDesc;
        const HRESULT result = directPlay_->Open(&session_, DPOPEN_CREATE);
        if (result == DP_OK || std::chrono::steady_clock::now() >= deadline) return result;
        QThread::msleep(100);
    }
}

// The host's game may still be starting: keep looking at its address for a while. Soon again:
// a host whose port is open but whose session is not made yet answers at once that it has none,
// and every game of the launch waits for the last one to join.
HRESULT StandInGame::JoinSession() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.joinTimeoutMs);
    HRESULT result = DPERR_NOSESSIONS;
    while (true) {
        DPSESSIONDESC2 wanted{};
        wanted.dwSize = sizeof wanted;
        DPSESSIONDESC2 found{};
        directPlay_->EnumSessions(&wanted, 0, &KeepLastSession, &found, DPENUMSESSIONS_RETURNSTATUS);
        if (found.guidInstance != GUID_NULL) {
            result = directPlay_->Open(&found, DPOPEN_JOIN | DPOPEN_RETURNSTATUS);
            if (result == DP_OK) {
                session_ = found;
                return DP_OK;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return result;
        QThread::msleep(10);
    }
}

void StandInGame::DrainQueue() {
    while (true) {
        DPID from = 0;
        DPID to = 0;
        DWORD size = static_cast<DWORD>(buffer_.size());
        const HRESULT result = directPlay_->Receive(&from, &to, DPRECEIVE_ALL,
                                                    buffer_.empty() ? nullptr : buffer_.data(), &size);
        if (result == DPERR_BUFFERTOOSMALL && size > buffer_.size()) {
            buffer_.assign(size, 0);
            continue;
        }
        if (result != DP_OK) return;
        if (from != DPID_SYSMSG || size < sizeof(DWORD)) continue;
        const DWORD type = reinterpret_cast<const DPMSG_GENERIC*>(buffer_.data())->dwType;
        if (type == DPSYS_CREATEPLAYERORGROUP && size >= sizeof(DPMSG_CREATEPLAYERORGROUP)) {
            const auto* message = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP*>(buffer_.data());
            Log(QStringLiteral("player joined name=") + Text(message->dpnName.lpszShortNameA));
            ShowPlayers();
        } else if (type == DPSYS_DESTROYPLAYERORGROUP && size >= sizeof(DPMSG_DESTROYPLAYERORGROUP)) {
            const auto* message = reinterpret_cast<const DPMSG_DESTROYPLAYERORGROUP*>(buffer_.data());
            Log(QStringLiteral("player left name=") + Text(message->dpnName.lpszShortNameA));
            ShowPlayers();
        } else if (type == DPSYS_HOST) {
            Log(QStringLiteral("host"));
        } else if (type == DPSYS_SESSIONLOST) {
            Log(QStringLiteral("session lost"));
        }
    }
}

void StandInGame::ShowPlayers() {
    QStringList names;
    directPlay_->EnumPlayers(nullptr, &CollectName, &names, 0);
    names.sort();
    playerList_->clear();
    playerList_->addItems(names);
    Log(QStringLiteral("players count=%1 names=%2").arg(names.size()).arg(names.join(QLatin1Char(','))));
}
