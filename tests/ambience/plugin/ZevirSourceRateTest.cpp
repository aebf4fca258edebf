// Every sound of "Deze Zevir" plays at its own rate: a tone loaded from a WAV file at any rate
// the suite reads (1 kHz and up) is heard at its own frequency in a host at 44.1, 48 or
// 96 kHz, through the sample player, the granular and the scatter engine, and in the
// preview. Frequencies measured on the output.

#include "ZevirPlayTestSupport.h"
#include "tests/common/LameEncoding.h"

using deze::ambience::test::Player;
using deze::ambience::test::ZevirPlayTest;

namespace
{
namespace fixtures = deze::ambience::fixtures;

/** The tone of a file at `fileRate`: 500 Hz, or a tenth of the rate below 5 kHz. */
double toneHzFor (double fileRate)
{
    return std::min (500.0, fileRate / 10.0);
}

double centsBetween (double measured, double expected)
{
    return measured > 0.0 ? 1200.0 * std::log2 (measured / expected) : 1.0e9;
}

/** Frequency from the rising zero crossings of [from, to) of `signal`. */
double frequencyIn (const std::vector<float>& signal, double rate, double fromSeconds, double toSeconds)
{
    const auto to = std::min (signal.size(), (size_t) (toSeconds * rate));
    const std::vector<float> part (signal.begin() + (long) (fromSeconds * rate), signal.begin() + (long) to);
    return deze::ambience::test::measureFrequency (part, rate);
}

/** Layer A loaded with a 4 s tone of `hz` in a file at `fileRate`, and every unit out of the way (no resonator
    slot, centre pan, no transposition, the whole sound), in engine `mode`, scene playing. */
void playLayerAsItStands (Player& player, int mode);

void loadTone (Player& player, double fileRate, int mode, double hz)
{
    ASSERT_TRUE (player.load (0, fixtures::sineBuffer (4.0, fileRate, 2, hz, 0.4f), fileRate));
    ASSERT_EQ (player.processor->layers[0].fileSampleRate.load(), fileRate);
    playLayerAsItStands (player, mode);
}

/** Layer A with every unit out of the way, in engine `mode`, scene playing. */
void playLayerAsItStands (Player& player, int mode)
{
    auto& p = *player.processor;
    auto& layer = p.layers[0];
    layer.engineMode = mode;
    layer.trimStart = 0.0f;
    layer.trimEnd = 1.0f;
    layer.filterEnabled = false;
    layer.midiPitchTrack = false;
    for (const auto& [suffix, value] : std::vector<std::pair<const char*, float>>{{"Cutoff", 1.0f},
                                                                                  {"Pan", 0.0f},
                                                                                  {"Pitch", 0.0f},
                                                                                  {"Fine", 0.0f},
                                                                                  {"GrainSpray", 0.0f},
                                                                                  {"GrainShimmer", 0.0f},
                                                                                  {"GrainReverse", 0.0f},
                                                                                  {"GrainDensity", 1.0f},
                                                                                  {"GrainSize", 600.0f},
                                                                                  {"GrainPos", 0.5f},
                                                                                  {"ScatterPitch", 0.0f},
                                                                                  {"ScatterMin", 8.0f},
                                                                                  {"ScatterMax", 8.0f}})
        fixtures::setLayerParameter (p, 0, suffix, value);
    p.scenePlaying = true;
}
} // namespace

// The sample player: before, a source at 8 kHz or less played as if at 44.1 kHz.
TEST_F (ZevirPlayTest, SamplePlayerPlaysEverySourceRateAtItsOwnFrequency)
{
    for (const double hostRate : {44100.0, 48000.0, 96000.0})
        for (const double fileRate : {1000.0, 8000.0, 11025.0, 22050.0, 44100.0, 96000.0})
        {
            SCOPED_TRACE (juce::String (fileRate) + " Hz file in a " + juce::String (hostRate) + " Hz host");
            Player player (hostRate);
            loadTone (player, fileRate, 0, toneHzFor (fileRate));
            const auto out = player.run ((int) (2.2 * hostRate / 512));
            const double hz = toneHzFor (fileRate);
            const double measured = frequencyIn (out.left (1), hostRate, 0.1, 2.0);
            EXPECT_NEAR (centsBetween (measured, hz), 0.0, 5.0) << measured << " Hz for " << hz;
        }
}

/** The frequency heard from layer A in engine `mode` (1 grains, 2 scatter) with a tone of `hz`
    in a file at `fileRate`: over the first grain (600 ms long and alone: one grain a second,
    no spray or shimmer), or over the first scatter event (no pitch spread, one every 8 s,
    the first at once). */
double engineFrequency (int mode, double fileRate, double hostRate, double hz)
{
    Player player (hostRate);
    loadTone (player, fileRate, mode, hz);
    const auto out = player.run ((int) ((mode == 1 ? 0.6 : 1.0) * hostRate / 512));
    const auto& left = out.left (1);
    size_t onset = 0;
    while (onset < left.size() && std::abs (left[onset]) < 0.01f)
        ++onset;
    // The middle of the grain, where its window changes least (the grain passes the layer's
    // diffuser, whose delayed copies pull the phase while the window rises or falls), or the
    // event (at least 0.45 s) past its attack.
    const double start = (double) onset / hostRate + (mode == 1 ? 0.12 : 0.03);
    return frequencyIn (left, hostRate, start, start + (mode == 1 ? 0.25 : 0.35));
}

// Grains and scatter events carry the tone at its own frequency: the same as the same tone in
// a file at the host's rate, played with the same random draws (whose grain pitch jitter of a
// few cents and event brightness they share). Before, a source at 8 kHz or less played as if
// at 44.1 kHz, and a scatter event of a low-rate source in a fast host faded out after a
// fraction of its length (its duration assumed at least 1/20 frame per output sample).
TEST_F (ZevirPlayTest, GranularAndScatterEnginesPlayEverySourceRateAtItsOwnFrequency)
{
    for (const int mode : {1, 2})
        for (const double hostRate : {44100.0, 96000.0})
            for (const double fileRate : {1000.0, 8000.0, 22050.0, 96000.0})
            {
                SCOPED_TRACE (juce::String (mode == 1 ? "grains: " : "scatter: ") + juce::String (fileRate) +
                              " Hz file in a " + juce::String (hostRate) + " Hz host");
                // A quarter of the lowest rate: more periods inside one grain.
                const double hz = std::min (500.0, fileRate / 4.0);
                const double reference = engineFrequency (mode, hostRate, hostRate, hz);
                const double measured = engineFrequency (mode, fileRate, hostRate, hz);
                EXPECT_NEAR (centsBetween (reference, hz), 0.0, 25.0);
                EXPECT_NEAR (centsBetween (measured, reference), 0.0, 5.0) << measured << " Hz, " << reference;
            }
}

// The preview keeps its decoded rate, however low.
TEST_F (ZevirPlayTest, AuditionPlaysEverySourceRateAtItsOwnFrequency)
{
    for (const double hostRate : {44100.0, 96000.0})
        for (const double fileRate : {1000.0, 8000.0, 22050.0})
        {
            SCOPED_TRACE (juce::String (fileRate) + " Hz preview in a " + juce::String (hostRate) + " Hz host");
            Player player (hostRate);
            const double hz = toneHzFor (fileRate);
            player.processor->playAudition (fixtures::sineBuffer (1.5, fileRate, 2, hz, 0.4f), fileRate, 1.0f);
            const auto out = player.run ((int) (1.2 * hostRate / 512));
            const double measured = frequencyIn (out.left (0), hostRate, 0.05, 1.0);
            EXPECT_NEAR (centsBetween (measured, hz), 0.0, 5.0) << measured << " Hz for " << hz;
        }
}

// MP3s at the rates of MPEG-2 and 2.5 (what an encoder writes at 64 kbit/s or less) load and
// play at their own frequency, as their WAVs do; before, they were refused whole.
TEST_F (ZevirPlayTest, LowRateMp3sPlayAtTheirOwnFrequency)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("deze-zevir-mp3-" + juce::String::toHexString (juce::Random().nextInt64()));
    ASSERT_TRUE (folder.createDirectory());
    for (const double fileRate : {8000.0, 16000.0, 24000.0})
    {
        SCOPED_TRACE (juce::String (fileRate) + " Hz MP3");
        const double hz = toneHzFor (fileRate);
        const auto wav = folder.getChildFile (juce::String ((int) fileRate) + ".wav");
        const auto wavData = fixtures::wavBytes (fixtures::sineBuffer (4.0, fileRate, 2, hz, 0.4f), fileRate, 16);
        ASSERT_TRUE (wav.replaceWithData (wavData.getData(), wavData.getSize()));
        juce::MemoryBlock mp3;
        ASSERT_TRUE (deze::test::encodeWithLame (wav, false, 32, fileRate).loadFileAsData (mp3));

        Player player (48000.0);
        ASSERT_TRUE (player.processor->loadLayerFromAudio (0, mp3, true, "mp3", "t", {}, {}, {}, {}, {}, 60, false,
                                                           nullptr, nullptr, 0.0));
        EXPECT_EQ (player.processor->layers[0].fileSampleRate.load(), fileRate);
        playLayerAsItStands (player, 0);
        const auto out = player.run ((int) (2.2 * 48000.0 / 512));
        const double measured = frequencyIn (out.left (1), 48000.0, 0.1, 2.0);
        EXPECT_NEAR (centsBetween (measured, hz), 0.0, 5.0) << measured << " Hz for " << hz;
    }
    folder.deleteRecursively();
}
