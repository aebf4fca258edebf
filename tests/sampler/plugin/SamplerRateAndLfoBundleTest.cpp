// The arpeggiator's rates and the LFO's targets of "Deze Sampler" as a host hears them: the
// built bundle, loaded by JUCE's VST3 hosting in a temporary home, restores a state whose
// patch picks each choice of the page's "Arp Rate" and "LFO Target" lists by the value the
// list sends for it, and renders. Each rate steps as long as its name says (at the fake
// transport's 120 BPM); each target moves what its name says and nothing else.

#include "sampler/engine/SamplerSettingChoices.h"
#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/plugin/SamplerHostedRender.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double samplesPerBeat = rate / 2.0; // 120 BPM

// The bundle reloads a layer's sound from the samples folder of the same home.
juce::File samplesFolder()
{
    return deze::SuiteState::instance().getSamplesDirectory();
}

const SettingChoices& choicesOf (const char* key)
{
    for (const auto& s : samplerSettingChoices())
        if (s.key == key)
            return s;
    ADD_FAILURE() << "no setting " << key;
    static const SettingChoices none;
    return none;
}

// A WAV file's bytes of `seconds` at 44.1 kHz: `wave` (of the time in seconds), then silence.
juce::MemoryBlock waveWav (double seconds, double soundSeconds, const std::function<double (double)>& wave)
{
    constexpr double wavRate = 44100.0;
    const int frames = (int) std::lround (seconds * wavRate);
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, i < soundSeconds * wavRate ? (float) (0.5 * wave (i / wavRate)) : 0.0f);
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), wavRate, 1, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    writer.reset();
    return block;
}

double sine (double hz, double t)
{
    return std::sin (juce::MathConstants<double>::twoPi * hz * t);
}

// The state a processor of this build saves with `sound` in layer A (root C4) and `patch`.
juce::MemoryBlock sessionState (const juce::File& sound, const juce::String& patchJson)
{
    DezeSamplerAudioProcessor writer;
    juce::MemoryBlock bytes;
    EXPECT_TRUE (sound.loadFileAsData (bytes));
    EXPECT_TRUE (writer.loadSoundIntoLayer (0, bytes, false, "0", sound.getFileNameWithoutExtension(), "", "", "",
                                            sound.getFullPathName(), "", "", 60));
    writer.applyPatchObject (juce::JSON::parse (patchJson));
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}

juce::AudioBuffer<float> renderHosted (const juce::MemoryBlock& state, double seconds)
{
    return renderHostedC4 (state, seconds, rate, blockSize);
}

// Sample positions where the left channel rises above a click's level after a quiet stretch.
std::vector<int> onsets (const juce::AudioBuffer<float>& audio)
{
    std::vector<int> found;
    int quiet = 1000;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float x = std::abs (audio.getSample (0, i));
        if (x < 0.003f)
            ++quiet;
        else
        {
            if (x > 0.02f && quiet >= 150)
                found.push_back (i);
            if (x > 0.02f)
                quiet = 0;
        }
    }
    return found;
}

// What moves over 20 ms windows of 1.5 s after the first 0.3 s: the spread of the power in dB,
// of the left-right balance (-1..1), and of the zero-crossing count of the left channel over
// 100 ms windows relative to its mean.
struct Movement
{
    double powerDb = 0.0, balance = 0.0, crossings = 0.0;
};

Movement movementOf (const juce::AudioBuffer<float>& audio)
{
    const int start = (int) (0.3 * rate), end = start + (int) (1.5 * rate), window = (int) (0.02 * rate);
    double minPower = 1.0e30, maxPower = 0.0, minBalance = 1.0, maxBalance = -1.0;
    for (int w = start; w + window <= end; w += window)
    {
        double l = 0.0, r = 0.0;
        for (int i = w; i < w + window; ++i)
        {
            l += audio.getSample (0, i) * audio.getSample (0, i);
            r += audio.getSample (1, i) * audio.getSample (1, i);
        }
        minPower = std::min (minPower, l + r);
        maxPower = std::max (maxPower, l + r);
        const double balance = (r - l) / std::max (l + r, 1.0e-12);
        minBalance = std::min (minBalance, balance);
        maxBalance = std::max (maxBalance, balance);
    }
    std::vector<double> counts;
    const int longWindow = (int) (0.1 * rate);
    for (int w = start; w + longWindow <= end; w += longWindow)
    {
        int n = 0;
        for (int i = w + 1; i < w + longWindow; ++i)
            n += (audio.getSample (0, i - 1) < 0.0f) != (audio.getSample (0, i) < 0.0f) ? 1 : 0;
        counts.push_back (n);
    }
    const auto [lo, hi] = std::minmax_element (counts.begin(), counts.end());
    double mean = 0.0;
    for (const auto c : counts)
        mean += c / (double) counts.size();
    return {10.0 * std::log10 (maxPower / std::max (minPower, 1.0e-20)), maxBalance - minBalance,
            mean > 0.0 ? (*hi - *lo) / mean : 0.0};
}

const char* const quietEffects = R"("reverbMix": 0, "delayMix": 0, "chorusMix": 0, "analogDrift": 0, "unisonVoices": 1,
    "masterDrive": 0, "masterCrush": 0, "ampAttackMs": 0.5, "ampSustain": 1)";
} // namespace

TEST (SamplerRateAndLfoBundle, EachArpRateStepsAsItsNameSays)
{
    deze::test::TempHome home;
    // A 4 ms tone burst: one click per arpeggiator step.
    const auto click = writeFile (samplesFolder().getChildFile ("Click.wav"),
                                  waveWav (0.5, 0.004, [] (double t) { return sine (1000.0, t); }));
    const auto& rates = choicesOf ("arpDivision");
    ASSERT_EQ (rates.texts.size(), 9u);
    for (size_t i = 0; i < rates.texts.size(); ++i)
    {
        const juce::String text (rates.texts[i]);
        double beats = 4.0 / text.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        if (text.contains ("dotted"))
            beats *= 1.5;
        if (text.contains ("triplet"))
            beats *= 2.0 / 3.0;
        const double step = beats * samplesPerBeat;
        const auto state = sessionState (
            click, "{\"name\": \"Rate\", \"synth\": {\"arpEnabled\": true, \"arpMode\": 0, \"arpOctaves\": 1, "
                   "\"arpSwing\": 0, \"arpGate\": 0.3, \"arpDivision\": " +
                       juce::String (rates.values[i]) + ", \"ampReleaseMs\": 5, " + quietEffects + "}}");
        const auto audio = renderHosted (state, (7.0 * step + 0.2 * rate) / rate);
        const auto found = onsets (audio);
        ASSERT_GE (found.size(), 6u) << text;
        for (size_t k = 1; k < 6; ++k)
            EXPECT_NEAR (found[k] - found[k - 1], step, 3.0) << text << " step " << k;
    }
}

TEST (SamplerRateAndLfoBundle, EachLfoTargetMovesWhatItsNameSays)
{
    deze::test::TempHome home;
    const auto pure = writeFile (samplesFolder().getChildFile ("Pure.wav"),
                                 waveWav (3.0, 3.0, [] (double t) { return sine (880.0, t); }));
    // A square wave's odd partials at 110 Hz: a filter's sweep changes how loud it is.
    const auto rich =
        writeFile (samplesFolder().getChildFile ("Rich.wav"), waveWav (3.0, 3.0,
                                                                       [] (double t)
                                                                       {
                                                                           double x = 0.0;
                                                                           for (int k = 1; k < 40; k += 2)
                                                                               x += sine (110.0 * k, t) / k;
                                                                           return 0.8 * x;
                                                                       }));
    const auto& targets = choicesOf ("lfoTarget");
    const std::vector<std::string> expectedTexts{"Filter", "Pitch", "A/B Mix", "Pan"};
    ASSERT_EQ (targets.texts, expectedTexts);
    auto valueOf = [&targets] (const std::string& text)
    {
        return targets
            .values[(size_t) (std::find (targets.texts.begin(), targets.texts.end(), text) - targets.texts.begin())];
    };

    const struct
    {
        const char* target;
        bool richSound;
        float cutoffHz, depth;
        bool power, balance, crossings; // what must move (the rest must not)
    } cases[] = {
        {"Filter", true, 1000.0f, 0.8f, true, false, false},
        // The same sweep far above a pure tone leaves it as it is: the filter moves nothing else.
        {"Filter", false, 20000.0f, 0.8f, false, false, false},
        {"Pitch", false, 20000.0f, 0.8f, false, false, true},
        {"A/B Mix", false, 20000.0f, 0.8f, true, false, false},
        {"Pan", false, 20000.0f, 0.8f, false, true, false},
        // Depth 0 is the LFO off, whatever its target.
        {"A/B Mix", false, 20000.0f, 0.0f, false, false, false},
    };
    for (const auto& c : cases)
    {
        const auto state =
            sessionState (c.richSound ? rich : pure,
                          "{\"name\": \"Lfo\", \"synth\": {\"lfoTarget\": " + juce::String (valueOf (c.target)) +
                              ", \"lfoShape\": 0, \"lfoRateHz\": 2, \"lfoDepth\": " + juce::String (c.depth) +
                              ", \"abMix\": 0.5, \"filterCutoffHz\": " + juce::String (c.cutoffHz) +
                              ", \"filterResonance\": 0, \"ampReleaseMs\": 50, " + quietEffects + "}}");
        const auto m = movementOf (renderHosted (state, 2.0));
        const auto what = juce::String (c.target) + " depth " + juce::String (c.depth) + " cutoff " +
                          juce::String (c.cutoffHz) + ": power " + juce::String (m.powerDb, 2) + " dB, balance " +
                          juce::String (m.balance, 3) + ", crossings " + juce::String (m.crossings, 3);
        EXPECT_EQ (m.powerDb > 3.0, c.power) << what;
        EXPECT_TRUE (c.power || m.powerDb < 1.0) << what;
        EXPECT_EQ (m.balance > 0.3, c.balance) << what;
        EXPECT_TRUE (c.balance || m.balance < 0.05) << what;
        EXPECT_EQ (m.crossings > 0.05, c.crossings) << what;
        EXPECT_TRUE (c.crossings || m.crossings < 0.03) << what;
    }
}
