// The sound output held back at start-up: the sound system is not even loaded while it is held,
// and a sound asked for meanwhile still plays once it is released. A program of its own: once
// loaded, the sound system stays in the process.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "SoundPlayer.h"

namespace {

bool SoundSystemLoaded() {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Multimedia");
}

TEST(HeldSoundOutput, OpensOnReleaseOnlyForASoundStillPlaying) {
    ASSERT_FALSE(SoundSystemLoaded()) << "the program links the sound system";
    SoundPlayer player;
    QSignalSpy started(&player, &SoundPlayer::started);
    player.HoldOutput();

    // Held, sounds keep their clock and their rules; measuring needs no output either.
    EXPECT_TRUE(player.PlayIfIdle("WAVE_FOCUSBUTTON"));
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(player.PlayIfIdle("WAVE_FOCUSBUTTON"));
    EXPECT_GT(player.LengthMs("WAVE_BUTTONDOWN"), 0);
    EXPECT_EQ(started.size(), 1);
    // A click over by its clock is not played late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.IsPlaying(); }, 2000));
    player.ReleaseOutput();
    EXPECT_FALSE(SoundSystemLoaded());

    player.HoldOutput();
    EXPECT_TRUE(player.PlayAsync("WAVE_THUNK"));
    player.StopAll();
    player.ReleaseOutput();
    EXPECT_FALSE(SoundSystemLoaded()) << "a stopped sound is not played late";

    player.HoldOutput();
    EXPECT_TRUE(player.PlayAsync("WAVE_THUNK"));
    EXPECT_FALSE(SoundSystemLoaded());
    player.ReleaseOutput();
    EXPECT_TRUE(SoundSystemLoaded());
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(started.size(), 3);
}

}  // namespace
