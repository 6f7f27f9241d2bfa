// lobbyd's command line: arguments separated by zero bytes, the program's name in front. Every
// reading ends in a clear error or in settings that can run (LobbyOptionsChecks.h), and reading
// the same arguments again, as a reload does, gives the same.
#include <cstdint>

#include "LobbyOptionsChecks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    lobbyd_fuzz::EnterSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Files are named inside the sandbox only.
    if (input.contains('/')) return 0;
    QStringList arguments = {QStringLiteral("lobbyd")};
    for (const QByteArray& argument : input.split('\0')) arguments.append(QString::fromUtf8(argument));
    const corvelle::lobbyd::OptionsOutcome outcome = corvelle::lobbyd::ParseLobbyOptions(arguments);
    lobbyd_fuzz::CheckOutcome(outcome);
    lobbyd_fuzz::Check(lobbyd_fuzz::Summary(corvelle::lobbyd::ParseLobbyOptions(arguments)) ==
                       lobbyd_fuzz::Summary(outcome));
    return 0;
}
