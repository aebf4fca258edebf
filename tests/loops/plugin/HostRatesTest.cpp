// The built bundle, installed into a sandboxed VST3 folder and loaded through JUCE's VST3
// hosting, at every host rate from 22.05 to 192 kHz: a stretched lane's clicks on the host's
// beat from its first beat on, the wrap of a loop whose ends do not meet after resampling,
// and MP3s at the low rates of MPEG-2 and 2.5 playing on the beat like their WAVs. The host
// bounces offline: a lane restored from a state loads in the background and the render waits
// for it, so it plays from the first sample.

#include "loops/plugin/LoopsStateBlob.h"
#include "tests/common/FoldingTones.h"
#include "tests/common/LowRateClicks.h"
#include "tests/loops/engine/stretch/StretchTestSupport.h"
#include "tests/loops/plugin/RenderTestSupport.h"
#include "tools/testhost/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double hostRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
constexpr double pi = 3.141592653589793;

struct HostRates : deze::test::LaneProcessorTest
{
    // The built bundle copied into the sandbox's VST3 folder, once for the suite.
    static juce::File installedBundle()
    {
        const juce::File module (DEZE_LOOPS_VST3_MODULE);
        const auto built = module.getParentDirectory().getParentDirectory().getParentDirectory();
        const auto bundle = home->home().getChildFile (".vst3").getChildFile (built.getFileName());
        if (!bundle.isDirectory())
        {
            bundle.getParentDirectory().createDirectory();
            built.copyDirectoryTo (bundle);
        }
        return bundle;
    }
};

juce::String laneState (const juce::File& sound, double bpm, double speed, double pitch)
{
    return "{\"syncEnabled\": true, \"arrangerTracks\": [{\"id\": \"1\", \"title\": \"Lane\", \"localWavPath\": \"" +
           sound.getFullPathName() + "\", \"bpm\": " + juce::String (bpm) +
           ", \"speedMultiplier\": " + juce::String (speed) + ", \"pitch\": " + juce::String (pitch) +
           ", \"outputBusMode\": 1, \"volume\": 1}]}";
}

// Lane 1's own bus (two channels) for `seconds` from the host's first beat, the host at 120
// BPM, the state restored after the host prepared at `rate` for an offline render.
juce::AudioBuffer<float> renderLane (const juce::File& bundle, double rate, const juce::String& json, double seconds)
{
    constexpr int block = 512;
    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, rate, block, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    plugin->setNonRealtime (true);
    deze::host::preparePlugin (*plugin, rate, block);
    deze::host::setComponentState (*plugin, deze::loops::writeStateBlob (json, {}));
    const auto all =
        deze::host::renderBlocks (*plugin, rate, block, (int) std::ceil (seconds * rate / block), juce::MidiBuffer());
    juce::AudioBuffer<float> lane (2, all.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        lane.copyFrom (ch, 0, all, 2 + ch, 0, all.getNumSamples());
    return lane;
}

// The centre of the energy of channel 0 in [from, to) and its peak.
deze::test::HeardClick heardBetween (const juce::AudioBuffer<float>& audio, double from, double to)
{
    return deze::test::heardClickBetween (audio, 0, from, to);
}

/** A 30 ms burst of decaying noise on every beat, the same burst each time. */
juce::AudioBuffer<float> makeHitLoop (double rate, double bpm, int beats)
{
    const int samples = (int) std::lround (beats * 60.0 / bpm * rate);
    const int burst = (int) std::lround (0.03 * rate);
    std::vector<float> hit ((size_t) burst);
    juce::Random random (11);
    for (int i = 0; i < burst; ++i)
        hit[(size_t) i] = 0.6f * (random.nextFloat() - 0.5f) * std::exp (-(float) i / (0.008f * (float) rate));
    juce::AudioBuffer<float> audio (2, samples);
    audio.clear();
    for (int beat = 0; beat < beats; ++beat)
    {
        const int start = (int) std::lround (beat * 60.0 / bpm * rate);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < burst && start + i < samples; ++i)
                audio.setSample (ch, start + i, hit[(size_t) i]);
    }
    return audio;
}
} // namespace

// Low tones of ten partials (25 and 30 Hz) moved down an octave and a fifth, through the
// bundle at every host rate from 22.05 to 192 kHz, the lane's speed 0.5, 1 or 2 in turn: each
// of the first five partials sounds within 5 cents of its target. Moved below 20 Hz the
// partials stand so close that the stretcher synthesises them one by one (before: up to 210
// cents off).
TEST_F (HostRates, LowHarmonicTonesKeepEveryPartialInTune)
{
    const auto bundle = installedBundle();
    constexpr double fileRate = 48000.0, loopBpm = 120.0, seconds = 4.0;
    constexpr double speeds[] = {0.5, 1.0, 2.0};
    struct Tone
    {
        double f0;
        double semitones;
    };
    int turn = 0;
    for (const Tone tone : {Tone{25.0, -12.0}, Tone{30.0, -7.0}})
    {
        const auto partials =
            deze::test::stretch::harmonicTone (tone.f0, 10, fileRate, (std::size_t) (seconds * fileRate));
        juce::AudioBuffer<float> loop (2, (int) partials.size());
        loop.copyFrom (0, 0, partials.left.data(), loop.getNumSamples());
        loop.copyFrom (1, 0, partials.right.data(), loop.getNumSamples());
        const auto file = deze::test::writeWav (scratch(), "tone" + juce::String ((int) tone.f0), loop, fileRate);
        const double shifted = tone.f0 * std::pow (2.0, tone.semitones / 12.0);
        for (const double rate : hostRates)
        {
            const double speed = speeds[turn++ % 3];
            const auto audio = renderLane (bundle, rate, laneState (file, loopBpm, speed, tone.semitones), 3.0);
            ASSERT_GT (audio.getNumSamples(), (int) (2.5 * rate));
            const std::vector<float> left (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
            for (int k = 1; k <= 5; ++k)
            {
                const double expected = shifted * k;
                const double measured = deze::test::stretch::measurePartial (left, (std::size_t) (0.5 * rate),
                                                                             left.size(), expected, rate, shifted);
                EXPECT_NEAR (deze::test::stretch::cents (measured, expected), 0.0, 5.0)
                    << tone.f0 << " Hz at " << tone.semitones << " st, speed " << speed << ", " << rate
                    << " Hz: partial " << k << " at " << measured << " Hz, expected " << expected;
            }
        }
    }
}

// A click loop written at 44.1 kHz, stretched at rates from 0.355 to 2.82 and held at rate 1
// under a transposition: every click, the first beat's included, is heard within 1 ms of its
// place on the host's timeline at every host rate.
TEST_F (HostRates, StretchedClicksLandOnTheBeatAtEveryHostRate)
{
    const auto bundle = installedBundle();
    const struct
    {
        double speed, loopBpm, pitch;
    } cases[] = {
        {2.0, 85.0, 0.0},  // rate 2 x 120 / 85 = 2.82
        {0.5, 169.0, 0.0}, // rate 0.5 x 120 / 169 = 0.355
        {1.0, 96.0, 0.0},  // rate 120 / 96 = 1.25
        {1.0, 120.0, 7.0}, // rate 1, transposed
    };
    constexpr double fileRate = 44100.0;
    for (const auto& c : cases)
    {
        const auto file = deze::test::writeWav (scratch(), "clicks_" + juce::String (c.loopBpm),
                                                deze::test::makeClickLoop (fileRate, c.loopBpm, 8.0), fileRate);
        double fold = 120.0 / c.loopBpm;
        while (fold > 1.41421356)
            fold *= 0.5;
        while (fold < 0.70710678)
            fold *= 2.0;
        const double playback = c.speed * fold;
        const double spacing = 60.0 / c.loopBpm / playback; // seconds of output between clicks
        const double seconds = std::max (1.3, 2.5 * spacing + 0.1);
        for (const double rate : hostRates)
        {
            const auto label = "speed " + juce::String (c.speed) + ", loop " + juce::String (c.loopBpm) +
                               " BPM, pitch " + juce::String (c.pitch) + ", host " + juce::String (rate) + " Hz";
            const auto audio = renderLane (bundle, rate, laneState (file, c.loopBpm, c.speed, c.pitch), seconds);
            int clicks = 0;
            for (int k = 0; (k + 0.45) * spacing * rate < audio.getNumSamples(); ++k)
            {
                const double expected = (k * spacing + deze::test::clickCentre (fileRate) / fileRate / playback) * rate;
                const auto heard =
                    heardBetween (audio, expected - 0.45 * spacing * rate, expected + 0.45 * spacing * rate);
                ++clicks;
                ASSERT_GT (heard.peak, 0.02f) << label << ", beat " << k << " not heard";
                EXPECT_NEAR ((heard.at - expected) / rate * 1000.0, 0.0, 1.0) << label << ", beat " << k << " (ms)";
            }
            EXPECT_GE (clicks, 3) << label;
        }
    }
}

// A sine loop whose end stops 0.3 of a cycle short of its start, written at 44.1 and 48 kHz and
// resampled to each host's rate: above 8 kHz its wrap stays at least 55 dB under the loop, as
// the wrap's crossfade leaves it at the file's own rate (before, resampling smeared the step
// where the crossfade no longer saw a seam, and every wrap clicked).
TEST_F (HostRates, AWrapThatDoesNotMeetStaysSmoothAfterResampling)
{
    const auto bundle = installedBundle();
    for (const double fileRate : {44100.0, 48000.0})
    {
        // Two seconds (four beats at 120 BPM) of 880.3 cycles.
        const int n = (int) (2.0 * fileRate);
        juce::AudioBuffer<float> loop (2, n);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                loop.setSample (ch, i, 0.5f * (float) std::sin (2.0 * pi * 880.3 * i / n));
        const auto file =
            deze::test::writeWav (scratch(), "offset_sine_" + juce::String ((int) fileRate), loop, fileRate);

        for (const double rate : hostRates)
        {
            const auto label = "file " + juce::String (fileRate) + " Hz, host " + juce::String (rate) + " Hz";
            auto audio = renderLane (bundle, rate, laneState (file, 120.0, 1.0, 0.0), 2.4);
            ASSERT_GT (audio.getNumSamples(), 0) << label;

            // Above 8 kHz: four poles of high-pass leave the 440 Hz sine 100 dB down.
            juce::IIRFilter first, second;
            first.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 8000.0, 0.5412));
            second.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 8000.0, 1.3066));
            auto* x = audio.getWritePointer (0);
            first.processSamples (x, audio.getNumSamples());
            second.processSamples (x, audio.getNumSamples());

            // The loudest 5 ms around the wrap against the loudest elsewhere in the loop.
            const int window = (int) (0.005 * rate);
            const int wrap = (int) std::ceil (n * rate / fileRate);
            auto loudest = [&] (int from, int to)
            {
                double level = 0.0;
                for (int start = from; start + window <= to; start += window / 2)
                    level = std::max (level, (double) audio.getRMSLevel (0, start, window));
                return level;
            };
            const double atWrap = loudest (wrap - 2 * window, wrap + 2 * window);
            const double elsewhere = loudest ((int) (0.2 * rate), wrap - 4 * window);
            // Channel 1 is left unfiltered: the loop's own level.
            const double level = audio.getRMSLevel (1, (int) (0.2 * rate), wrap - 4 * window - (int) (0.2 * rate));
            ASSERT_GT (level, 0.1) << label;
            // Before, the wrap stood 6 to 50 dB under the loop's level above 8 kHz, a click; a
            // crossfade that leaves it 55 dB down or more is inaudible under the loop.
            EXPECT_LE (atWrap, std::max (2.0 * elsewhere, level * 1.8e-3))
                << label << ": " << juce::Decibels::gainToDecibels (atWrap / level) << " dB at the wrap, "
                << juce::Decibels::gainToDecibels (elsewhere / level) << " dB elsewhere, against the loop";
        }
    }
}

// The same 30 ms hit on every beat of a loop played at 2.82 times its speed (speed 2 under a
// faster host): every hit after the first comes out within 0.5 dB of the others in energy,
// wherever it falls between the stretcher's analyses (measured within 0.1 dB; a hit between
// two analyses once came out up to 13.6 dB quieter than one on an analysis, and two analyses of
// one hit placed it apart, where its two noisy copies partly cancelled, 1.2 to 1.9 dB).
// The hit on the host's first beat stays within 0.5 dB of the others (measured within 0.07 dB;
// before, placed by its energy centre, the start of its attack fell before the first beat and
// was not heard: about 1.9 dB quieter).
TEST_F (HostRates, EqualHitsStayEqualAtTheHighestRate)
{
    const auto bundle = installedBundle();
    constexpr double fileRate = 44100.0, loopBpm = 85.0;
    const auto file = deze::test::writeWav (scratch(), "hits", makeHitLoop (fileRate, loopBpm, 8), fileRate);
    const double spacing = 60.0 / loopBpm / (2.0 * 120.0 / loopBpm);
    for (const double rate : {44100.0, 96000.0, 192000.0})
    {
        const auto audio = renderLane (bundle, rate, laneState (file, loopBpm, 2.0, 0.0), 2.35);
        double first = 0.0, quietest = 1.0e9, loudest = -1.0e9;
        int beats = 0;
        for (int k = 0; (k + 0.5) * spacing * rate <= audio.getNumSamples(); ++k, ++beats)
        {
            const int from = std::max (0, (int) ((k - 0.5) * spacing * rate));
            const int to = std::min (audio.getNumSamples(), (int) ((k + 0.5) * spacing * rate));
            double energy = 0.0;
            for (int i = from; i < to; ++i)
                energy += (double) audio.getSample (0, i) * audio.getSample (0, i);
            const double level = 10.0 * std::log10 (energy + 1.0e-20);
            if (k == 0)
            {
                first = level;
                continue;
            }
            quietest = std::min (quietest, level);
            loudest = std::max (loudest, level);
        }
        ASSERT_GE (beats, 8) << rate << " Hz";
        EXPECT_GT (quietest, 0.0) << rate << " Hz"; // each hit heard: 7.5 dB over 1 or more at these rates
        EXPECT_LT (loudest - quietest, 0.5) << rate << " Hz: hits from " << quietest << " to " << loudest << " dB";
        EXPECT_LT (std::abs (first - 0.5 * (quietest + loudest)), 0.5)
            << rate << " Hz: the first hit at " << first << " dB, the others " << quietest << " to " << loudest;
    }
}

// MP3s at the rates of MPEG-2 and 2.5 (8 to 24 kHz), with and without the header naming their
// encoder delay, play through a 48 kHz host as their WAVs do: audible, every click on its beat.
TEST_F (HostRates, LowRateMp3sPlayOnTheBeatLikeTheirWavs)
{
    const auto bundle = installedBundle();
    constexpr double rate = 48000.0;
    for (const double fileRate : {8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0})
    {
        const auto wav = deze::test::writeWav (scratch(), "low_" + juce::String ((int) fileRate),
                                               deze::test::lowRateClickLoop (fileRate, 4), fileRate);
        for (const bool withHeader : {true, false})
        {
            const auto mp3 = deze::test::encodeWithLame (wav, !withHeader, 32, fileRate);
            ASSERT_TRUE (mp3.existsAsFile()) << "lame could not encode " << wav.getFullPathName();
            for (const auto& file : {wav, mp3})
            {
                const auto label = file.getFileName() + " at " + juce::String (rate) + " Hz";
                const auto audio = renderLane (bundle, rate, laneState (file, 120.0, 1.0, 0.0), 2.2);
                ASSERT_GT (audio.getNumSamples(), 0) << label;
                EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.005f) << label << " is silent";
                for (int beat = 0; beat < 4; ++beat)
                {
                    const double expected = (beat * 0.5 + 0.002) * rate;
                    const auto heard = heardBetween (audio, expected - 0.1 * rate, expected + 0.1 * rate);
                    ASSERT_GT (heard.peak, 0.05f) << label << ", beat " << beat << " not heard";
                    EXPECT_NEAR ((heard.at - expected) / rate * 1000.0, 0.0, 1.0)
                        << label << ", beat " << beat << " (ms)";
                }
            }
        }
    }
}

// A 4 s sine loop of 441.3 Hz written at 48 kHz, whose ends do not meet (1765.2 cycles),
// played at every host rate from 44.1 to 192 kHz: between 8 and 20 kHz its wrap stays within
// 3 dB of where it stands at 48 kHz and at least 55 dB under the loop (measured -72 to -75 dB,
// the body near -94). The seam's blend lasts 2 ms at every rate; before, a fixed 96 samples was
// 0.5 ms at 192 kHz, and the wrap's band stood at -60 dB there, 12.6 dB over 48 kHz's wrap.
TEST_F (HostRates, AWrapBlendsOverTheSameTimeAtEveryHostRate)
{
    const auto bundle = installedBundle();
    constexpr double fileRate = 48000.0, seconds = 4.0, hz = 441.3;
    const int n = (int) (seconds * fileRate);
    juce::AudioBuffer<float> loop (2, n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            loop.setSample (ch, i, 0.5f * (float) std::sin (2.0 * pi * hz * i / fileRate));
    const auto file = deze::test::writeWav (scratch(), "sine_441_3", loop, fileRate);

    double wrapAt48 = 0.0;
    for (const double rate : {48000.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        const auto label = "host " + juce::String (rate) + " Hz";
        auto audio = renderLane (bundle, rate, laneState (file, 120.0, 1.0, 0.0), seconds + 0.3);
        ASSERT_GT (audio.getNumSamples(), (int) (seconds * rate)) << label;
        const double level = audio.getRMSLevel (1, (int) (0.5 * rate), (int) (3.0 * rate));
        ASSERT_GT (level, 0.1) << label;

        // 8 to 20 kHz: four poles of high-pass and two of low-pass.
        auto* x = audio.getWritePointer (0);
        for (const double q : {0.5412, 1.3066})
        {
            juce::IIRFilter highPass;
            highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 8000.0, q));
            highPass.processSamples (x, audio.getNumSamples());
        }
        if (rate > 44100.0)
        {
            juce::IIRFilter lowPass;
            lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, 20000.0, 0.7071));
            lowPass.processSamples (x, audio.getNumSamples());
        }

        // The loudest 5 ms around the wrap, and the loudest elsewhere in the loop's body.
        const int window = (int) (0.005 * rate);
        const int wrap = (int) std::ceil (seconds * rate);
        auto loudest = [&] (int from, int to)
        {
            double band = 0.0;
            for (int start = from; start + window <= to; start += window / 2)
                band = std::max (band, (double) audio.getRMSLevel (0, start, window));
            return juce::Decibels::gainToDecibels (band / level, -200.0);
        };
        const double atWrap = loudest (wrap - 2 * window, wrap + 2 * window);
        const double body = loudest ((int) (0.5 * rate), wrap - 4 * window);
        if (rate == 48000.0)
            wrapAt48 = atWrap;
        EXPECT_LT (atWrap, -55.0) << label << " (body " << body << " dB)";
        EXPECT_LT (atWrap, wrapAt48 + 3.0) << label << ": the wrap against 48 kHz's " << wrapAt48 << " dB";
    }
}

// A one-sample click on a loop's first sample and the same click a beat later, in a loop
// written at 48 kHz, played at every host rate from 44.1 to 192 kHz, straight (the loop at the
// host's 120 BPM) and stretched (at 100 BPM). On the first pass and every pass after it, the
// first sample and what follows it carry the energy of the later click. Resampled, a click
// rings for three file samples on both sides of its sample, and the ring ahead of the loop's
// first sample lies before the buffer: played straight it would fall before the beat, but the
// stretcher places a hit by the start of its attack, so it played the later click's ring after
// the beat and the first sample's not at all (-0.6 to -2.1 dB at 88.2 to 192 kHz, the ring's
// share of a click's energy). The resampling keeps that ring as the loop's lead-in, which the
// stretcher reads ahead of the loop's start. Measured: straight exact; stretched within 0.3 dB
// at every rate, as the stretcher plays the later click from pass to pass.
TEST_F (HostRates, AClickOnALoopsFirstSamplePlaysAtItsLevelOnEveryPass)
{
    const auto bundle = installedBundle();
    constexpr double fileRate = 48000.0;
    struct Case
    {
        const char* name;
        double loopBpm, toleranceDb;
    };
    for (const Case c : {Case{"straight", 120.0, 0.1}, Case{"stretched", 100.0, 0.5}})
    {
        const int n = (int) std::lround (4 * 60.0 / c.loopBpm * fileRate); // four beats
        juce::AudioBuffer<float> loop (2, n);
        loop.clear();
        for (const int at : {0, n / 4})
            for (int ch = 0; ch < 2; ++ch)
                loop.setSample (ch, at, 0.8f);
        const auto file =
            deze::test::writeWav (scratch(), juce::String ("first_sample_click_") + c.name, loop, fileRate);

        for (const double rate : {48000.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0})
        {
            const auto label = juce::String (c.name) + ", host " + juce::String (rate) + " Hz";
            const double beat = 0.5 * rate; // the host's beat, in output samples
            const auto audio = renderLane (bundle, rate, laneState (file, c.loopBpm, 1.0, 0.0), 4.4);
            ASSERT_GT (audio.getNumSamples(), (int) (4.2 * rate)) << label;
            // The energy from a beat to a quarter of a beat after it, in dB.
            auto energyAt = [&] (double at)
            {
                const int from = (int) std::lround (at);
                const int to = std::min (audio.getNumSamples(), (int) (at + 0.25 * beat));
                double sum = 0.0;
                for (int i = from; i < to; ++i)
                    sum += (double) audio.getSample (0, i) * audio.getSample (0, i);
                return 10.0 * std::log10 (sum + 1.0e-30);
            };
            const double reference = energyAt (beat);
            for (const int pass : {0, 1, 2})
                EXPECT_NEAR (energyAt (pass * 4 * beat) - reference, 0.0, c.toleranceDb) << label << ", pass " << pass;
        }
    }
}

// A loop written at 96 and 192 kHz holding a 30 kHz tone beside a 1 kHz one, on a 48 kHz host:
// its conversion to the host's rate removes the 30 kHz tone before it can fold to 18 kHz (at
// least 60 dB under the 1 kHz tone; before, it was heard at the 1 kHz tone's level).
TEST_F (HostRates, ATonePastTheHostsNyquistDoesNotFoldIntoTheBand)
{
    const auto bundle = installedBundle();
    constexpr double rate = 48000.0;
    for (const double fileRate : {96000.0, 192000.0})
    {
        const auto file = deze::test::writeFoldingTonesWav (
            scratch().getChildFile ("folding_" + juce::String ((int) fileRate) + ".wav"), fileRate, 2.0);
        ASSERT_TRUE (file.existsAsFile());
        const auto audio = renderLane (bundle, rate, laneState (file, 120.0, 1.0, 0.0), 1.6);
        ASSERT_GT (audio.getNumSamples(), (int) (1.5 * rate));
        const int from = (int) (0.3 * rate), length = (int) rate;
        EXPECT_GT (deze::test::toneLevelDb (audio, 0, rate, 1000.0, from, length), -20.0) << fileRate << " Hz";
        EXPECT_LT (deze::test::foldedToneDb (audio, rate, from, length), -60.0) << fileRate << " Hz file";
    }
}
