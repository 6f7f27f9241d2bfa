// SoundPlayer's own clock, and the wave lengths it reads.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include "SoundPlayer.h"

namespace {

QByteArray Wave(quint32 byteRate, quint32 dataBytes, qsizetype heldBytes, bool withFmt = true,
                QByteArray extraChunk = {}) {
    QByteArray bytes("RIFF\0\0\0\0WAVE", 12);
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    };
    bytes.append(extraChunk);
    if (withFmt) {
        bytes.append("fmt ");
        u32(16);
        bytes.append(QByteArray("\x01\x00\x02\x00", 4));
        u32(byteRate / 4);
        u32(byteRate);
        bytes.append(QByteArray("\x04\x00\x10\x00", 4));
    }
    bytes.append("data");
    u32(dataBytes);
    bytes.append(QByteArray(heldBytes, '\0'));
    return bytes;
}

TEST(WaveLength, ReadsTheLengthFromTheHeaderAndRejectsMalformedWaves) {
    struct Case {
        const char* what;
        QByteArray bytes;
        int lengthMs;
    };
    const Case cases[] = {
        {"half a second", Wave(88200, 44100, 44100), 500},
        {"a truncated file counts what it holds", Wave(88200, 44100, 8820), 100},
        {"an odd-sized chunk before fmt is padded",
         Wave(88200, 8820, 8820, true, QByteArray("LIST\x03\0\0\0abc\0", 12)), 100},
        {"no fmt chunk", Wave(88200, 100, 100, false), -1},
        {"a zero byte rate", Wave(0, 100, 100), -1},
        {"not a wave", QByteArray("RIFF\0\0\0\0AVI LIST", 16), -1},
        {"empty", QByteArray(), -1},
        {"a chunk claiming 4 GiB", QByteArray("RIFF\0\0\0\0WAVEjunk\xff\xff\xff\xff", 20), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WaveLengthMs(c.bytes), c.lengthMs);
    }
}

TEST(SoundPlayer, KnowsEveryWaveAndItsLength) {
    SoundPlayer player;
    for (const QString& name : SoundPlayer::KnownWaves()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_GT(player.LengthMs(name), 20);
        EXPECT_LT(player.LengthMs(name), 600) << "the sounds are short";
    }
    EXPECT_LT(player.LengthMs("WAVE_FOCUSBUTTON"), 100);
    EXPECT_GE(player.LengthMs("WAVE_BUTTONDOWN"), 400);
    EXPECT_EQ(player.LengthMs("WAVE_NOSUCH"), -1);
}

TEST(SoundPlayer, TheFocusClickIsSkippedWhileAnotherSoundPlays) {
    SoundPlayer player;
    QSignalSpy started(&player, &SoundPlayer::started);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.PlayAsync("WAVE_THUNK"));
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(player.PlayIfIdle("WAVE_FOCUSBUTTON"));
    // A plain asynchronous sound stops the one playing and starts anyway.
    EXPECT_TRUE(player.PlayAsync("WAVE_HOLLOW"));
    player.StopAll();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.PlayIfIdle("WAVE_FOCUSBUTTON"));
    EXPECT_EQ(started.size(), 3);

    EXPECT_FALSE(player.PlayAsync("WAVE_NOSUCH"));
    EXPECT_FALSE(player.PlaySync("WAVE_NOSUCH"));
    EXPECT_EQ(started.size(), 3);
}

TEST(SoundPlayer, TheClockRunsOutAfterTheWavesLength) {
    SoundPlayer player;
    player.PlayAsync("WAVE_FOCUSBUTTON");
    QElapsedTimer waited;
    waited.start();
    while (player.IsPlaying() && waited.elapsed() < 2000) QTest::qWait(5);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_GE(waited.elapsed() + 5, player.LengthMs("WAVE_FOCUSBUTTON"));
}

TEST(SoundPlayer, TheSynchronousPressSoundReturnsWithinItsLength) {
    SoundPlayer player;
    player.PlayAsync("WAVE_THUNK");
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(player.PlaySync("WAVE_BUTTONDOWN"));
    EXPECT_LE(took.elapsed(), player.LengthMs("WAVE_BUTTONDOWN") + 250);
    // It has ended when the call returns: the next focus click plays.
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.PlayIfIdle("WAVE_FOCUSBUTTON"));
}

}  // namespace
