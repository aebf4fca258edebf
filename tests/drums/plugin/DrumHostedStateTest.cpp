// The plug-in state through the built "Deze Drums" bundle, loaded by JUCE's VST3 hosting as a
// host loads it: a session with four lanes loaded from local WAV files (one on "Master", three
// routed to their own buses) goes into a fresh instance. Its own saved state holds the
// session's kit and page state at once, before and after the sounds are reloaded; rendered
// with one MIDI note per lane, each lane bus carries only its lane and "Master" only the first
// lane and the effect returns.

#include "tests/common/TempHome.h"
#include "tests/drums/plugin/DrumTestSupport.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

using deze::test::drums::object;

namespace
{
juce::File drumsBundle()
{
    const juce::File module (DEZE_DRUMS_VST3_MODULE);
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::var parseState (const juce::MemoryBlock& block)
{
    juce::var state;
    juce::JSON::parse (block.toString(), state);
    return state;
}

/** Lanes the state shows loaded, with the file they were loaded from. */
int loadedLanes (const juce::var& state)
{
    int loaded = 0;
    for (int i = 0; i < 12; ++i)
    {
        const auto& lane = state["engineKit"]["lanes"][i];
        loaded += static_cast<bool> (lane["isLoaded"]) && lane["localWavPath"].toString().isNotEmpty() ? 1 : 0;
    }
    return loaded;
}

/** The amplitude of the `hz` component of one channel over [start, start + length). */
double amplitudeAt (const juce::AudioBuffer<float>& audio, int channel, int start, int length, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    const auto* x = audio.getReadPointer (channel);
    for (int i = 0; i < length; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * i / rate;
        re += x[start + i] * std::cos (phase);
        im += x[start + i] * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / length;
}
} // namespace

TEST (DrumHostedState, FourLanesComeBackOnTheirBusesInAFreshInstance)
{
    deze::test::TempHome home;
    const auto folder = home.home().getChildFile ("sounds");
    ASSERT_TRUE (folder.createDirectory());

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const double tones[] = {730.0, 200.0, 310.0, 470.0};
    const int buses[] = {0, 1, 2, 3}; // the first lane on "Master", the others on "Lane 1" to "Lane 3"

    // The session's state, written by a processor of this build with four lanes loaded from
    // one-second sines, every lane sending to the reverb.
    juce::MemoryBlock sessionState;
    {
        DezeKitsAudioProcessor writer;
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto file = deze::test::drums::soxSound (folder.getChildFile ("lane" + juce::String (lane) + ".wav"),
                                                           rate, 2, {"synth", "1", "sine", juce::String (tones[lane])});
            ASSERT_TRUE (file.existsAsFile());
            ASSERT_TRUE (writer.loadLaneFromFile (lane, file, "s" + juce::String (lane),
                                                  file.getFileNameWithoutExtension(), "", 60, true));
            writer.applyLaneParams (lane,
                                    object ({{"outputBus", buses[lane]},
                                             {"volume", 0.5},
                                             {"reverbSend", 0.5},
                                             {"delaySend", 0.0},
                                             {"decayMs", 15000.0}}),
                                    false);
        }
        writer.applyMasterParams (object ({{"reverbReturn", 0.8}, {"delayReturn", 0.0}}), false);
        writer.setUiState (juce::String::fromUTF8 ("{\"view\": \"pads\", \"note\": \"gr\xc3\xbcn\"}"));
        writer.getStateInformation (sessionState);
    }
    ASSERT_EQ (loadedLanes (parseState (sessionState)), 4);

    juce::String error;
    auto plugin = deze::host::loadPlugin (drumsBundle(), rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    deze::host::preparePlugin (*plugin, rate, block);
    deze::host::setComponentState (*plugin, sessionState);

    // The state saved at once, while the sounds are still being reloaded, and again once
    // they are: the session's, byte for byte up to the wrapper's own record (the bypass) that
    // follows ours.
    const auto expectSessionState = [&sessionState] (const juce::MemoryBlock& restored)
    {
        EXPECT_EQ (loadedLanes (parseState (restored)), 4);
        EXPECT_EQ (juce::JSON::toString (parseState (restored)["engineKit"]),
                   juce::JSON::toString (parseState (sessionState)["engineKit"]));
        EXPECT_EQ (parseState (restored)["uiState"].toString(), parseState (sessionState)["uiState"].toString());
        ASSERT_GE (restored.getSize(), sessionState.getSize());
        EXPECT_EQ (std::memcmp (restored.getData(), sessionState.getData(), sessionState.getSize()), 0);
        const std::string wrapperRecord (static_cast<const char*> (restored.getData()) + sessionState.getSize(),
                                         restored.getSize() - sessionState.getSize());
        EXPECT_NE (wrapperRecord.find ("JUCEPrivateData"), std::string::npos);
    };
    expectSessionState (deze::host::getComponentState (*plugin));

    // The lanes are reloaded one after another in the background: once the last one sounds
    // on its bus, all are in. Its probe notes end before the checks below (the sine lasts
    // 1 s, and a lane on its own bus feeds no effect).
    const int probeBlocks = (int) (0.05 * rate / block) + 1;
    juce::MidiBuffer probe;
    probe.addEvent (juce::MidiMessage::noteOn (1, 39, (juce::uint8) 127), 0);
    bool lastLaneSounds = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (!lastLaneSounds && std::chrono::steady_clock::now() < deadline)
    {
        const auto probed = deze::host::renderBlocks (*plugin, rate, block, probeBlocks, probe);
        lastLaneSounds = probed.getMagnitude (6, 0, probed.getNumSamples()) > 0.1f;
        if (!lastLaneSounds)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_TRUE (lastLaneSounds) << "the lanes were not reloaded in time";
    deze::host::renderBlocks (*plugin, rate, block, (int) (1.2 * rate / block) + 1, {});
    expectSessionState (deze::host::getComponentState (*plugin));
    // Prepared again, as a host does before playing, so the effects start from rest however
    // many blocks the probe took (the reverb's modulation moves with every block).
    deze::host::preparePlugin (*plugin, rate, block);

    // The three lanes on their own buses alone: they play there, and "Master" stays silent (a
    // lane on its own bus feeds neither the mix nor the effect sends). Levels are those the
    // drum machine's default loudness mode ("-14") leaves.
    const int blocks = (int) (1.6 * rate / block);
    juce::MidiBuffer ownBuses;
    for (int lane = 1; lane < 4; ++lane)
        ownBuses.addEvent (juce::MidiMessage::noteOn (1, 36 + lane, (juce::uint8) 127), 0);
    const auto alone = deze::host::renderBlocks (*plugin, rate, block, blocks, ownBuses);
    ASSERT_EQ (alone.getNumChannels(), 26);
    EXPECT_LT (alone.getMagnitude (0, 0, alone.getNumSamples()), 1e-6f);
    EXPECT_LT (alone.getMagnitude (1, 0, alone.getNumSamples()), 1e-6f);
    for (int channel = 2; channel < 8; ++channel)
        EXPECT_GT (alone.getMagnitude (channel, 0, alone.getNumSamples()), 0.05f) << channel;

    // One note per lane: each bus carries its own lane's tone and nothing of the others; the
    // sounds end at 1 s, "Master" rings on with the first lane's reverb.
    juce::MidiBuffer midi;
    for (int lane = 0; lane < 4; ++lane)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + lane, (juce::uint8) 127), 0);
    const auto audio = deze::host::renderBlocks (*plugin, rate, block, blocks, midi, (juce::int64) blocks * block);

    const int start = (int) (0.2 * rate);
    const int window = (int) (0.5 * rate); // while the sounds play
    for (int bus = 0; bus < 4; ++bus)
    {
        const int ownLane = bus;
        for (int channel = 2 * bus; channel < 2 * bus + 2; ++channel)
        {
            const double own = amplitudeAt (audio, channel, start, window, tones[ownLane], rate);
            EXPECT_GT (own, 0.05) << "bus " << bus << " channel " << channel;
            for (int lane = 0; lane < 4; ++lane)
            {
                if (lane == ownLane)
                    continue;
                EXPECT_LT (amplitudeAt (audio, channel, start, window, tones[lane], rate), own * 1e-3)
                    << "lane " << lane << " heard on bus " << bus;
            }
        }
    }

    const int tail = (int) (1.1 * rate);
    const int tailLength = audio.getNumSamples() - tail;
    EXPECT_GT (audio.getMagnitude (0, tail, tailLength), 1e-3f);
    for (int channel = 2; channel < 8; ++channel)
        EXPECT_LT (audio.getMagnitude (channel, tail, tailLength), 1e-6f) << channel;
    for (int channel = 8; channel < 26; ++channel)
        EXPECT_EQ (audio.getMagnitude (channel, 0, audio.getNumSamples()), 0.0f) << channel;
}
