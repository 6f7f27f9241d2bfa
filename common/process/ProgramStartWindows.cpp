// Starting and watching programs on Windows: CreateProcessW from the argument list, inheriting
// no handle at all (so neither the lobby connection, nor the room's session sockets, nor
// standard handles: the started program, detached, has none); its end through its process
// handle.
#include <windows.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <QWinEventNotifier>
#include <algorithm>
#include <string>

#include "ProgramStart.h"

namespace process {
namespace {

// CreateProcessW's environment block: "name=value" texts, sorted without regard to case as
// Windows keeps them, each ended by a NUL, and one more NUL at the end.
std::wstring EnvironmentBlock(QStringList entries) {
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    std::wstring block;
    for (const QString& entry : entries) {
        block += entry.toStdWString();
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

QString FindProgram(const ProgramStart& start) {
    if (start.program.contains(u'/') || start.program.contains(u'\\')) return start.program;
    const QStringList environment =
        start.environment.value_or(QProcessEnvironment::systemEnvironment().toStringList());
    QStringList path;
    for (const QString& entry : environment)
        if (entry.startsWith(QLatin1String("PATH="), Qt::CaseInsensitive))
            path = entry.mid(5).split(u';', Qt::SkipEmptyParts);
    return QStandardPaths::findExecutable(start.program, path);
}

}  // namespace

qint64 StartDetached(const ProgramStart& start) {
    const QString executable = QDir::toNativeSeparators(FindProgram(start));
    if (executable.isEmpty()) return 0;
    QStringList arguments = start.argumentTexts;
    if (arguments.isEmpty())
        for (const QByteArray& argument : start.arguments) arguments << QString::fromUtf8(argument);
    const QString line = WindowsCommandLine(executable, arguments);
    if (line.isEmpty()) return 0;
    std::wstring commandLine = line.toStdWString();  // CreateProcessW may write into it
    std::wstring environment;
    if (start.environment) environment = EnvironmentBlock(*start.environment);
    const std::wstring application = executable.toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(start.workingFolder).toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS,
                          start.environment ? environment.data() : nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &started))
        return 0;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return static_cast<qint64>(started.dwProcessId);
}

struct ProcessEndWatch::Platform {
    HANDLE process = nullptr;
    std::unique_ptr<QWinEventNotifier> notifier;
    ~Platform() {
        notifier.reset();
        if (process != nullptr) CloseHandle(process);
    }
};

ProcessEndWatch::ProcessEndWatch(qint64 processId, QObject* parent)
    : QObject(parent), processId_(processId), platform_(std::make_unique<Platform>()) {
    platform_->process =
        processId > 0 ? OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId)) : nullptr;
    if (platform_->process == nullptr) {
        QTimer::singleShot(0, this, &ProcessEndWatch::Finish);
        return;
    }
    platform_->notifier = std::make_unique<QWinEventNotifier>(platform_->process);
    connect(platform_->notifier.get(), &QWinEventNotifier::activated, this, &ProcessEndWatch::Finish);
}

ProcessEndWatch::~ProcessEndWatch() = default;

void ProcessEndWatch::Finish() {
    if (ended_) return;
    ended_ = true;
    if (platform_->notifier) platform_->notifier->setEnabled(false);
    emit ended();
}

}  // namespace process
