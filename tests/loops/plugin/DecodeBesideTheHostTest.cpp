// A sound decoding in the background holds nobody else up: a host that prepares (or changes
// its rate) while a lane's sound is being decoded gets its prepareToPlay back at once, and
// another lane's load lands meanwhile. What the lane plays in the end is at the rate the host
// settled on. The decode is held by the test (GatedSoundFormat), so the checks ask for order,
// never for a duration.

#include "tests/common/GatedSoundFormat.h"
#include "tests/common/TestTimeouts.h"
#include "tests/loops/plugin/RenderTestSupport.h"

#include <future>

namespace
{
using namespace deze::test;

struct DecodeBesideTheHost : LaneProcessorTest
{
};

// Waits (a minute at most, longer under sanitizers: a bound on a hang) until `done` holds.
template <typename Done> bool waitFor (Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (60));
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

bool returns (std::future<void>& call)
{
    return call.wait_for (scaledWait (std::chrono::seconds (60))) == std::future_status::ready;
}

} // namespace

// Lane 1's sound is held mid-decode; meanwhile the page loads a tone into lane 2 and the host
// prepares at 48 kHz. Both return while the decode is held. Let go, the held sound (decoded
// for 44.1 kHz) lands at 48 kHz, and the tone, brought along by the rate worker, is in tune.
TEST_F (DecodeBesideTheHost, PrepareAndOtherLoadsNeverWaitForALaneDecode)
{
    SoundGate gate;
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    p.formatManager.registerFormat (new GatedSoundFormat (gate), false);
    const auto tone = writeWav (scratch(), "beside-tone", makeTone (2.0, 44100.0, 0.3f), 44100.0);

    auto held = std::async (
        std::launch::async,
        [&] { return p.loadLaneFromFile (0, gatedSoundFile().getFullPathName(), "held", "Held", 1.0f, 120.0, false); });
    ASSERT_TRUE (gate.waitUntilParked()) << "the held decode never began";

    std::future<void> other = std::async (
        std::launch::async, [&]
        { EXPECT_TRUE (p.loadLaneFromFile (1, tone.getFullPathName(), "tone", "Tone 120bpm", 1.0f, 120.0, true)); });
    EXPECT_TRUE (returns (other)) << "the tone's load waited for the held decode";

    rig.rate = 48000.0;
    rig.head.rate = 48000.0;
    std::future<void> prepare = std::async (std::launch::async, [&] { p.prepareToPlay (48000.0, 512); });
    EXPECT_TRUE (returns (prepare)) << "prepareToPlay waited for the held decode";
    EXPECT_FALSE (p.lanes[0].isLoaded.load());

    gate.open();
    ASSERT_TRUE (held.get());
    EXPECT_FALSE (gate.releasedByGuard());
    EXPECT_EQ (p.lanes[0].audioSampleRate.load(), 48000.0);
    EXPECT_NEAR (p.lanes[0].durationSeconds.load(), GatedSoundFormat::seconds, 0.001);

    ASSERT_TRUE (waitFor ([&] { return p.lanes[1].audioSampleRate.load() == 48000.0; }))
        << "the rate worker never brought the tone to 48 kHz";
    p.setLaneMix (0, 1.0f, true, false, false); // the held noise, started with the playing tone
    const auto audio = rig.capture (200, 0, 1);
    EXPECT_NEAR (1200.0 * std::log2 (frequencyOf (audio, 0, 9600, audio.getNumSamples(), 48000.0) / 220.0), 0.0, 5.0);
}

// The rate worker decodes the lane's sound again after the host moved to 48 kHz; while that
// decode is held, the host moves on to 96 kHz. That prepareToPlay returns with the 48 kHz
// decode still held, and once let go the lane ends at 96 kHz, its length unchanged.
TEST_F (DecodeBesideTheHost, ARateChangeNeverWaitsForTheDecodeOfTheOneBefore)
{
    // The blocks a whole decode of the held sound reads, counted on a processor of its own:
    // the gate below lets the first load read them all and holds the rate worker's first.
    int blocksOfALoad = 0;
    {
        SoundGate counter (1 << 30);
        DazoVozovaAudioProcessor counting;
        counting.formatManager.registerFormat (new GatedSoundFormat (counter), false);
        counting.prepareToPlay (44100.0, 512);
        ASSERT_TRUE (
            counting.loadLaneFromFile (0, gatedSoundFile().getFullPathName(), "held", "Held", 1.0f, 120.0, false));
        blocksOfALoad = counter.blocksRead();
    }
    ASSERT_GT (blocksOfALoad, 0);

    SoundGate gate (blocksOfALoad + 1);
    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    p.formatManager.registerFormat (new GatedSoundFormat (gate), false);
    ASSERT_TRUE (p.loadLaneFromFile (0, gatedSoundFile().getFullPathName(), "held", "Held", 1.0f, 120.0, false));
    ASSERT_EQ (p.lanes[0].audioSampleRate.load(), 44100.0);

    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (gate.waitUntilParked()) << "the rate worker never decoded the sound again";

    std::future<void> prepare = std::async (std::launch::async, [&] { p.prepareToPlay (96000.0, 512); });
    EXPECT_TRUE (returns (prepare)) << "prepareToPlay waited for the held 48 kHz decode";
    EXPECT_EQ (p.lanes[0].audioSampleRate.load(), 44100.0) << "the 48 kHz decode landed before the rate change";

    gate.open();
    ASSERT_TRUE (waitFor ([&] { return p.lanes[0].audioSampleRate.load() == 96000.0; }));
    EXPECT_NEAR (p.lanes[0].durationSeconds.load(), GatedSoundFormat::seconds, 0.001);
    EXPECT_FALSE (gate.releasedByGuard());
}
