// The plug-in state through the built "Deze Sampler" bundle, loaded by JUCE's VST3 hosting as
// a host loads it. A null test: a state with settings off their defaults and two layers
// naming generated WAV files in the samples folder goes into a first instance; once that
// instance has reloaded both sounds, its own saved state goes into a second one. After its
// reload the second saves the same JSON and renders the same samples for the same notes.

#include "suite/state/SuiteState.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/plugin/SamplerStateTestUtil.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

using namespace deze::sampler::test;

namespace
{
juce::File samplerBundle()
{
    const juce::File module (DEZE_SAMPLER_VST3_MODULE);
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
}

// The instance's saved state once both layers report a loaded sound (the host polls). A
// layer whose reload is still under way is saved with the restored sound's keys but without
// an overview: only a loaded sound has its 96 peaks.
juce::MemoryBlock stateOnceLoaded (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    const bool loaded = waitFor (
        [&]
        {
            state = deze::host::getComponentState (plugin);
            const auto layers = parsedState (state)["layers"];
            for (int layer = 0; layer < 2; ++layer)
                if (!static_cast<bool> (layers[layer]["isLoaded"]) || layers[layer]["peaks"].size() != 96)
                    return false;
            return true;
        });
    EXPECT_TRUE (loaded) << "the layers were not reloaded in time";
    return state;
}
} // namespace

TEST (SamplerHostedState, ARestoredInstanceSavesTheSameJsonAndRendersTheSameSamples)
{
    deze::test::TempHome home;
    // The bundle finds the same samples folder in the same home.
    const auto samples = deze::SuiteState::instance().getSamplesDirectory();
    const auto body = writeFile (samples.getChildFile ("Body_C3.wav"), sineWav (130.81, 2.0));
    const auto click = writeFile (samples.getChildFile ("Click.wav"), sineWav (1046.5, 0.4, 48000.0, 1));

    // The session's state, written by a processor of this build with both layers loaded from
    // the files and settings changed.
    juce::MemoryBlock sessionState;
    {
        DezeSamplerAudioProcessor writer;
        for (auto [index, file] : {std::pair<int, juce::File> (0, body), std::pair<int, juce::File> (1, click)})
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            ASSERT_TRUE (writer.loadSoundIntoLayer (index, bytes, false, "0", file.getFileNameWithoutExtension(), "",
                                                    "", "", file.getFullPathName(), "", "", index == 0 ? 48 : -1));
        }
        writer.applyPatchObject (juce::JSON::parse (R"({"name": "Null Test", "category": "keys",
            "synth": {"abMix": 0.35, "ampReleaseMs": 120, "filterCutoffHz": 6000, "reverbMix": 0.2, "delayMix": 0.1},
            "layers": [{"loopMode": 1, "loopStartNorm": 0.3, "loopEndNorm": 0.7, "gain": 0.7},
                       {"pan": -0.4, "semitoneOffset": 5}]})"));
        writer.setEditorUiState ("{\"view\": \"layers\"}");
        writer.getStateInformation (sessionState);
    }

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;
    auto first = deze::host::loadPlugin (samplerBundle(), rate, block, error);
    ASSERT_NE (first, nullptr) << error;
    deze::host::preparePlugin (*first, rate, block);
    deze::host::setComponentState (*first, sessionState);
    const auto firstSaved = stateOnceLoaded (*first);
    const auto firstJson = parsedState (firstSaved);
    EXPECT_EQ (firstJson["name"].toString(), "Null Test");
    EXPECT_EQ (firstJson["layers"][0]["localWavPath"].toString(), body.getFullPathName());
    EXPECT_EQ (static_cast<int> (firstJson["layers"][0]["rootMidiNote"]), 48);
    EXPECT_EQ (firstJson["editorUiState"].toString(), "{\"view\": \"layers\"}");

    auto second = deze::host::loadPlugin (samplerBundle(), rate, block, error);
    ASSERT_NE (second, nullptr) << error;
    deze::host::preparePlugin (*second, rate, block);
    deze::host::setComponentState (*second, firstSaved);
    const auto secondSaved = stateOnceLoaded (*second);
    EXPECT_EQ (secondSaved.toString(), firstSaved.toString()) << "the restored instance saves other JSON";

    // Two seconds of a chord held and released, from each.
    juce::MidiBuffer notes;
    for (const int note : {48, 55, 60})
    {
        notes.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 100);
        notes.addEvent (juce::MidiMessage::noteOff (1, note), 60000);
    }
    const int blocks = (int) (2.0 * rate / block);
    const auto a = deze::host::renderBlocks (*first, rate, block, blocks, notes);
    const auto b = deze::host::renderBlocks (*second, rate, block, blocks, notes);
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    EXPECT_GT (a.getRMSLevel (0, 0, a.getNumSamples()), 1.0e-3f) << "the notes must be heard";
    int differing = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differing += a.getSample (ch, i) != b.getSample (ch, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
