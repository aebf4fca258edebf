// A lane sound written at a higher rate than the host's, played by the built "Deze Drums" bundle
// (JUCE's VST3 hosting, a temporary home) from a restored project: its conversion to the host's
// rate removes what lies above the host's Nyquist before it can fold into the band.

#include "suite/state/SuiteState.h"
#include "tests/common/BundleRecall.h"
#include "tests/common/FoldingTones.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

using deze::test::drums::object;

namespace
{
constexpr int block = 512;

// A project with `sound` in lane 0 (hit by note 36), held, no effects.
juce::MemoryBlock projectWith (const juce::File& sound)
{
    DezeKitsAudioProcessor writer;
    EXPECT_TRUE (writer.loadLaneFromFile (0, sound, "fold", "Folding tones", "", 60, true));
    deze::drums::test::makeLaneClean (writer, 0); // held for a second, no effects
    writer.applyLaneParams (0, object ({{"reverbSend", 0.0}, {"delaySend", 0.0}, {"volume", 0.8}}), false);
    writer.applyMasterParams (object ({{"reverbReturn", 0.0}, {"delayReturn", 0.0}}), false);
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}
} // namespace

// A 96 kHz sound holding a 30 kHz tone beside a 1 kHz one, hit on a 48 kHz host: the 30 kHz
// tone's fold at 18 kHz stays at least 60 dB under the 1 kHz tone (before, 3.3 dB under), whether
// the host prepared before the restore or changed its rate after it.
TEST (DrumFileRateBundle, ATonePastTheHostsNyquistDoesNotFoldIntoTheBand)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_DRUMS_VST3_MODULE);
    const auto sound = deze::test::writeFoldingTonesWav (
        deze::SuiteState::instance().getSamplesDirectory().getChildFile ("folding.wav"), 96000.0, 1.0);
    ASSERT_TRUE (sound.existsAsFile());
    const auto project = projectWith (sound);

    constexpr double rate = 48000.0;
    for (const double firstRate : {48000.0, 44100.0})
    {
        auto plugin = deze::test::loadBundle (bundle, firstRate, block);
        ASSERT_NE (plugin, nullptr);
        deze::host::preparePlugin (*plugin, firstRate, block);
        deze::host::setComponentState (*plugin, project);
        // The lane hit and heard for 0.8 s, then left to ring out for as long.
        const auto hitLane = [&] (double at)
        {
            juce::MidiBuffer hit;
            hit.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 0);
            const auto heard = deze::host::renderBlocks (*plugin, at, block, (int) (0.8 * at / block), hit);
            deze::host::renderBlocks (*plugin, at, block, (int) (0.8 * at / block), {});
            return heard;
        };
        const int from = (int) (0.1 * rate), length = (int) (0.5 * rate);
        ASSERT_TRUE (deze::test::eventually (
            [&]
            {
                return deze::test::toneLevelDb (hitLane (firstRate), 0, firstRate, deze::test::audibleToneHz, from,
                                                length) > -30.0;
            }))
            << "the lane's sound did not load";
        if (firstRate != rate)
            deze::host::preparePlugin (*plugin, rate, block);

        const auto audio = hitLane (rate);
        const auto label = "prepared at " + juce::String (firstRate) + " Hz first";
        EXPECT_GT (deze::test::toneLevelDb (audio, 0, rate, deze::test::audibleToneHz, from, length), -30.0) << label;
        EXPECT_LT (deze::test::foldedToneDb (audio, rate, from, length), -60.0) << label;
    }
}
