// The browser audition through the page's native table, heard on the processor's main
// output (master colouring off, output gain 1): its volume, the 20-second cap, the source's
// own rate, an MP3 heard on time, stopping, and a failed fetch that leaves the voice alone.

#include "tests/common/LowRateClicks.h"
#include "tests/drums/editor/DrumSoundNativesSupport.h"

#include <cmath>

using namespace deze;
using namespace deze::test;
using deze::test::drums::object;

namespace
{
struct AuditionNativesTest : DrumSoundNativesTest
{
    /** The first channel of a WAV file as JUCE reads it. */
    static std::vector<float> samplesOf (const juce::File& file, int count)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> buffer (1, count);
        buffer.clear();
        if (reader != nullptr)
            reader->read (&buffer, 0, count, 0, true, false);
        return {buffer.getReadPointer (0), buffer.getReadPointer (0) + count};
    }

    /** Upward zero crossings of the left channel per second. */
    static double frequencyOf (const juce::AudioBuffer<float>& out, int from, int count)
    {
        int crossings = 0;
        const float* left = out.getReadPointer (0);
        for (int i = from + 1; i < from + count; ++i)
            if (left[i - 1] < 0.0f && left[i] >= 0.0f)
                ++crossings;
        return crossings * rate / count;
    }
};
} // namespace

TEST_F (AuditionNativesTest, TheVolumeIsClampedTo1AndIs085WhenAbsent)
{
    const auto file = served.getChildFile ("tone.wav");
    const auto address = servedSound ("tone.wav", {"synth", "1", "sine", "440", "vol", "0.5"}, rate);
    const auto source = samplesOf (file, 1024);

    struct Case
    {
        juce::var volume; // void: absent
        float heard;
    };
    for (const auto& c : {Case{1.7, 1.0f}, Case{juce::var(), 0.85f}, Case{0.25, 0.25f}, Case{-3, 0.0f}})
    {
        auto request = object ({{"id", 5}, {"audioUrl", address}});
        if (!c.volume.isVoid())
            request.getDynamicObject()->setProperty ("volume", c.volume);
        ASSERT_TRUE ((bool) call ("playBrowserAudition", {request})) << c.heard;
        const auto out = render (1024);
        for (int i = 0; i < 1024; i += 37)
            ASSERT_NEAR (out.getSample (0, i), c.heard * source[(size_t) i], 1.0e-6f) << c.heard << " at " << i;
    }
    EXPECT_EQ (requests ("tone.wav"), 1) << "later previews of one sound come from memory";
}

TEST_F (AuditionNativesTest, ALongSoundPlaysOnlyItsFirst20Seconds)
{
    const auto address = servedSound ("long.wav", {"synth", "45", "sine", "200", "vol", "0.5"}, rate, 1);
    ASSERT_TRUE ((bool) call ("playBrowserAudition", {object ({{"id", 6}, {"audioUrl", address}})}, 60000));
    const auto out = render ((int) (20.5 * rate));
    const int end = (int) (20.0 * rate);
    EXPECT_GT (out.getMagnitude (0, end - 4800, 4800), 0.4f) << "the 20th second is heard";
    EXPECT_EQ (out.getMagnitude (0, end, (int) (0.5 * rate)), 0.0f) << "nothing after 20 s";
}

// A source of 6000 Hz plays at its own rate: a 500 Hz tone is heard at 500 Hz, not sped up
// as it would be if a rate of 8000 Hz or less were taken for 44100.
TEST_F (AuditionNativesTest, APreviewKeepsItsSourcesOwnRate)
{
    const auto address = servedSound ("low.wav", {"synth", "1", "sine", "500", "vol", "0.5"}, 6000.0, 1);
    ASSERT_TRUE ((bool) call ("playBrowserAudition", {object ({{"id", 7}, {"audioUrl", address}})}));
    const auto out = render ((int) (0.5 * rate));
    EXPECT_NEAR (frequencyOf (out, 0, (int) (0.5 * rate)), 500.0, 10.0);
}

TEST_F (AuditionNativesTest, StopSilencesThePreviewAndAFailedFetchChangesNothing)
{
    EXPECT_TRUE ((bool) call ("stopBrowserAudition"));
    EXPECT_EQ (render (1024).getMagnitude (0, 1024), 0.0f) << "nothing played and nothing plays";

    const auto address = servedSound ("tone.wav", {"synth", "2", "sine", "440", "vol", "0.5"}, rate);
    ASSERT_TRUE ((bool) call ("playBrowserAudition", {object ({{"id", 8}, {"audioUrl", address}})}));
    EXPECT_GT (render (1024).getMagnitude (0, 1024), 0.4f);

    // A sound that cannot be fetched: false, and the preview goes on.
    const auto failed = call ("playBrowserAudition", {object ({{"id", 9}, {"audioUrl", url ("none.wav")}})});
    EXPECT_EQ (failed["ok"], juce::var (false));
    EXPECT_TRUE (failed["error"].toString().contains ("answered HTTP 404")) << failed["error"].toString();
    EXPECT_GT (render (1024).getMagnitude (0, 1024), 0.4f);

    EXPECT_TRUE ((bool) call ("stopBrowserAudition", {5}));
    EXPECT_EQ (render (1024).getMagnitude (0, 1024), 0.0f);
}

// A preview served as an MP3 (lame, with and without the header that names its encoder delay,
// at 44.1 kHz and at an MPEG-2 rate) sounds its click when the preview of its WAV does.
TEST_F (AuditionNativesTest, AnMp3PreviewsClickIsHeardWhenItsWavsIs)
{
    int id = 20;
    for (const auto& c : deze::test::mp3OnsetCases())
    {
        SCOPED_TRACE (c.describe());
        // One click 50 ms into a sound of 0.55 s.
        const auto wav = deze::test::writeLowRateWav (served.getChildFile ("click" + juce::String (id) + ".wav"),
                                                      deze::test::lowRateClickLoop (c.rate, 1, 0.05), c.rate);
        const auto mp3 = deze::test::encodeWithLame (wav, c.withoutHeader, c.kbps, c.rate);
        ASSERT_TRUE (mp3.existsAsFile()) << "lame must be installed to make the MP3 fixture";

        deze::test::HeardClick heard[2];
        for (int i = 0; i < 2; ++i)
        {
            const auto& file = i == 0 ? wav : mp3;
            ASSERT_TRUE (
                (bool) call ("playBrowserAudition", {object ({{"id", ++id}, {"audioUrl", url (file.getFileName())}})}));
            const auto out = render ((int) (0.3 * rate));
            heard[i] = deze::test::heardClickBetween (out, 0, 0.0, out.getNumSamples());
            ASSERT_GT (heard[i].peak, 0.1f) << file.getFileName();
        }
        EXPECT_NEAR (heard[1].at, heard[0].at, 0.001 * rate) << "the MP3's click, in output samples";
    }
}
