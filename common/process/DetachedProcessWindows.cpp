#include <windows.h>

#include <QDir>
#include <QStandardPaths>
#include <algorithm>

#include "DetachedProcess.h"

namespace {

// CreateProcessW's environment block: "name=value" texts, sorted without regard to case as
// Windows keeps them, each ended by a NUL, and one more NUL at the end.
std::wstring EnvironmentBlock(const QProcessEnvironment& environment) {
    QStringList entries = environment.toStringList();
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

}  // namespace

// CreateProcessW with bInheritHandles off: the program gets none of the caller's handles, and
// without a console of its own no standard handles either.
qint64 StartDetachedProgram(const QString& program, const QStringList& arguments,
                            const QString& workingFolder, const QProcessEnvironment& environment) {
    QString executable = program;
    if (!program.contains(u'/') && !program.contains(u'\\'))
        executable = QStandardPaths::findExecutable(
            program, environment.value(QStringLiteral("PATH")).split(u';', Qt::SkipEmptyParts));
    if (executable.isEmpty()) return 0;
    executable = QDir::toNativeSeparators(executable);
    const QString line = WindowsCommandLine(executable, arguments);
    if (line.isEmpty()) return 0;
    std::wstring commandLine = line.toStdWString();  // CreateProcessW may write into it
    std::wstring environmentBlock = EnvironmentBlock(environment);
    const std::wstring application = executable.toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(workingFolder).toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS,
                          environmentBlock.data(), folder.empty() ? nullptr : folder.c_str(), &startup,
                          &started))
        return 0;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return static_cast<qint64>(started.dwProcessId);
}
