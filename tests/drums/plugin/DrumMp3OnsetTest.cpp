// A drum sound loaded from an MP3 plays its hit when the same sound loaded from its WAV does:
// lame's files (with and without the header that names the encoder delay, at 44.1 kHz and at
// an MPEG-2 rate), loaded from the page (trim set to the attack) and from a file with the
// trim kept, as a project restore does. The hit is found on the rendered output.

#include "suite/audio/Mp3Delays.h"
#include "tests/common/LowRateClicks.h"
#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace deze::drums;

namespace
{
constexpr double hostRate = 48000.0;

struct DrumMp3OnsetTest : deze::test::drums::DrumProcessorFixture
{
    juce::TemporaryFile folderHolder;
    juce::File folder = folderHolder.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
};

struct Heard
{
    bool loaded = false;
    double duration = 0.0;
    deze::test::HeardClick hit; // in output samples from the note
};

/** Loads `file` into lane 0 of a new processor (from its bytes as the page does, or from the
    file with the trim kept), plays the lane's note at the start of a render of 0.4 s and
    finds the hit on the left output. */
Heard playLane (const juce::File& file, bool fromPage)
{
    DezeKitsAudioProcessor processor;
    processor.prepareToPlay (hostRate, 512);
    test::setMasterParameter (processor, paramMasterOutput, 1.0f);
    test::setMasterParameter (processor, paramDelayReturn, 0.0f);
    test::setMasterParameter (processor, paramReverbReturn, 0.0f);

    Heard heard;
    if (fromPage)
    {
        juce::MemoryBlock bytes;
        heard.loaded = file.loadFileAsData (bytes) &&
                       processor.loadLaneFromAudio (0, bytes, file.hasFileExtension ("mp3"), "1", "Clicks", "kick", {},
                                                    {}, 60, false, nullptr, nullptr, false, nullptr);
    }
    else
    {
        heard.loaded = processor.loadLaneFromFile (0, file, "1", "Clicks", "kick", 60, true);
    }
    if (!heard.loaded)
        return heard;
    heard.duration = processor.lanes[0].duration.load();
    test::makeLaneClean (processor, 0);

    juce::AudioBuffer<float> out (1, (int) (0.4 * hostRate));
    juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), 512);
    for (int done = 0; done + 512 <= out.getNumSamples(); done += 512)
    {
        juce::MidiBuffer midi;
        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, processor.lanes[0].triggerMidiNote.load(), (juce::uint8) 127),
                           0);
        processor.processBlock (block, midi);
        out.copyFrom (0, done, block, 0, 0, 512);
    }
    heard.hit = deze::test::heardClickBetween (out, 0, 0.0, out.getNumSamples());
    return heard;
}
} // namespace

TEST_F (DrumMp3OnsetTest, AnMp3HitPlaysWhenItsWavsHitDoes)
{
    for (const auto& c : deze::test::mp3OnsetCases())
    {
        // One click 50 ms into a sound of 0.55 s.
        const auto wav = deze::test::writeLowRateWav (folder.getChildFile ("clicks-" + juce::String (c.rate) + ".wav"),
                                                      deze::test::lowRateClickLoop (c.rate, 1, 0.05), c.rate);
        ASSERT_TRUE (wav.existsAsFile());
        const auto mp3 = deze::test::encodeWithLame (wav, c.withoutHeader, c.kbps, c.rate);
        ASSERT_TRUE (mp3.existsAsFile()) << "lame must be installed to make the MP3 fixture";
        juce::MemoryBlock bytes;
        deze::Mp3EncoderDelay named;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        ASSERT_EQ (deze::readMp3EncoderDelay (bytes.getData(), bytes.getSize(), named), !c.withoutHeader)
            << "lame writes its header only into a frame large enough for it";

        for (const bool fromPage : {false, true})
        {
            SCOPED_TRACE (c.describe() + (fromPage ? ", from the page" : ", from the file"));
            const auto fromWav = playLane (wav, fromPage);
            const auto fromMp3 = playLane (mp3, fromPage);
            ASSERT_TRUE (fromWav.loaded && fromMp3.loaded);
            ASSERT_GT (fromWav.hit.peak, 0.1f);
            ASSERT_GT (fromMp3.hit.peak, 0.1f);
            EXPECT_NEAR (fromMp3.hit.at, fromWav.hit.at, 0.001 * hostRate) << "the hit, in output samples";
            // A header's padding is cut too: the sound lasts as long as its WAV.
            if (!c.withoutHeader)
            {
                EXPECT_NEAR (fromMp3.duration, fromWav.duration, 0.001);
            }
        }
    }
}
