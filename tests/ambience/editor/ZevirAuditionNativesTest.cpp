// "playBrowserAudition" and "stopBrowserAudition" on the real processor: the preview's gain,
// length, channels and rate as the voice holds them and the main output plays them, which
// request wins, and a window closed before the decode ends.

#include "tests/ambience/editor/ZevirLoadingTestSupport.h"

using namespace deze::test;
using deze::SoundFileCache;

namespace
{
juce::var preview (const juce::String& id, const juce::String& audioUrl,
                   std::initializer_list<std::pair<const char*, juce::var>> more = {})
{
    auto r = object ({{"id", id}, {"audioUrl", audioUrl}});
    for (const auto& [name, value] : more)
        r.getDynamicObject()->setProperty (name, value);
    return r;
}

/** One block of the processor's main output (the scene stopped, so only the preview). */
juce::AudioBuffer<float> renderBlock (DezeZevirAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}
} // namespace

TEST_F (ZevirLoadingTest, APreviewPlaysAtItsGainLengthAndChannels)
{
    const auto stereo = servedTone ("ten.wav", 10.0, 44100, 2);
    const auto longOne = servedTone ("long.wav", 45.0, 22050, 1);
    const auto mono = servedTone ("mono.wav", 2.0, 48000, 1);
    const auto low = servedTone ("low.wav", 2.0, 8000, 1);

    const struct
    {
        const char* what;
        juce::var request;
        float gain;
        int samples;
        double rate;
    } cases[] = {
        {"no volume plays at 0.85; 10 s play whole", preview ("ten", stereo), 0.85f, 441000, 44100.0},
        {"volume 2 plays at 1.2; 45 s are cut to 30 s", preview ("long", longOne, {{"volume", 2.0}}), 1.2f, 661500,
         22050.0},
        {"volume -1 plays at 0", preview ("mono", mono, {{"volume", -1.0}}), 0.0f, 96000, 48000.0},
        // Played at its own rate, as the layers play theirs, so it keeps its pitch.
        {"a sound at 8000 Hz", preview ("low", low), 0.85f, 16000, 8000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (call ("playBrowserAudition", {c.request}), juce::var (true));
        const auto& voice = processor->audition;
        EXPECT_TRUE (voice.active);
        EXPECT_FLOAT_EQ (voice.gain, c.gain);
        EXPECT_EQ (voice.buffer.getNumSamples(), c.samples);
        EXPECT_EQ (voice.sampleRate, c.rate);
    }

    // A mono sound is heard on both sides of the main output.
    EXPECT_EQ (call ("playBrowserAudition", {preview ("mono", mono, {{"volume", 1.0}})}), juce::var (true));
    const auto out = renderBlock (*processor);
    EXPECT_GT (out.getMagnitude (0, 0, 512), 0.2f);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ (out.getSample (0, k), out.getSample (1, k)) << k;

    // Stop answers true, silences the output, and again with nothing playing.
    EXPECT_EQ (call ("stopBrowserAudition", {}), juce::var (true));
    EXPECT_FALSE (processor->audition.active);
    EXPECT_EQ (renderBlock (*processor).getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (call ("stopBrowserAudition", {}), juce::var (true));

    // Refusals at once, and failures that leave the voice alone.
    for (const auto& bad : {juce::Array<juce::var>{}, juce::Array<juce::var>{"ten"},
                            juce::Array<juce::var>{juce::var (juce::Array<juce::var>{})}})
        EXPECT_EQ (call ("playBrowserAudition", bad, 100), juce::var (false));
    // A preview that does not start says why.
    const auto missing = call ("playBrowserAudition", {preview ("none", url ("none.wav"))});
    EXPECT_EQ (missing["ok"], juce::var (false));
    EXPECT_TRUE (missing["error"].toString().contains ("answered HTTP 404")) << missing["error"].toString();
    const auto capitals =
        call ("playBrowserAudition",
              {preview ("caps", "HTTP" + url ("ten.wav").fromFirstOccurrenceOf ("http", false, false))});
    EXPECT_EQ (capitals["ok"], juce::var (false));
    EXPECT_TRUE (capitals["error"].toString().contains ("not a web address")) << capitals["error"].toString();
    EXPECT_FALSE (processor->audition.active);
}

TEST_F (ZevirLoadingTest, TheNewestPreviewRequestOrAStopWins)
{
    const auto slow = servedTone ("slow.wav", 1.0);
    const auto quick = servedTone ("quick.wav", 3.0);
    // The older preview's download is held by the service until the newer one plays.
    hold ("slow.wav");

    const auto older = startNative (editor(), "playBrowserAudition", {preview ("slow", slow)});
    ASSERT_TRUE (pumpUntil ([&] { return requests ("slow.wav") == 1; }, 60000));
    EXPECT_EQ (call ("playBrowserAudition", {preview ("quick", quick)}, 60000), juce::var (true));
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return older->answered; }, 60000));
    EXPECT_EQ (older->reply, juce::var (false));
    EXPECT_EQ (processor->audition.buffer.getNumSamples(), 3 * 44100) << "the newer preview plays";

    // A stop while a preview is on its way: it never starts.
    SoundFileCache::forModule().clear();
    hold ("slow.wav");
    const auto stopped = startNative (editor(), "playBrowserAudition", {preview ("slow", slow)});
    ASSERT_TRUE (pumpUntil ([&] { return requests ("slow.wav") == 2; }, 60000));
    EXPECT_EQ (call ("stopBrowserAudition", {}, 60000), juce::var (true));
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return stopped->answered; }, 60000));
    EXPECT_EQ (stopped->reply, juce::var (false));
    EXPECT_FALSE (processor->audition.active);
}

TEST_F (ZevirLoadingTest, AWindowClosedBeforeTheDecodeEndsGetsNoReplyOfItsWorkerButThePreviewStarts)
{
    const auto slow = servedTone ("slow.wav", 2.0);
    hold ("slow.wav");
    const auto pending = startNative (editor(), "playBrowserAudition", {preview ("slow", slow)});
    open->close();
    release ("slow.wav");
    ASSERT_TRUE (pumpUntil ([&] { return processor->audition.active; }));
    EXPECT_EQ (processor->audition.buffer.getNumSamples(), 2 * 44100);
    pump (300); // the worker's reply would have been posted by now
    EXPECT_TRUE (pending->answeredOnlyByTheClosingBridge()) << juce::JSON::toString (pending->reply);
}
