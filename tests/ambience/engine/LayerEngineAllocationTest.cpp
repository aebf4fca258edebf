/*
 * Runs the sample player, the granular engine and the scatter engine for one second of audio on
 * each of four layers and checks that their reset, process and trigger calls leave the heap alone.
 * The sounds and the three engines need memory themselves, so they are built before the counter
 * is, and only the loop falls under it.
 */
#include <gtest/gtest.h>

#include "ambience/engine/LayerGranularEngine.h"
#include "ambience/engine/LayerSamplePlayer.h"
#include "ambience/engine/LayerScatterEngine.h"
#include "tests/ambience/engine/LayerEngineTestSignals.h"
#include "tests/common/AllocationCounter.h"

#include <memory>

using namespace deze::ambience;
using namespace deze::ambience::test;

TEST (LayerEngines, ProcessResetAndTriggerMakeNoHeapAllocation)
{
    const auto sound = makeNoise (48000 * 5);
    const auto mono = makeNoise (48000 * 5, 1);
    auto player = std::make_unique<LayerSamplePlayer>();
    auto granular = std::make_unique<LayerGranularEngine>();
    auto scatter = std::make_unique<LayerScatterEngine>();
    double sink = 0.0;

    deze::test::AllocationCounter counter;
    for (int layer = 1; layer <= 4; ++layer)
    {
        granular->reset (layer);
        scatter->reset (layer);
        player->position = 0.0;
        // Layers 1 and 3 get the mono sound, 2 and 4 the stereo one, so each engine runs with both
        // channel counts.
        const auto& buffer = layer % 2 == 0 ? sound : mono;
        for (int i = 0; i < 48000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            player->process (buffer, 44100.0, 48000.0, 0.1, 0.9, 3.0, layer > 2, l, r);
            sink += l + r;
            granular->process (buffer, 44100.0, 48000.0, 0.4, 0.6, 250.0, 40.0, 0.8, 0.4, layer == 3, 0.1, 0.9, 3.0, l,
                               r);
            sink += l + r;
            scatter->process (buffer, 44100.0, 48000.0, 30000, layer - 1, 0.2, 0.5, 5.0, 0.7, 0.1, 0.9, 3.0, layer > 2,
                              i * 2.0 / 48000.0, 120.0, l, r);
            sink += l + r;
            // Ten triggers per layer, at samples 0, 5000 up to 45000, fall between process calls
            // as they would during playback.
            if (i % 5000 == 0)
                scatter->triggerScatter (buffer, 44100.0, 48000.0, 0.1, 0.9, 3.0, 5.0, 0.7, layer > 2, 0.0, i % 2 == 0,
                                         false);
        }
    }
    EXPECT_EQ (counter.allocations(), 0);
    // One check covers all outputs: a NaN or infinity added at any sample keeps the sum from being
    // finite.
    EXPECT_TRUE (std::isfinite (sink));
}
