#include "tests/loops/plugin/LaneTestSupport.h"

#include <cstring>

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
