#pragma once

// A processor driven block by block the way a host drives it: prepared at a rate, a play head
// the test moves, five stereo buses, and the outputs collected per bus for measurement.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/ambience/engine/LayerEngineTestSignals.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace deze::ambience::test
{
// Processors touch the module-wide suite state: keep it out of the real home folder.
struct ZevirPlayTest : ::testing::Test
{
    static void SetUpTestSuite() { home = std::make_unique<deze::test::TempHome>(); }
    static void TearDownTestSuite() { home.reset(); }
    static inline std::unique_ptr<deze::test::TempHome> home;
};

/** Output of a run: per bus, left and right channels sample after sample. */
struct Recording
{
    std::vector<std::vector<float>> channels; // 2 per bus

    const std::vector<float>& left (int bus) const { return channels[(size_t) (2 * bus)]; }
    const std::vector<float>& right (int bus) const { return channels[(size_t) (2 * bus + 1)]; }

    static double rms (const std::vector<float>& v, size_t from = 0)
    {
        double sum = 0.0;
        for (size_t i = from; i < v.size(); ++i)
            sum += (double) v[i] * v[i];
        return v.size() > from ? std::sqrt (sum / (double) (v.size() - from)) : 0.0;
    }

    static float peak (const std::vector<float>& v, size_t from = 0)
    {
        float p = 0.0f;
        for (size_t i = from; i < v.size(); ++i)
            p = std::max (p, std::abs (v[i]));
        return p;
    }
};

/** A processor prepared at `rate` with the test's play head and quiet master settings (no
    tape, no reverb send, scene stopped, host sync off), so that what comes out is the
    layers. */
struct Player
{
    explicit Player (double rate = 48000.0, int block = 512)
        : blockSize (block)
        , sampleRate (rate)
    {
        processor = std::make_unique<DezeZevirAudioProcessor>();
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
        fixtures::setParameter (*processor, "tapeAge", 0.0f);
        fixtures::setParameter (*processor, "shimmerMix", 0.0f);
        processor->syncToHost = false;
        processor->scenePlaying = false;
        processor->orbitShape = 0;
    }

    ~Player() { processor->setPlayHead (nullptr); }

    /** Loads a generated sound into a layer (plain load, no audibility check). */
    bool load (int layer, const juce::AudioBuffer<float>& sound, double rate = 48000.0)
    {
        return processor->loadLayerFromAudio (layer, fixtures::wavBytes (sound, rate, 24), false,
                                              "s" + juce::String (layer), "t", {}, {}, {}, {}, {}, 60, false, nullptr,
                                              nullptr, 0.0);
    }

    /** Runs `blocks` blocks with `midi` in the first; returns every bus's output. */
    Recording run (int blocks, const juce::MidiBuffer& midi = {})
    {
        Recording out;
        out.channels.resize (10);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer events;
            if (b == 0)
                events = midi;
            processor->processBlock (buffer, events);
            for (int c = 0; c < channels; ++c)
                out.channels[(size_t) c].insert (out.channels[(size_t) c].end(), buffer.getReadPointer (c),
                                                 buffer.getReadPointer (c) + blockSize);
            head.ppq += blockSize / sampleRate * head.bpm / 60.0;
        }
        return out;
    }

    int blockSize;
    double sampleRate;
    int channels = 10;
    fixtures::ManualPlayHead head;
    std::unique_ptr<DezeZevirAudioProcessor> processor;
};
} // namespace deze::ambience::test
