#include "ServerText.h"

#include <QStringDecoder>

#include "DetachedProcess.h"

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#endif

namespace {

// Windows-1252's characters for 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString FromWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        *out++ = QChar(code >= 0x80 && code < 0xA0 ? kHighControls[code - 0x80] : char16_t(code));
    }
    return text;
}

}  // namespace

QString DecodeServerText(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? FromWindows1252(bytes) : text;
}

bool StartDetachedWithArgument(const QString& program, const QByteArray& argument) {
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(program);
    char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(argument.constData()),
                          nullptr};
    // Twice forked, so that the program is nobody's child here and leaves no zombie; only
    // calls that are safe after fork in a threaded program run in between.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::fork() == 0) {
            ::setsid();
            ::execv(argv[0], argv);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
#else
    return StartDetachedProgram(program, {DecodeServerText(argument)}, QString(),
                                QProcessEnvironment::systemEnvironment()) != 0;
#endif
}
