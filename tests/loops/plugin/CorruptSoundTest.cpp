#include "tests/loops/plugin/LaneTestSupport.h"

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using deze::test::LaneProcessorTest;

// Sets the size field of a WAV file's "data" chunk.
void claimDataBytes (juce::MemoryBlock& wav, juce::uint32 bytes)
{
    const auto* start = static_cast<const char*> (wav.getData());
    for (size_t i = 12; i + 8 <= wav.getSize(); ++i)
        if (std::memcmp (start + i, "data", 4) == 0)
        {
            const auto le = juce::ByteOrder::swapIfBigEndian (bytes);
            wav.copyFrom (&le, i + 4, 4);
            return;
        }
    FAIL() << "no data chunk";
}
} // namespace

// A header that claims far more audio than the file holds (a damaged or hostile file named in
// a saved project) is refused before anything is allocated for it.
TEST_F (LaneProcessorTest, SoundWhoseHeaderClaimsGigabytesIsRefusedAtOnce)
{
    DazoVozovaAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto wav = deze::test::wavBytes (deze::test::makeTone (0.05, 48000.0), 48000.0);
    ASSERT_TRUE (p.loadLaneFromBytes (0, wav, false, "1", "Tone", 0.85f, true, 120.0, false, nullptr, nullptr));

    for (const juce::uint32 claimed : {0xFFFFFFF0u, 0x7FFFFFF0u, 400000000u})
    {
        auto damaged = wav;
        claimDataBytes (damaged, claimed);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (
            p.loadLaneFromBytes (1, damaged, false, "2", "Damaged", 0.85f, true, 120.0, false, nullptr, nullptr))
            << claimed;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << "decoded a phantom length";
        EXPECT_FALSE (p.lanes[1].isLoaded.load());
    }
    EXPECT_TRUE (p.lanes[0].isLoaded.load());
}

// A saved project's "localWavPath" may name anything: a device that never ends, a FIFO that
// never opens, a file far too large. The restore refuses each without blocking the host's
// thread, and still reloads the lane whose file is a sound.
TEST_F (LaneProcessorTest, RestoreReloadsOnlyRegularFilesUpToTheCap)
{
    const auto dir = scratch().getChildFile ("restore-paths");
    dir.createDirectory();
    const auto fifo = dir.getChildFile ("never-written");
    fifo.deleteFile();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // A sound followed by 256 MiB of holes: it would decode, but is too large to read.
    const auto huge = deze::test::writeWav (dir, "huge", deze::test::makeTone (1.0, 44100.0), 44100.0);
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), 257 * 1024 * 1024), 0);
    const auto sound = deze::test::writeWav (dir, "Loop 120bpm", deze::test::makeTone (2.0, 44100.0), 44100.0);

    juce::String tracks;
    for (const auto& path :
         {juce::String ("/dev/zero"), fifo.getFullPathName(), huge.getFullPathName(), sound.getFullPathName()})
        tracks << (tracks.isEmpty() ? "" : ", ") << "{\"id\": \"5\", \"title\": \"Loop 120bpm\", \"localWavPath\": \""
               << path << "\"}";
    const auto blob = deze::test::pageStateBlob ("{\"arrangerTracks\": [" + tracks + "]}");

    DazoVozovaAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (deze::test::waitForRestoredSounds (p));
    for (int lane = 0; lane < 3; ++lane)
        EXPECT_FALSE (p.lanes[(size_t) lane].isLoaded.load()) << lane;
    EXPECT_TRUE (p.lanes[3].isLoaded.load());
    EXPECT_EQ (p.lanes[3].audio.getNumSamples(), 88200);
}
