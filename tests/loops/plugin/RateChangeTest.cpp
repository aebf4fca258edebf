// A host rate that changes after sounds were loaded: JUCE's own VST3 host prepares at
// 44.1 kHz, restores the project, then prepares at the session rate; users switch their
// interface's rate with a project open. What is heard afterwards must be in tune and on the
// host's beat: clicks within 1 ms of the beats, a steady partial within 5 cents.

#include "loops/plugin/LoopsStateBlob.h"
#include "tests/common/TestTimeouts.h"
#include "tests/loops/plugin/RenderTestSupport.h"
#include "tools/testhost/PluginHost.h"

#include <chrono>
#include <thread>

namespace
{
using namespace deze::test;

struct RateChange : LaneProcessorTest
{
};

constexpr double toneHz = 220.0; // makeTone's partial
constexpr float clickLevels[4] = {0.2f, 0.4f, 0.6f, 0.8f};

// Four beats at 120 BPM with a 1 ms burst at each beat whose level names the beat.
juce::AudioBuffer<float> makeClickLoop (double rate)
{
    const int beat = (int) std::lround (rate * 0.5);
    juce::AudioBuffer<float> buffer (2, 4 * beat);
    buffer.clear();
    for (int b = 0; b < 4; ++b)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) (rate * 0.001); ++i)
                buffer.setSample (ch, b * beat + i, clickLevels[b]);
    return buffer;
}

struct Click
{
    int sample;
    float level;
};

// Onsets after at least 10 ms of silence, with the largest level of the burst.
std::vector<Click> clicksOf (const juce::AudioBuffer<float>& audio, int ch, double rate)
{
    std::vector<Click> clicks;
    const int quiet = (int) (0.01 * rate);
    int lastLoud = -quiet - 1;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        if (std::abs (audio.getSample (ch, i)) <= 0.02f)
            continue;
        if (i - lastLoud > quiet)
            clicks.push_back (
                {i, audio.getMagnitude (ch, i, std::min ((int) (0.005 * rate), audio.getNumSamples() - i))});
        lastLoud = i;
    }
    return clicks;
}

double centsFrom (double hz, double target)
{
    return 1200.0 * std::log2 (hz / target);
}

// Every click lies within 1 ms of a host beat (120 BPM from sample 0) and is the loop's
// click for that beat: beat k of the host hears beat k mod 4 of the loop. The first click
// may fall in the fade-in of a sound that resumed after a rate change: its level is not
// compared.
void expectClicksOnTheBeat (const std::vector<Click>& clicks, double rate, float gain)
{
    const double beat = rate * 0.5;
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        const long hostBeat = std::lround (clicks[i].sample / beat);
        EXPECT_LE (std::abs (clicks[i].sample - hostBeat * beat), 0.001 * rate)
            << "click at " << clicks[i].sample << " is off the beat";
        if (i > 0)
        {
            EXPECT_NEAR (clicks[i].level, gain * clickLevels[hostBeat % 4], 0.05f * gain)
                << "click at beat " << hostBeat;
        }
    }
}

juce::File bundlePath()
{
    const juce::File module (DEZE_LOOPS_VST3_MODULE);
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
}
} // namespace

// Through the VST3 module, in the order of JUCE's own host: prepared at 44.1 kHz, a state
// with a click loop (own bus) and a tone (own bus) is restored, then the host prepares at
// 48 kHz and plays from 0 at 120 BPM. In real time the lanes are silent until they are
// decoded again, then come in on the beat; offline they sound from the first sample.
TEST_F (RateChange, StateRestoredBeforeTheFinalRatePlaysInTuneOnTheBeat)
{
    const auto clicksFile = writeWav (scratch(), "rate_clicks", makeClickLoop (48000.0), 48000.0);
    const auto toneFile = writeWav (scratch(), "rate_tone", makeTone (2.0, 48000.0, 0.3f), 48000.0);
    const juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": ["
                              "{\"id\": \"1\", \"title\": \"Clicks\", \"localWavPath\": \"" +
                              clicksFile.getFullPathName() +
                              "\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1},"
                              "{\"id\": \"2\", \"title\": \"Tone\", \"localWavPath\": \"" +
                              toneFile.getFullPathName() + "\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1}]}";

    for (const bool offline : {false, true})
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        juce::String error;
        auto plugin = deze::host::loadPlugin (bundlePath(), 44100.0, 64, error);
        ASSERT_NE (plugin, nullptr) << error;
        deze::host::preparePlugin (*plugin, 44100.0, 64);
        deze::host::setComponentState (*plugin, deze::loops::writeStateBlob (json, {}));
        plugin->setNonRealtime (offline);
        deze::host::preparePlugin (*plugin, 48000.0, 64);

        // Rendered in half-second pieces with the transport running on, until both lanes have
        // sounded for 2.5 s (the real-time case waits for their decodes, which land in no
        // fixed order; bounded).
        const int piece = 375 * 64;
        juce::AudioBuffer<float> audio (10, 0);
        int soundFrom = -1, clicksFrom = -1;
        auto heardLongEnough = [&] (int from) { return from >= 0 && audio.getNumSamples() - from >= 120000; };
        for (int p = 0;
             p < 120 * deze::test::testWaitScale() && !(heardLongEnough (soundFrom) && heardLongEnough (clicksFrom));
             ++p)
        {
            const auto part = deze::host::renderBlocks (*plugin, 48000.0, 64, 375, {}, audio.getNumSamples());
            const int start = audio.getNumSamples();
            audio.setSize (10, start + piece, true);
            for (int ch = 0; ch < 10; ++ch)
                audio.copyFrom (ch, start, part, ch, 0, piece);
            if (soundFrom < 0)
                soundFrom = firstSound (audio, 4, 0.01f);
            if (clicksFrom < 0)
                clicksFrom = firstSound (audio, 2, 0.01f);
            if (!offline && (soundFrom < 0 || clicksFrom < 0))
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ASSERT_GE (soundFrom, 0) << "the lanes never sounded";
        if (offline)
        {
            EXPECT_LT (soundFrom, 48) << "an offline render starts with every lane in place";
        }

        // From the first sound on: clicks on the host's beats (beat 0 of the loop on the
        // host's beat 0), the tone at its own pitch.
        const auto clicks = clicksOf (audio, 2, 48000.0);
        ASSERT_GE (clicks.size(), 5u);
        const float gain = clicks.back().level / clickLevels[std::lround (clicks.back().sample / 24000.0) % 4];
        expectClicksOnTheBeat (clicks, 48000.0, gain);
        const int end = audio.getNumSamples();
        EXPECT_NEAR (centsFrom (frequencyOf (audio, 4, soundFrom + 2400, soundFrom + 26400, 48000.0), toneHz), 0.0, 5.0)
            << "first half second";
        EXPECT_NEAR (centsFrom (frequencyOf (audio, 4, end - 96000, end, 48000.0), toneHz), 0.0, 5.0);
    }
}

// In the processor: while the host plays, the interface switches from 44.1 to 48 kHz. A
// lane with a region and the audition voice keep their region, play state and place in
// the loop, fall silent until they are at the new rate, and resume on the beat and in tune.
TEST_F (RateChange, PlayingLanesAndAuditionFollowARateChangeInStep)
{
    const auto clicksFile = writeWav (scratch(), "switch_clicks", makeClickLoop (44100.0), 44100.0);
    const auto toneBytes = wavBytes (makeTone (2.0, 44100.0, 0.3f), 44100.0);

    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    p.quantizeDivision = 3; // the audition starts aligned with the host
    ASSERT_TRUE (p.loadLaneFromFile (0, clicksFile.getFullPathName(), "c", "Clicks 120bpm", 1.0f, 120.0, false));
    p.setLaneRegion (0, 2.0, 2.0, 0.0, 1.0f, false); // beats 2 and 3 of the loop, in turn
    p.lanes[0].outputBusMode = 1;                    // the main bus holds only the audition
    rig.head.playing = true;
    rig.run (20);
    ASSERT_TRUE (p.startAudition (toneBytes, false, "t", "Tone 120bpm", true, 1.0f, 120.0, false));
    rig.run (100);

    // The interface now runs at 48 kHz; the host's position carries on.
    rig.head.jumpTo (rig.head.ppq());
    rig.head.rate = 48000.0;
    rig.rate = 48000.0;
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (4, 0);
    const int startSample = (int) std::lround (rig.head.ppq() * 24000.0); // host samples at 48 kHz
    for (int b = 0; b < 4000 && (audio.getNumSamples() < 96000 || firstSound (audio, 2, 0.01f) < 0); ++b)
    {
        const auto part = rig.capture (1, 0, 4);
        const int at = audio.getNumSamples();
        audio.setSize (4, at + 512, true);
        for (int ch = 0; ch < 4; ++ch)
            audio.copyFrom (ch, at, part, ch, 0, 512);
        if (firstSound (audio, 2, 0.01f) < 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    const auto more = rig.capture (200, 0, 4); // about 2 s more
    const int at = audio.getNumSamples();
    audio.setSize (4, at + more.getNumSamples(), true);
    for (int ch = 0; ch < 4; ++ch)
        audio.copyFrom (ch, at, more, ch, 0, more.getNumSamples());

    EXPECT_TRUE (p.lanes[0].isPlaying.load());
    EXPECT_EQ (p.lanes[0].loopStartBeats.load(), 2.0);

    // Clicks at host beat k are loop beat 2 + (k mod 2): the region and its place held.
    auto clicks = clicksOf (audio, 2, 48000.0);
    ASSERT_GE (clicks.size(), 4u);
    for (auto& click : clicks)
        click.sample += startSample;
    const float gain = clicks.back().level / clickLevels[2 + std::lround (clicks.back().sample / 24000.0) % 2];
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        const long hostBeat = std::lround (clicks[i].sample / 24000.0);
        EXPECT_LE (std::abs (clicks[i].sample - hostBeat * 24000.0), 48.0) << clicks[i].sample;
        if (i > 0) // the first may fall in the fade-in
        {
            EXPECT_NEAR (clicks[i].level, gain * clickLevels[2 + hostBeat % 2], 0.05f * gain) << hostBeat;
        }
    }

    const int end = audio.getNumSamples();
    EXPECT_NEAR (centsFrom (frequencyOf (audio, 0, end - 48000, end, 48000.0), toneHz), 0.0, 5.0);
}

// A sound is decoded again from what it was loaded from (an MP3 trimmed of its encoder
// delay again, to the exact loop length at the new rate); a file that has gone or changed
// since is not read again (the sound is resampled instead), so the lane keeps its sound.
TEST_F (RateChange, LaneKeepsItsSoundWhateverBecameOfItsSource)
{
    enum class Source
    {
        file,
        deletedFile,
        replacedFile,
        bytes,
        mp3Bytes
    };
    for (const auto source : {Source::file, Source::deletedFile, Source::replacedFile, Source::bytes, Source::mp3Bytes})
    {
        SCOPED_TRACE ((int) source);
        const auto tone = makeTone (2.0, 48000.0, 0.3f);
        auto file = writeWav (scratch(), "source_" + juce::String ((int) source), tone, 48000.0);
        if (source == Source::mp3Bytes)
            file = convertWithSox (file, "mp3");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        RenderRig rig (44100.0, 512);
        auto& p = rig.processor;
        const bool fromBytes = source == Source::bytes || source == Source::mp3Bytes;
        const bool loaded = fromBytes
                                ? p.loadLaneFromBytes (0, bytes, source == Source::mp3Bytes, "s", "Tone 120bpm", 1.0f,
                                                       true, 120.0, true, nullptr, nullptr)
                                : p.loadLaneFromFile (0, file.getFullPathName(), "s", "Tone 120bpm", 1.0f, 120.0, true);
        ASSERT_TRUE (loaded);

        if (source == Source::deletedFile)
        {
            ASSERT_TRUE (file.deleteFile());
        }
        if (source == Source::replacedFile) // the same samples marked as 30 kHz: a 137.5 Hz tone
            writeWav (scratch(), "source_" + juce::String ((int) source), tone, 30000.0);

        // Offline: the conversion is done when prepareToPlay returns.
        p.setNonRealtime (true);
        rig.rate = 48000.0;
        rig.head.rate = 48000.0;
        p.prepareToPlay (48000.0, 512);
        EXPECT_EQ (p.lanes[0].audioSampleRate, 48000.0);
        EXPECT_NEAR (p.lanes[0].durationSeconds.load(), 2.0, 0.001);
        if (source == Source::mp3Bytes)
        {
            EXPECT_EQ (p.lanes[0].audio.getNumSamples(), 96000);
        }

        const auto audio = rig.capture (120, 2, 1);
        if (source != Source::mp3Bytes) // an MP3 starts with what is left of its decoder delay
        {
            EXPECT_LT (firstSound (audio, 0, 0.01f), 10);
        }
        EXPECT_NEAR (centsFrom (frequencyOf (audio, 0, 4800, audio.getNumSamples(), 48000.0), toneHz), 0.0, 5.0);
    }
}
