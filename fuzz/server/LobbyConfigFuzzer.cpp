// lobbyd's configuration file, as --config names it. Every reading ends in a clear error or in
// settings that can run (LobbyOptionsChecks.h); the file's line ends do not matter (the same
// file with CR LF reads the same, errors on the same lines); reading it again gives the same.
#include <cstdint>

#include "LobbyOptionsChecks.h"

namespace {
corvelle::lobbyd::OptionsOutcome ReadAs(const QByteArray& text) {
    QFile file(QStringLiteral("fuzz.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(text);
    file.close();
    return corvelle::lobbyd::ParseLobbyOptions(
        {QStringLiteral("lobbyd"), QStringLiteral("--config=fuzz.conf")});
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    lobbyd_fuzz::EnterSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Files are named inside the sandbox only.
    if (text.contains('/')) return 0;
    const corvelle::lobbyd::OptionsOutcome outcome = ReadAs(text);
    lobbyd_fuzz::CheckOutcome(outcome);
    const QString summary = lobbyd_fuzz::Summary(outcome);
    lobbyd_fuzz::Check(lobbyd_fuzz::Summary(ReadAs(text)) == summary);
    if (!text.contains('\r'))
        lobbyd_fuzz::Check(lobbyd_fuzz::Summary(ReadAs(QByteArray(text).replace("\n", "\r\n"))) == summary);
    return 0;
}
