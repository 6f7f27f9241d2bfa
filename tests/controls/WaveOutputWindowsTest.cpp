// The sound player over PlaySound on Windows. Wine here has no audio device, so this program's
// own imports of PlaySoundW and waveOutGetNumDevs are pointed at recorders for the test's
// length: the player and the output are the real ones, only the system's sound stands aside.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <mmsystem.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <cstring>
#include <vector>

#include "CorvelleResources.h"
#include "SoundPlayer.h"
#include "WaveOutput.h"

namespace {

// The slot of this program's import table through which it calls `function` of `dll`.
void** ImportSlot(const char* dll, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name; ++entry) {
        if (::_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* named = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0)
                return reinterpret_cast<void**>(&addresses->u1.Function);
        }
    }
    return nullptr;
}

// Points one import elsewhere while it lives.
class ImportSwap {
public:
    ImportSwap(const char* dll, const char* function, void* replacement) : slot_(ImportSlot(dll, function)) {
        if (slot_) original_ = Write(replacement);
    }
    ~ImportSwap() {
        if (slot_) Write(original_);
    }
    bool active() const { return slot_ != nullptr; }

private:
    void* Write(void* value) {
        DWORD was = 0;
        ::VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &was);
        void* old = *slot_;
        *slot_ = value;
        ::VirtualProtect(slot_, sizeof(void*), was, &was);
        return old;
    }
    void** slot_;
    void* original_ = nullptr;
};

struct PlaySoundCall {
    QByteArray sound;  // the bytes handed over, as long as the RIFF header says; empty: a stop
    DWORD flags;
};
std::vector<PlaySoundCall> g_calls;
BOOL g_playResult = TRUE;
UINT g_devices = 1;

BOOL WINAPI RecordPlaySound(LPCWSTR sound, HMODULE, DWORD flags) {
    QByteArray bytes;
    if (sound) {
        const auto* riff = reinterpret_cast<const char*>(sound);
        quint32 size = 0;
        std::memcpy(&size, riff + 4, 4);
        bytes = QByteArray(riff, static_cast<qsizetype>(size) + 8);
    }
    g_calls.push_back({bytes, flags});
    return sound ? g_playResult : TRUE;
}

UINT WINAPI CountDevices() { return g_devices; }

QByteArray ResourceWave(const char* name) {
    QFile file(ResourceWavePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WaveOutputWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(playSound_.active() && devices_.active()) << "no winmm imports to stand in for";
        g_calls.clear();
        g_playResult = TRUE;
        g_devices = 1;
    }
    std::vector<PlaySoundCall> Played() const {
        std::vector<PlaySoundCall> played;
        for (const PlaySoundCall& call : g_calls)
            if (!call.sound.isEmpty()) played.push_back(call);
        return played;
    }
    ImportSwap playSound_{"winmm.dll", "PlaySoundW", reinterpret_cast<void*>(&RecordPlaySound)};
    ImportSwap devices_{"winmm.dll", "waveOutGetNumDevs", reinterpret_cast<void*>(&CountDevices)};
};

TEST_F(WaveOutputWindowsTest, ASoundReachesPlaySoundFromMemoryAsItsWaveFile) {
    SoundPlayer player;
    const QByteArray thunk = ResourceWave("WAVE_THUNK");
    ASSERT_FALSE(thunk.isEmpty());
    EXPECT_TRUE(player.PlayAsync(QStringLiteral("WAVE_THUNK")));
    const auto played = Played();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].sound, thunk);
    EXPECT_EQ(played[0].flags, static_cast<DWORD>(SND_MEMORY | SND_ASYNC | SND_NODEFAULT));
    // Another sound stops the first: PlaySound's stop, then the new wave.
    g_calls.clear();
    EXPECT_TRUE(player.PlayAsync(QStringLiteral("WAVE_HOLLOW")));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(g_calls[0].sound.isEmpty());
    EXPECT_EQ(g_calls[1].sound, ResourceWave("WAVE_HOLLOW"));
}

TEST_F(WaveOutputWindowsTest, MutedNothingPlaysAndSettingMuteStopsTheSound) {
    SoundPlayer player;
    ASSERT_TRUE(player.PlayAsync(QStringLiteral("WAVE_THUNK")));
    g_calls.clear();
    player.SetMuted(true);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].sound.isEmpty()) << "muting did not stop the sound";
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.PlayAsync(QStringLiteral("WAVE_THUNK")));
    EXPECT_FALSE(player.PlayIfIdle(QStringLiteral("WAVE_FOCUSBUTTON")));
    EXPECT_FALSE(player.PlaySync(QStringLiteral("WAVE_BUTTONDOWN")));
    EXPECT_TRUE(Played().empty());
    player.SetMuted(false);
    EXPECT_TRUE(player.PlayAsync(QStringLiteral("WAVE_THUNK")));
    EXPECT_EQ(Played().size(), 1u);
}

TEST_F(WaveOutputWindowsTest, ARefusedSoundIsReportedAndNotWaitedFor) {
    g_playResult = FALSE;
    SoundPlayer player;
    WaveOutput output;
    QSignalSpy failed(&output, &WaveOutput::failed);
    output.Load(QStringLiteral("WAVE_THUNK"), ResourceWave("WAVE_THUNK"));
    EXPECT_FALSE(output.Play(QStringLiteral("WAVE_THUNK")));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), QStringLiteral("WAVE_THUNK"));
    EXPECT_FALSE(output.Play(QStringLiteral("WAVE_UNKNOWN")));  // never loaded: not even tried
    EXPECT_EQ(Played().size(), 1u);

    const qint64 length = player.LengthMs(QStringLiteral("WAVE_BUTTONDOWN"));
    ASSERT_GT(length, 50);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(player.PlaySync(QStringLiteral("WAVE_BUTTONDOWN")));
    EXPECT_LT(clock.elapsed(), length / 2) << "waited for a sound that never started";
}

TEST_F(WaveOutputWindowsTest, WithoutADeviceNothingIsHandedToPlaySound) {
    g_devices = 0;
    SoundPlayer player;
    EXPECT_FALSE(player.HasAudioDevice());
    EXPECT_TRUE(player.PlayAsync(QStringLiteral("WAVE_THUNK")));  // started silently, by the clock
    EXPECT_TRUE(Played().empty());
}

}  // namespace
