// The folder guard on Windows: where a destination really leads once every link in it is
// followed. The links are made by the updater_links_make fixture (see the CMake list).
#include <gtest/gtest.h>

#include <QString>

#include "FolderGuard.h"
#include "Printers.h"

namespace corvelle::test {
namespace {

// The fixture's folder: game/ (plain.exe, sub/inner.exe and the links below) beside outside/.
const QString kRoot = QStringLiteral(FOLDER_GUARD_LINKS);
const QString kGame = kRoot + QStringLiteral("/game");

TEST(FolderGuardWindows, FollowsLinksAndRefusesThoseThatLeaveTheFolder) {
    struct Case {
        const char* rest;      // below the game folder
        const char* resolved;  // below the game folder; nullptr: refused (outside)
    };
    const Case cases[] = {
        {"plain.exe", "plain.exe"},
        {"sub/inner.exe", "sub/inner.exe"},
        {"new.exe", "new.exe"},  // nothing there yet: through its folder
        {"sub/new.exe", "sub/new.exe"},
        {"nowhere/new.exe", "nowhere/new.exe"},  // no such folder: as written, for later steps
        {"inlink/inner.exe", "sub/inner.exe"},   // a linked folder that stays inside
        {"inlink.exe", "sub/inner.exe"},         // a linked file that stays inside
        {"inlink/new.exe", "sub/new.exe"},
        {"linked/o.exe", nullptr},            // a relative link out
        {"linked/new.exe", nullptr},          // staged in the linked folder: out too
        {"linked.exe", nullptr},              // a file linked out
        {"absolute/o.exe", nullptr},          // an absolute link out
        {"climbing/outside/o.exe", nullptr},  // a link to the game's parent
    };
    for (const Case& c : cases) {
        const QString resolved = ResolveInsideFolder(kGame + u'/' + QString::fromUtf8(c.rest), kGame);
        if (c.resolved)
            EXPECT_EQ(resolved.toLower(), (kGame + u'/' + QString::fromUtf8(c.resolved)).toLower()) << c.rest;
        else
            EXPECT_TRUE(resolved.isNull()) << c.rest << " led to " << resolved.toStdString();
    }
}

// Windows paths ignore letter case: a destination written in other letters is still inside.
TEST(FolderGuardWindows, LetterCaseDoesNotMoveAPathOutside) {
    const QString upper = kGame.left(kGame.size() - 4) + QStringLiteral("GAME/PLAIN.EXE");
    EXPECT_EQ(ResolveInsideFolder(upper, kGame).toLower(), (kGame + QStringLiteral("/plain.exe")).toLower());
    EXPECT_TRUE(ResolveInsideFolder(kRoot + QStringLiteral("/outside/o.exe"), kGame).isNull());
    EXPECT_TRUE(ResolveInsideFolder(kGame + QStringLiteral("/LINKED.EXE"), kGame).isNull());
}

}  // namespace
}  // namespace corvelle::test
