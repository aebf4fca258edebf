// The host parameters of "Deze Zevir": ids, order, names, ranges and defaults that projects
// store, and their agreement with the layers' effect records.

#include "ambience/plugin/ZevirParameters.h"
#include "ambience/engine/EffectParams.h"

#include "tests/common/SilentTestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace deze::ambience;

namespace
{
// The layout's parameters in host order, owned by a plain processor.
struct LayoutHolder : deze::test::SilentTestProcessor
{
    // The tree hands the layout's parameters to this processor, so the base's getParameters() then
    // lists them in layout order, the order the host sees. The null argument means no undo
    // manager.
    LayoutHolder()
        : tree (*this, nullptr, "DezeZevirParameters", createZevirParameterLayout())
    {
    }

    // The index must be in range: getParameters() gives null past its end, and the result is
    // dereferenced. The host order test therefore asserts the count before it calls this.
    juce::RangedAudioParameter& at (int index) const
    {
        return *dynamic_cast<juce::RangedAudioParameter*> (getParameters()[index]);
    }
    // The id must be in the layout, since getParameter gives null for an unknown one and the
    // result is dereferenced.
    juce::RangedAudioParameter& byId (const juce::String& id) const { return *tree.getParameter (id); }

    // As a member of the derived struct, the tree is built after the processor base and destroyed
    // before it, which it needs because it keeps a reference to that processor.
    juce::AudioProcessorValueTreeState tree;
};
} // namespace

// Pins the whole order: 17 ids written out, then 49 per layer. A layer parameter sits at 17 + 49 x
// layer + its place in the template, so layer D's last one is at 17 + 147 + 48 = 212.
TEST (ZevirParameters, HostOrderIdsAndNames)
{
    LayoutHolder holder;
    // Has to stop the test on a mismatch, because the loop below dereferences one parameter for
    // each index up to the count.
    ASSERT_EQ (holder.getParameters().size(), kZevirParameterCount);

    // Indices 0 to 16. The layers' gains and cutoffs stand here, ahead of masterVolume, and not in
    // the layers' own blocks that follow.
    juce::StringArray expected{"morphX",       "morphY",      "motionSpeed",  "masterFilterTilt", "globalFreeze",
                               "shimmerMix",   "tapeAge",     "stereoWidth",  "layerAGain",       "layerBGain",
                               "layerCGain",   "layerDGain",  "layerACutoff", "layerBCutoff",     "layerCCutoff",
                               "layerDCutoff", "masterVolume"};
    // The suffixes come from the template itself, so this part proves that each layer repeats it
    // in order, not how a suffix is spelt. The literal ids in the spots below pin some of the
    // spellings.
    for (auto layer : {"layerA", "layerB", "layerC", "layerD"})
        for (const auto& spec : layerParameterTemplate())
            expected.add (juce::String (layer) + spec.suffix);

    // Keyed by id: emplace reports false in its second member when the id was already met at an
    // earlier index.
    std::map<juce::String, int> seen;
    for (int i = 0; i < kZevirParameterCount; ++i)
    {
        auto& p = holder.at (i);
        EXPECT_EQ (p.getParameterID(), expected[i]) << i;
        EXPECT_EQ (p.getVersionHint(), 1) << i;
        EXPECT_TRUE (seen.emplace (p.getParameterID(), i).second) << "duplicate id " << p.getParameterID();
    }

    // Literal spot checks at the block borders (16 and 17, 65 and 66, 212) and inside them, which
    // would catch a template that gained, lost or moved an entry.
    const struct
    {
        int index;
        const char* id;
        const char* name;
    } spots[] = {{16, "masterVolume", "Master Output"},
                 {17, "layerAPitch", "Layer A Pitch"},
                 {20, "layerAGrainPos", "Layer A Grain Position"},
                 {46, "layerACorrodeOutGain", "Layer A Corrode Out"},
                 {65, "layerAVoidMix", "Layer A Void Mix"},
                 {66, "layerBPitch", "Layer B Pitch"},
                 {212, "layerDVoidMix", "Layer D Void Mix"},
                 {11, "layerDGain", "Layer D Gain"},
                 {12, "layerACutoff", "Layer A Cutoff"},
                 {4, "globalFreeze", "Global Freeze"}};
    for (const auto& s : spots)
    {
        EXPECT_EQ (holder.at (s.index).getParameterID(), s.id);
        EXPECT_EQ (holder.at (s.index).getName (64), s.name);
    }
}

TEST (ZevirParameters, RangesStepsSkewsAndDefaults)
{
    LayoutHolder holder;
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&holder.byId ("globalFreeze")), nullptr);
    EXPECT_EQ (holder.byId ("globalFreeze").getDefaultValue(), 0.0f);

    // Limits, step and default are in plain units. A skew below 1 gives the low end more of the
    // travel: for layerAResoQ the middle reads 1.2 + 10.8 x 0.5^(1 / 0.45), about 3.51, where a
    // straight range would give 6.6.
    const struct
    {
        const char* id;
        float start, end, interval, skew, defaultValue;
    } cases[] = {
        {"layerAResoQ", 1.2f, 12.0f, 0.01f, 0.45f, 3.2f},
        {"layerBResoQ", 1.2f, 12.0f, 0.01f, 0.45f, 2.6f},
        {"layerCScatterMin", 0.15f, 8.0f, 0.01f, 1.0f, 0.7f},
        {"layerAScatterMin", 0.15f, 8.0f, 0.01f, 1.0f, 0.65f},
        {"layerBScatterMin", 0.15f, 8.0f, 0.01f, 1.0f, 0.65f},
        {"layerDScatterMin", 0.15f, 8.0f, 0.01f, 1.0f, 0.65f},
        {"layerBGrainSize", 15.0f, 600.0f, 1.0f, 1.0f, 180.0f},
        {"layerAVortexFeedback", -0.88f, 0.88f, 0.005f, 1.0f, 0.45f},
        {"motionSpeed", 0.1f, 4.0f, 0.01f, 0.65f, 1.0f},
        {"masterVolume", 0.0f, 1.4f, 0.005f, 1.0f, 0.92f},
        {"stereoWidth", 0.0f, 2.0f, 0.01f, 1.0f, 1.18f},
        {"tapeAge", 0.0f, 1.0f, 0.005f, 1.0f, 0.12f},
        {"layerCCutoff", 0.0f, 1.0f, 0.005f, 1.0f, 0.95f},
        {"layerDResoWave", 0.0f, 1.0f, 0.005f, 1.0f, 0.18f},
        {"layerCScatterPan", 0.0f, 1.0f, 0.005f, 1.0f, 0.72f},
        {"layerAGravityShiftHz", -250.0f, 250.0f, 0.5f, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const auto& p = holder.byId (c.id);
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.start) << c.id;
        EXPECT_FLOAT_EQ (range.end, c.end) << c.id;
        EXPECT_FLOAT_EQ (range.interval, c.interval) << c.id;
        EXPECT_FLOAT_EQ (range.skew, c.skew) << c.id;
        // The default is held normalised, so it is turned back to plain units first. The tolerance
        // covers that round trip and is far below the finest step in the table, 0.005.
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), c.defaultValue, 1e-4f) << c.id;
    }

    // Whole milliseconds, within the range, and the most negative feedback is reachable.
    auto& grainSize = holder.byId ("layerBGrainSize");
    // Steps count from the range's start: 123.4 is 108.4 above 15, which snaps to 108 and reads
    // 123.
    EXPECT_FLOAT_EQ (grainSize.convertFrom0to1 (grainSize.convertTo0to1 (123.4f)), 123.0f);
    EXPECT_FLOAT_EQ (grainSize.convertFrom0to1 (0.0f), 15.0f);
    EXPECT_FLOAT_EQ (grainSize.convertFrom0to1 (1.0f), 600.0f);
    EXPECT_FLOAT_EQ (holder.byId ("layerAVortexFeedback").convertFrom0to1 (0.0f), -0.88f);
}

// A fresh effect record and an untouched parameter have to mean the same sound, so a default
// changed on one side must be changed on the other as well.
TEST (ZevirParameters, EffectDefaultsMatchTheLayersEffectRecords)
{
    LayoutHolder holder;
    const FractureParams fracture;
    const CorrodeParams corrode;
    const VortexParams vortex;
    const GravityParams gravity;
    const VoidParams voidRecord;
    // Keyed by the suffix that follows the layer's prefix: six values for each of the five
    // effects, read from default-constructed records.
    const std::map<juce::String, float> recordDefaults{
        {"FractureRate", fracture.rate},       {"FractureDepth", fracture.depth},
        {"FractureShatter", fracture.shatter}, {"FractureSpread", fracture.spread},
        {"FractureTone", fracture.tone},       {"FractureMix", fracture.mix},
        {"CorrodeDrive", corrode.drive},       {"CorrodeNoise", corrode.noise},
        {"CorrodeChaos", corrode.chaos},       {"CorrodeTone", corrode.tone},
        {"CorrodeOutGain", corrode.outGain},   {"CorrodeMix", corrode.mix},
        {"VortexRate", vortex.rate},           {"VortexDepth", vortex.depth},
        {"VortexFeedback", vortex.feedback},   {"VortexCenter", vortex.center},
        {"VortexFlutter", vortex.flutter},     {"VortexMix", vortex.mix},
        {"GravityShiftHz", gravity.shiftHz},   {"GravitySub", gravity.sub},
        {"GravitySpread", gravity.spread},     {"GravityFeedback", gravity.feedback},
        {"GravityTone", gravity.tone},         {"GravityMix", gravity.mix},
        {"VoidTime", voidRecord.time},         {"VoidFeedback", voidRecord.feedback},
        {"VoidSmear", voidRecord.smear},       {"VoidDarkness", voidRecord.darkness},
        {"VoidDrift", voidRecord.drift},       {"VoidMix", voidRecord.mix}};
    // The records have no layer of their own, so the four layers are held to the same effect
    // defaults.
    for (int layer = 0; layer < 4; ++layer)
        for (const auto& [suffix, value] : recordDefaults)
        {
            const auto& p = holder.byId (layerParameterId (layer, suffix));
            EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), value, 1e-4f) << layerParameterId (layer, suffix);
        }
}

// Values the engine turns into a unit read in that unit, and a typed text in it reads back;
// the stored value (what the host keeps) is the normalised cutoff, the division's index and
// the speed as before.
TEST (ZevirParameters, CutoffSyncDivisionAndMotionSpeedReadInTheEnginesUnits)
{
    // Declared before the holder, whose text callback keeps a reference to it for as long as the
    // parameters live.
    double orbitBars = 8.0;
    struct Holder : deze::test::SilentTestProcessor
    {
        // The lambda's reference is bound to the caller's double, not to the constructor's
        // parameter, so it stays valid afterwards and sees later changes of the orbit's length.
        explicit Holder (double& bars)
            : tree (*this, nullptr, "DezeZevirParameters", createZevirParameterLayout ([&bars] { return bars; }))
        {
        }
        juce::String text (const char* id, float plain) const
        {
            auto* p = tree.getParameter (id);
            return p->getText (p->convertTo0to1 (plain), 64);
        }
        // getValueForText gives a normalised value. Converting it to plain units also snaps it to
        // the parameter's step, so a typed text lands on a legal value.
        float typed (const char* id, const char* words) const
        {
            auto* p = tree.getParameter (id);
            return p->convertFrom0to1 (p->getValueForText (words));
        }
        juce::AudioProcessorValueTreeState tree;
    } holder (orbitBars);

    // Cutoff 0.72 gives 20 kHz x 10^(-0.28 x 1.65), about 6.90 kHz, and 0 gives 448 Hz, still
    // above the 200 Hz limit. Motion speed is divided by the orbit's bars: 1.72 / 8 = 0.215.
    // Divisions are looked up by index.
    const struct
    {
        const char* id;
        float plain;
        const char* text;
    } texts[] = {
        // 20 kHz x 10^((c - 1) x 1.65), within 200 Hz..20 kHz, as the tone filter sets it.
        {"layerACutoff", 1.0f, "20.00 kHz"},       {"layerACutoff", 0.72f, "6.90 kHz"},
        {"layerCCutoff", 0.0f, "448 Hz"},          {"layerBResoSyncDiv", 0.0f, "8 bars"},
        {"layerBResoSyncDiv", 3.0f, "1 bar"},      {"layerBResoSyncDiv", 5.0f, "1/4"},
        {"layerBResoSyncDiv", 6.0f, "1/4T"},       {"layerBResoSyncDiv", 8.0f, "1/8D"},
        {"layerDResoSyncDiv", 9.0f, "1/16"},       {"motionSpeed", 1.72f, "0.215 cycles/bar"},
        {"motionSpeed", 4.0f, "0.500 cycles/bar"},
    };
    for (const auto& t : texts)
        EXPECT_EQ (holder.text (t.id, t.plain), t.text) << t.id << " " << t.plain;

    // The orbit's length is read when the text is asked for.
    orbitBars = 2.0;
    EXPECT_EQ (holder.text ("motionSpeed", 1.0f), "0.500 cycles/bar");

    // The way back: log10(6.9 / 20) / 1.65 is about -0.28, which gives 0.72. The tolerance is one
    // step of the cutoff.
    EXPECT_NEAR (holder.typed ("layerACutoff", "6.9 kHz"), 0.72f, 0.005f);
    EXPECT_NEAR (holder.typed ("layerACutoff", "20 kHz"), 1.0f, 1e-4f);
    EXPECT_EQ (holder.typed ("layerBResoSyncDiv", "1/8D"), 8.0f);
    EXPECT_EQ (holder.typed ("layerBResoSyncDiv", "2 bars"), 2.0f);
    // A bare number is taken as the division's index, while the texts above are matched by the
    // division's name.
    EXPECT_EQ (holder.typed ("layerBResoSyncDiv", "4"), 4.0f);
    // The orbit is still 2 bars here, so 0.5 cycles per bar is 0.5 x 2 = 1.0. The tolerance is
    // below the speed's step of 0.01.
    EXPECT_NEAR (holder.typed ("motionSpeed", "0.5 cycles/bar"), 1.0f, 0.006f);

    // A quarter-bar orbit needs no more than two decimals.
    orbitBars = 0.25;
    EXPECT_EQ (holder.text ("motionSpeed", 1.0f), "4.00 cycles/bar");
}

// Two speeds a step apart never read alike, at the orbit lengths the moods set (4, 8 and 16
// bars) and at the ends of the range, and each text typed back gives its own speed.
TEST (ZevirParameters, MotionSpeedTextsTellNeighbouringSpeedsApart)
{
    double orbitBars = 8.0;
    juce::AudioProcessorValueTreeState::ParameterLayout layout =
        createZevirParameterLayout ([&orbitBars] { return orbitBars; });
    // Declared before the tree, which refers to it until its own destruction.
    deze::test::SilentTestProcessor owner;
    juce::AudioProcessorValueTreeState tree (owner, nullptr, "DezeZevirParameters", std::move (layout));
    auto* p = tree.getParameter ("motionSpeed");
    ASSERT_NE (p, nullptr);
    const auto& range = p->getNormalisableRange();
    // (4.0 - 0.1) / 0.01 is 390 steps. Rounding is needed because the float division can land just
    // under the whole number and a plain cast would drop the last step.
    const int steps = (int) std::lround ((range.end - range.start) / range.interval);

    // At 32 bars one step is only 0.01 / 32, about 0.0003 cycles per bar: speeds 0.10 and 0.11
    // would both read 0.003 with three decimals, so the text must carry more there.
    for (const double bars : {0.25, 4.0, 8.0, 16.0, 32.0})
    {
        orbitBars = bars;
        // Starts empty for each orbit length, so the first speed is not compared with the last
        // text of the previous length.
        juce::String previous;
        for (int k = 0; k <= steps; ++k)
        {
            // Computed from k instead of adding the step repeatedly, so that rounding errors do
            // not pile up over the range.
            const float speed = range.start + (float) k * range.interval;
            const auto text = p->getText (p->convertTo0to1 (speed), 64);
            ASSERT_NE (text, previous) << bars << " bars, speed " << speed;
            // Snapping removes what the text's rounding lost. The tolerance is a hundredth of a
            // step, so landing on a neighbouring speed fails.
            EXPECT_NEAR (range.snapToLegalValue (p->convertFrom0to1 (p->getValueForText (text))), speed, 1.0e-4f)
                << bars << " bars: " << text;
            previous = text;
        }
    }
}
