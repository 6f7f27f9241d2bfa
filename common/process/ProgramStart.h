// Starting a program that outlives its caller, with nothing of the caller's but what it is
// given, and watching for its end. One file per platform implements it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace process {

struct ProgramStart {
    // A path, or a name looked up on the PATH of the environment it gets.
    QString program;
    // Passed as they are, byte for byte; no shell sees them.
    QList<QByteArray> arguments;
    // The same arguments as text, for a platform whose programs take text (Windows); empty:
    // the bytes read as UTF-8 there. POSIX passes the bytes.
    QStringList argumentTexts;
    // Where it starts; empty: the caller's folder.
    QString workingFolder;
    // Its whole environment ("NAME=value"); none: the caller's.
    std::optional<QStringList> environment;
};

// Starts the program detached: nobody's child here (it leaves no zombie and needs no waiting
// for), in a session of its own, its standard input, output and error on the null device and
// none of the caller's other descriptors open (the lobby connection, the room's session socket,
// the pipes of whoever reads the caller's output). The process id once the program runs; 0 when
// it could not be started (not found, not executable, no such folder).
qint64 StartDetached(const ProgramStart& start);

// The Windows command line that hands `program` and `arguments` over unchanged to a program
// that splits it as the C runtime does (CommandLineToArgvW's rules): the program quoted, each
// argument quoted when it is empty or holds a blank or a quote, with the backslashes before a
// quote doubled. Empty when the program holds a quote, which no Windows path can.
QString WindowsCommandLine(const QString& program, const QStringList& arguments);

// Emits ended() once when the process with that id has ended (at once, on the next turn of the
// event loop, when it is gone already). Lives on the thread that made it.
class ProcessEndWatch : public QObject {
    Q_OBJECT

public:
    explicit ProcessEndWatch(qint64 processId, QObject* parent = nullptr);
    ~ProcessEndWatch() override;

    qint64 processId() const { return processId_; }
    bool HasEnded() const { return ended_; }

signals:
    void ended();

private:
    void Finish();

    struct Platform;
    qint64 processId_;
    bool ended_ = false;
    std::unique_ptr<Platform> platform_;
};

}  // namespace process
