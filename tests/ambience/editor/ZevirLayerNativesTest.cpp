// The natives that drive the "Deze Zevir" engine directly, called as the page calls them
// against the real processor: effect ids and argument forms, host parameters as a host's
// listener sees them, the scene transport, the layer analysis and the manual scatter.

#include "tests/ambience/editor/ZevirNativeCalls.h"

#include "ambience/editor/ZevirLayerNatives.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/ambience/plugin/ZevirSettersFixture.h"

#include <cmath>
#include <limits>

using namespace deze::test;
using deze::ambience::fxIdFromVar;

namespace
{
// Holds a real processor, a listener that records what a host would hear, and the natives
// registered for that processor. No editor or page is involved: a test calls a native by name
// through "call" and then reads the processor or the log.
struct LayerNatives : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<DezeZevirAudioProcessor>();
        host = std::make_unique<HostParameterLog> (*processor);
        processor->addListener (host.get());
        // The natives are made for this processor, so it has to exist first, and nothing may be
        // called through "call" once TearDown has destroyed it.
        call.options = deze::ambience::withZevirLayerNatives ({}, *processor);
    }
    // The listener is taken off while both objects are still alive. If the log were destroyed
    // first, the processor would be left with a pointer to a dead listener.
    void TearDown() override
    {
        processor->removeListener (host.get());
        host.reset();
        processor.reset();
    }

    // Reads the value in the parameter's own units, not scaled to 0..1, so a pitch of five
    // semitones reads as 5. The id must exist, because an unknown one gives a null pointer that is
    // dereferenced here.
    float param (const juce::String& id) const { return processor->parameterTree.getRawParameterValue (id)->load(); }

    // Puts two seconds of a 48 kHz sine straight into a layer, without a download. Callers assert
    // the result, since the analysis and the scatter have nothing to work on without a buffer.
    bool loadSine (int layer, double frequency)
    {
        return processor->loadLayerFromAudio (layer, sineWav (2.0, 48000.0, frequency), false, "s1", "Sine", "", "", "",
                                              "", "", 60, false, nullptr, nullptr, 0.0);
    }

    std::unique_ptr<DezeZevirAudioProcessor> processor;
    std::unique_ptr<HostParameterLog> host;
    RegisteredNatives call;
};
} // namespace

TEST (ZevirLayerNatives, EffectIdsFromThePage)
{
    // Text is trimmed, matched without regard to case, and accepted as a digit only when it names
    // a unit: "5" gives 5, while "7" and "3.0" give 255, the value for no unit. Numbers are cut to
    // integers, 2.9 to 2, and keep a value outside the units, so 7 and -1 come through and the
    // caller must check the range. Numbers no int can hold, and NaN, give 255.
    const struct
    {
        juce::var value;
        int id;
    } cases[] = {
        {" VORTEX ", 3},
        {"resonator", 0},
        {"Fracture", 1},
        {"corrode", 2},
        {"gravity", 4},
        {"void", 5},
        {"0", 0},
        {" 5 ", 5},
        {"7", 255},
        {"3.0", 255},
        {"", 255},
        {juce::var(), 255},
        {3, 3},
        {juce::int64 (4), 4},
        {2.9, 2},
        {7, 7},
        {-1, -1},
        {1.0e20, 255},
        {std::numeric_limits<double>::quiet_NaN(), 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ (fxIdFromVar (c.value), c.id) << c.value.toString();
}

TEST_F (LayerNatives, SetLayerFxParamReachesOnlyTheNamedUnit)
{
    // The one accepted call writes 0.25 and the refused ones carry 0.5 where they have a value, so
    // a refused call that got through would show in the parameter. Both 7 and 255 are refused as
    // units, and 4 is refused as a layer because the layers run from 0 to 3.
    const struct
    {
        juce::Array<juce::var> args;
        bool reply;
    } cases[] = {
        {{0, " VORTEX ", "depth", 0.25}, true},
        {{0, "7", "depth", 0.5}, false},
        {{0, 7, "depth", 0.5}, false},
        {{0, -1, "depth", 0.5}, false},
        {{0, 255, "depth", 0.5}, false},
        {{4, "vortex", "depth", 0.5}, false},
        {{0, "vortex", "noSuchKey", 0.5}, false},
        {{0, "vortex", "depth"}, false},         // three arguments: no object
        {{object ({{"layerIndex", 0}})}, false}, // no unit
        {{array ({0, "vortex", "depth", 0.5})}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (call ("setLayerFxParam", c.args), juce::var (c.reply)) << juce::JSON::toString (c.args, true);
    EXPECT_FLOAT_EQ (param ("layerAVortexDepth"), 0.25f);
    EXPECT_EQ (host->changed().size(), 1u) << "only the vortex depth moved";

    // "paramName" wins over "param"; "param" serves alone.
    const auto both =
        object ({{"layerIndex", 1}, {"fxId", "vortex"}, {"param", "mix"}, {"paramName", "depth"}, {"value", 0.3}});
    // Layer 1 is the "B" in the parameter ids. The two names disagree on purpose: depth must move
    // and mix must not even be reported to the host.
    EXPECT_EQ (call ("setLayerFxParam", {both}), juce::var (true));
    EXPECT_FLOAT_EQ (param ("layerBVortexDepth"), 0.3f);
    EXPECT_EQ (host->changed().count ("layerBVortexMix"), 0u);
    EXPECT_EQ (call ("setLayerFxParam", {object ({{"layerIndex", 1}, {"fxId", 4}, {"param", "mix"}, {"value", 0.2}})}),
               juce::var (true));
    EXPECT_FLOAT_EQ (param ("layerBGravityMix"), 0.2f);

    // A page edit is always set: the host hears the unchanged value again.
    const int before = host->beginsOf ("layerAVortexDepth");
    // The depth already stands at 0.25 from the first call of the table, so only the gesture count
    // can show that it was set again.
    EXPECT_EQ (call ("setLayerFxParam", {0, "vortex", "depth", 0.25}), juce::var (true));
    EXPECT_EQ (host->beginsOf ("layerAVortexDepth"), before + 1);
}

TEST_F (LayerNatives, LayerArgumentFormsAndAlwaysSetHostParameters)
{
    // The layer index may be inside the object, as here, or come before it as an argument of its
    // own, as in the next call.
    EXPECT_EQ (call ("updateLayerParams", {object ({{"layerIndex", 2}, {"pitchSemitones", 5}})}), juce::var (true));
    EXPECT_FLOAT_EQ (param ("layerCPitch"), 5.0f);
    EXPECT_EQ (call ("updateLayerParams", {1, object ({{"pitchSemitones", -3}, {"mute", true}})}), juce::var (true));
    EXPECT_FLOAT_EQ (param ("layerBPitch"), -3.0f);
    EXPECT_TRUE (processor->layers[1].mute.load());

    // Empties the log, so that the counts below cover only the calls that follow.
    host->clear();
    // This native answers true to a bad layer and to a missing object alike, so its reply says
    // nothing about success. The test has to look at the host's log instead.
    for (const auto& args : {juce::Array<juce::var>{object ({{"layerIndex", 9}, {"pitchSemitones", 7}})},
                             juce::Array<juce::var>{"notAnObject"}, juce::Array<juce::var>{array ({1, 2})},
                             juce::Array<juce::var>{}, juce::Array<juce::var>{9, object ({{"pitchSemitones", 7}})}})
        EXPECT_EQ (call ("updateLayerParams", args), juce::var (true));
    EXPECT_EQ (host->totalChanges(), 0) << "nothing changed";

    // The unchanged value is set again, inside its own gesture.
    EXPECT_EQ (call ("updateLayerParams", {object ({{"layerIndex", 2}, {"pitchSemitones", 5}})}), juce::var (true));
    // The log was cleared above and the bad calls added nothing, so this one begin and one end
    // belong to the repeated value.
    EXPECT_EQ (host->beginsOf ("layerCPitch"), 1);
    EXPECT_EQ (host->endsOf ("layerCPitch"), 1);
    EXPECT_EQ (call ("updateMasterParams", {object ({{"masterVolume", 0.5}})}), juce::var (true));
    EXPECT_EQ (call ("updateMasterParams", {object ({{"masterVolume", 0.5}})}), juce::var (true));
    EXPECT_FLOAT_EQ (param ("masterVolume"), 0.5f);
    EXPECT_EQ (host->beginsOf ("masterVolume"), 2);
    EXPECT_EQ (call ("updateMasterParams", {}), juce::var (true));

    // The chain order: positional, object, and a lone array that is no object.
    const auto reversed = array ({5, 4, 3, 2, 1, 0});
    // A lone array is not taken as an order for layer 0: it is refused and the default order
    // stays.
    EXPECT_EQ (call ("setLayerFxOrder", {reversed}), juce::var (false));
    EXPECT_EQ (processor->layers[0].fxOrder, deze::ambience::defaultFxOrder);
    EXPECT_EQ (call ("setLayerFxOrder", {0, reversed}), juce::var (true));
    EXPECT_EQ (processor->layers[0].fxOrder[0], 5);
    EXPECT_EQ (call ("setLayerFxOrder", {object ({{"layerIndex", 3}, {"fxOrder", array ({1, 0, 2, 3, 4, 5})}})}),
               juce::var (true));
    EXPECT_EQ (processor->layers[3].fxOrder[0], 1);
    // The list has the right length but holds 0 twice and lacks 5, so it is not an order of the
    // six units.
    EXPECT_EQ (call ("setLayerFxOrder", {0, array ({0, 0, 1, 2, 3, 4})}), juce::var (false));
    EXPECT_EQ (call ("setLayerFxOrder", {}), juce::var (false));

    // Bulk effect values.
    EXPECT_EQ (call ("setLayerFxBulk", {0, object ({{"vortex", object ({{"mix", 0.1}})}})}), juce::var (true));
    EXPECT_FLOAT_EQ (param ("layerAVortexMix"), 0.1f);
    EXPECT_EQ (call ("setLayerFxBulk", {object ({{"layerIndex", 3}, {"gravity", object ({{"mix", 0.2}})}})}),
               juce::var (true));
    EXPECT_FLOAT_EQ (param ("layerDGravityMix"), 0.2f);
    EXPECT_EQ (call ("setLayerFxBulk", {array ({1})}), juce::var (false));
    EXPECT_EQ (call ("setLayerFxBulk", {7, object ({})}), juce::var (false));
    EXPECT_EQ (call ("setLayerFxBulk", {}), juce::var (false));
}

TEST_F (LayerNatives, TransportOrbitAnalysisAndClearing)
{
    // Without an argument the reply is the flag itself, and with one it is the new flag. A false
    // here therefore means "not playing", not that the call failed.
    EXPECT_EQ (call ("setScenePlaying"), juce::var (false)) << "the current flag";
    EXPECT_EQ (call ("setScenePlaying", {true}), juce::var (true));
    EXPECT_EQ (call ("setScenePlaying"), juce::var (true));
    EXPECT_TRUE (processor->scenePlaying.load());
    EXPECT_EQ (call ("setScenePlaying", {false}), juce::var (false));

    // A point may be an object with x and y or a pair of numbers, and both forms are mixed here.
    // Setting a path also switches the orbit shape to 6.
    EXPECT_EQ (call ("setCustomOrbitPath", {array ({object ({{"x", 0.1}, {"y", 0.2}}), array ({0.3, 0.4})})}),
               juce::var (true));
    EXPECT_EQ (processor->customOrbitPath.size(), 2u);
    EXPECT_EQ (processor->orbitShape.load(), 6);
    EXPECT_EQ (call ("setCustomOrbitPath"), juce::var (true));
    EXPECT_EQ (processor->customOrbitPath.size(), 2u) << "no argument changes nothing";

    EXPECT_EQ (call ("analyzeLayerSpectrum")["error"].toString(), "no_buffer") << "layer 0 by default";
    EXPECT_EQ (call ("analyzeLayerSpectrum", {7})["error"].toString(), "invalid_layer");
    ASSERT_TRUE (loadSine (0, 880.0));
    const auto analysed = call ("analyzeLayerSpectrum");
    EXPECT_TRUE ((bool) analysed["success"]) << juce::JSON::toString (analysed, true);
    EXPECT_EQ (analysed["levels"].size(), 24);

    // The last transport call left the flag at false, so it is raised again directly; otherwise
    // stopAllSounds would have nothing to reset.
    processor->scenePlaying = true;
    EXPECT_EQ (call ("stopAllSounds"), juce::var (true));
    EXPECT_FALSE (processor->scenePlaying.load());
    EXPECT_EQ (call ("clearLayer", {9}), juce::var (true));
    // Unlike the analysis, which falls back to layer 0, a clear without an argument touches no
    // layer. Its reply is true all the same, so the layer loaded above is what shows that nothing
    // was cleared.
    EXPECT_EQ (call ("clearLayer"), juce::var (true));
    EXPECT_TRUE (processor->layers[0].isLoaded.load());
    EXPECT_EQ (call ("clearLayer", {0}), juce::var (true));
    EXPECT_FALSE (processor->layers[0].isLoaded.load());
}

// The manual scatter fires one event at the layer's pitch: Pitch + Fine / 100, plus the last
// note's distance from 60 when the layer follows MIDI pitch. Its playback speed is what is
// heard: 2^(semitones / 12) source samples per output sample at equal rates.
TEST_F (LayerNatives, ScatterFiresAtTheLayersPitchAndNotOnAnEmptyLayer)
{
    // The processor runs at the sine's own rate of 48 kHz, so a voice's step depends on pitch
    // alone, with no factor for differing rates.
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (loadSine (1, 440.0));
    // With the scatter's pitch spread at 0 the step can be calculated exactly: 3 semitones and 50
    // cents make 3.5.
    call ("updateLayerParams", {1, object ({{"pitchSemitones", 3},
                                            {"fineCents", 50},
                                            {"scatterPitchSt", 0},
                                            {"scatterPanWidth", 0},
                                            {"midiPitchTrack", false}})});

    // A note-on 64 reaches the processor through a block, as from the host.
    juce::AudioBuffer<float> block (processor->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    // The note is played while pitch tracking is still off. The processor remembers it, the first
    // trigger ignores it, and the second one uses it once tracking is on.
    processor->processBlock (block, midi);

    // Collects the speed of each active voice in a layer's scatter, so the size of the result is
    // the number of events sounding.
    const auto activeSteps = [this] (int layer)
    {
        std::vector<double> steps;
        for (const auto& v : processor->layers[(size_t) layer].scatter.voices)
            if (v.active)
                steps.push_back (v.step);
        return steps;
    };

    ASSERT_EQ (call ("triggerLayerScatter", {1}), juce::var (true));
    auto steps = activeSteps (1);
    ASSERT_EQ (steps.size(), 1u);
    // 2^(3.5 / 12) is about 1.224; the note 64 must not count yet.
    EXPECT_NEAR (steps[0], std::pow (2.0, 3.5 / 12.0), 1.0e-9);

    call ("updateLayerParams", {1, object ({{"midiPitchTrack", true}})});
    // Drops the voice of the first trigger, which would otherwise still be active and make two
    // steps instead of one.
    processor->layers[1].scatter.reset (2);
    ASSERT_EQ (call ("triggerLayerScatter", {1}), juce::var (true));
    steps = activeSteps (1);
    ASSERT_EQ (steps.size(), 1u);
    // 3 + 0.5 + (64 - 60) makes 7.5 semitones, a step of about 1.542.
    EXPECT_NEAR (steps[0], std::pow (2.0, 7.5 / 12.0), 1.0e-9) << "four semitones up from the note 64";

    for (const auto& args : {juce::Array<juce::var>{2}, juce::Array<juce::var>{9}, juce::Array<juce::var>{}})
        EXPECT_EQ (call ("triggerLayerScatter", args), juce::var (true));
    EXPECT_TRUE (activeSteps (2).empty()) << "an empty layer plays nothing";
    // The voice from before is still the only one on layer 1, so neither the bad index nor the
    // missing argument fired there.
    EXPECT_EQ (activeSteps (1).size(), 1u);
}

// The settings of the page's layer panel: each reply holds what the layer keeps, so a value
// past the range comes back as the engine clamped it; what the engine cannot take is refused
// in words and changes nothing.
TEST_F (LayerNatives, ALayerSettingAnswersTheValueTheLayerKeeps)
{
    // The rows run in order on one processor, so the last value for a key is the one the layer
    // holds afterwards. A bus mode is cut to an integer, not rounded: 0.6 gives 0, while 7 is
    // clamped to 1. The layer index may also come as text, as in "2".
    const struct
    {
        juce::var layer;
        const char* key;
        juce::var value;
        double held;
    } kept[] = {
        {1, "trimStart", 0.3, 0.3},      {1, "trimStart", 1.5, 0.9},     {1, "trimEnd", -2, 0.1},
        {2, "hpfHz", 5.0, 20.0},         {2, "lpfHz", 25000.0, 20000.0}, {3, "outputBusMode", 7, 1.0},
        {3, "outputBusMode", 0.6, 0.0},  {0, "reverse", true, 1.0},      {"2", "hpfHz", 440, 440.0},
        {1, "outputBusMode", true, 1.0},
    };
    for (const auto& c : kept)
    {
        const auto args = juce::Array<juce::var>{c.layer, c.key, c.value};
        const auto reply = call ("setLayerSetting", args);
        ASSERT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply, true);
        EXPECT_EQ (reply["key"].toString(), c.key);
        EXPECT_NEAR ((double) reply["value"], c.held, 1.0e-6) << c.key << " " << c.value.toString();
    }
    // The table compares values as doubles, where true equals 1.0, so the type of the reply needs
    // a check of its own.
    EXPECT_TRUE (call ("setLayerSetting", {0, "reverse", true})["value"].isBool());
    EXPECT_EQ (processor->layers[3].outputBusMode.load(), 0);
    EXPECT_TRUE (processor->layers[0].reverse.load());
    EXPECT_FLOAT_EQ (processor->layers[2].hpfHz.load(), 440.0f);
    EXPECT_FLOAT_EQ (processor->layers[2].lpfHz.load(), 20000.0f);

    // The page's object form.
    const auto reply = call ("setLayerSetting", {object ({{"layerIndex", 1}, {"key", "trimEnd"}, {"value", 0.5}})});
    EXPECT_EQ ((int) reply["layerIndex"], 1);
    EXPECT_FLOAT_EQ (processor->layers[1].trimEnd.load(), 0.5f);

    // Taken after the accepted settings, so the comparison at the end covers the refused calls
    // alone.
    const auto before = stateText (*processor);
    // A layer index must be a whole number: 1.5 is refused rather than cut to 1. The messages name
    // a setting by its label, "Start" for trimStart and "Low cut" for hpfHz, and a null error
    // means that only the refusal is checked and not its wording.
    const struct
    {
        juce::var layer;
        const char* key;
        juce::var value;
        const char* error;
    } refused[] = {
        {4, "trimStart", 0.2, "invalid_layer"},
        {-1, "trimStart", 0.2, "invalid_layer"},
        {1.5, "trimStart", 0.2, "invalid_layer"},
        {juce::var(), "trimStart", 0.2, "invalid_layer"},
        {1, "gain", 0.2, "the layer has no setting \"gain\""},
        {1, "mute", true, "the layer has no setting \"mute\""}, // a layer setting the panel does not show
        {1, "trimStart", "lots", "\"lots\" is not a value for Start"},
        {1, "trimStart", std::numeric_limits<double>::quiet_NaN(), nullptr},
        {1, "hpfHz", juce::var(), "\"\" is not a value for Low cut"},
    };
    for (const auto& c : refused)
    {
        const auto args = juce::Array<juce::var>{c.layer, c.key, c.value};
        const auto answer = call ("setLayerSetting", args);
        EXPECT_FALSE ((bool) answer["ok"]) << juce::JSON::toString (answer, true);
        if (c.error != nullptr)
        {
            EXPECT_EQ (answer["error"].toString(), c.error);
        }
    }
    EXPECT_EQ (stateText (*processor), before) << "a refused setting changes nothing";
}
