// Every drum sound plays at its own rate: a tone loaded from a WAV file at any rate the suite
// reads (1 kHz and up), played in a host at 44.1, 48 or 96 kHz, is heard at its own
// frequency; the browser's preview likewise. Frequencies measured on the output.

#include "tests/common/AmbienceFixtures.h"
#include "tests/common/CrossingFrequency.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace deze::drums;

namespace
{
using deze::test::crossingFrequency;

double centsBetween (double measured, double expected)
{
    return measured > 0.0 ? 1200.0 * std::log2 (measured / expected) : 1.0e9;
}

/** The tone of a file at `fileRate`: 500 Hz, or a tenth of the rate below 5 kHz. */
double toneHzFor (double fileRate)
{
    return std::min (500.0, fileRate / 10.0);
}

/** Renders `seconds` at `hostRate` in 512-sample blocks, with a note for lane 0 at the start
    when `note` >= 0; returns the main left channel. */
std::vector<float> renderSeconds (DezeKitsAudioProcessor& processor, double hostRate, double seconds, int note)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    for (int done = 0; done < (int) (seconds * hostRate); done += 512)
    {
        juce::MidiBuffer midi;
        if (done == 0 && note >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    return out;
}

struct DrumSourceRateTest : deze::test::drums::DrumProcessorFixture
{
};
} // namespace

// Before, a sound at 8 kHz or less kept its rate but played one source frame per output
// sample (a 500 Hz tone at 8 kHz came out at 2756 Hz in a 44.1 kHz host).
TEST_F (DrumSourceRateTest, LaneSoundsPlayAtTheirOwnRateInEveryHost)
{
    for (const double hostRate : {44100.0, 48000.0, 96000.0})
        for (const double fileRate : {1000.0, 8000.0, 11025.0, 22050.0, 44100.0, 96000.0})
        {
            SCOPED_TRACE (juce::String (fileRate) + " Hz file in a " + juce::String (hostRate) + " Hz host");
            DezeKitsAudioProcessor processor;
            processor.prepareToPlay (hostRate, 512);
            test::setMasterParameter (processor, paramMasterOutput, 1.0f);
            test::setMasterParameter (processor, paramDelayReturn, 0.0f);
            test::setMasterParameter (processor, paramReverbReturn, 0.0f);

            const double hz = toneHzFor (fileRate);
            const auto wav = deze::ambience::fixtures::wavBytes (
                deze::ambience::fixtures::sineBuffer (1.5, fileRate, 1, hz, 0.5f), fileRate);
            ASSERT_TRUE (processor.loadLaneFromAudio (0, wav, false, "tone", "Tone", "kick", {}, {}, 60, false, nullptr,
                                                      nullptr, true, nullptr));
            ASSERT_EQ (processor.lanes[0].fileRate.load(), fileRate);
            test::makeLaneClean (processor, 0);

            const auto out = renderSeconds (processor, hostRate, 1.2, processor.lanes[0].triggerMidiNote.load());
            const double measured =
                crossingFrequency (out, hostRate, (size_t) (0.05 * hostRate), (size_t) (1.0 * hostRate));
            EXPECT_NEAR (centsBetween (measured, hz), 0.0, 5.0) << measured << " Hz for " << hz;
        }
}

// The browser's preview keeps its decoded rate, however low.
TEST_F (DrumSourceRateTest, ThePreviewPlaysAtItsOwnRate)
{
    for (const double hostRate : {44100.0, 96000.0})
        for (const double fileRate : {1000.0, 8000.0, 22050.0})
        {
            SCOPED_TRACE (juce::String (fileRate) + " Hz preview in a " + juce::String (hostRate) + " Hz host");
            DezeKitsAudioProcessor processor;
            processor.prepareToPlay (hostRate, 512);
            test::setMasterParameter (processor, paramMasterOutput, 1.0f);
            test::setMasterParameter (processor, paramDelayReturn, 0.0f);
            test::setMasterParameter (processor, paramReverbReturn, 0.0f);
            const double hz = toneHzFor (fileRate);
            {
                const EngineLock::ScopedHold hold (processor.engineLock);
                auto& audition = processor.browserAudition;
                audition.buffer = deze::ambience::fixtures::sineBuffer (1.5, fileRate, 2, hz, 0.5f);
                audition.sampleRate = fileRate;
                audition.volume = 1.0f;
                audition.position = 0.0;
                audition.active = true;
                audition.playing = true;
            }
            const auto out = renderSeconds (processor, hostRate, 1.2, -1);
            const double measured =
                crossingFrequency (out, hostRate, (size_t) (0.05 * hostRate), (size_t) (1.0 * hostRate));
            EXPECT_NEAR (centsBetween (measured, hz), 0.0, 5.0) << measured << " Hz for " << hz;
        }
}
