// A destination from the lobby server, resolved in a small game folder full of links: whatever
// the rest of the path holds, an accepted path must lie inside the folder as the kernel's
// ordinary resolution has it, the one the later steps use.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "FolderGuard.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}

struct Tree {
    QString root, game, realGame;
};

// game/ holds a file, a subfolder and links of every kind: in, out (relative and absolute),
// to a file outside, to itself, in a loop and dangling; outside/ lies beside it.
const Tree& MakeTree() {
    static const Tree tree = [] {
        char pattern[] = "/tmp/fuzz-folder-guard-XXXXXX";
        Require(::mkdtemp(pattern) != nullptr);
        Tree t;
        t.root = QString::fromLocal8Bit(pattern);
        t.game = t.root + "/game";
        for (const char* dir : {"game/maps/deep", "outside/sub"}) Require(QDir().mkpath(t.root + "/" + dir));
        for (const char* file : {"game/patch.exe", "game/maps/one.map", "outside/x.bin"}) {
            QFile f(t.root + "/" + file);
            Require(f.open(QIODevice::WriteOnly));
        }
        const std::pair<const char*, QString> links[] = {
            {"in", "maps"},
            {"deepin", "maps/deep"},
            {"out", "../outside"},
            {"abs", t.root + "/outside"},
            {"file.exe", "../outside/x.bin"},
            {"loop", "loop"},
            {"self", "."},
            {"dang", "missing"},
            {"dangout", "../outside/missing"},
            {"maps/up", ".."},
            {"maps/deep/up2", "../.."},
        };
        for (const auto& [name, target] : links) Require(QFile::link(target, t.game + "/" + name));
        t.realGame = QFileInfo(t.game).canonicalFilePath();
        static QString removeAtExit;
        removeAtExit = t.root;
        std::atexit([] { QDir(removeAtExit).removeRecursively(); });
        return t;
    }();
    return tree;
}

bool Inside(const QString& real, const QString& folder) {
    return real == folder || real.startsWith(folder + QLatin1Char('/'));
}

// Where ordinary path resolution takes `path`: the file itself, or its folder and its name.
QString OrdinaryResolution(const QString& path) {
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty()) return real;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = QFileInfo(path.left(cut)).canonicalFilePath();
    return parent.isEmpty() ? QString() : parent + path.mid(cut);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024) return 0;
    const Tree& tree = MakeTree();
    QString rest = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));  // as the macro expansion reads the template
    const QString path = tree.game + QLatin1Char('/') + rest;
    const QString resolved = ResolveInsideFolder(path, tree.game);
    if (resolved.isNull()) return 0;
    if (resolved.contains(QChar(0))) std::abort();
    const QString ordinary = OrdinaryResolution(path);
    // A path that leads nowhere is handed on as written; the steps after can't create it.
    if (ordinary.isEmpty()) {
        Require(resolved == path);
        return 0;
    }
    Require(Inside(ordinary, tree.realGame));
    // What the update then works on is the same file, and has no link left in it.
    if (resolved != path) Require(OrdinaryResolution(resolved) == ordinary);
    return 0;
}
