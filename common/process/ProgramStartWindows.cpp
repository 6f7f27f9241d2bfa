// Starting and watching programs on Windows: a process created detached, its standard handles
// on NUL; its end through its process handle.
#include <windows.h>

#include <QProcess>
#include <QTimer>
#include <QWinEventNotifier>

#include "ProgramStart.h"

namespace process {

qint64 StartDetached(const ProgramStart& start) {
    QStringList arguments = start.argumentTexts;
    if (arguments.isEmpty())
        for (const QByteArray& argument : start.arguments) arguments << QString::fromUtf8(argument);
    QProcess program;
    program.setProgram(start.program);
    program.setArguments(arguments);
    program.setWorkingDirectory(start.workingFolder);
    if (start.environment) program.setEnvironment(*start.environment);
    program.setStandardInputFile(QProcess::nullDevice());
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* create) {
        create->flags |= CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    });
    qint64 processId = 0;
    return program.startDetached(&processId) ? processId : 0;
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
