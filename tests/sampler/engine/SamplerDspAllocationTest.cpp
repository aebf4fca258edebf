/*
 * Runs 48000 samples, one second at 48 kHz, through the sampler's DSP units and the arpeggiator
 * and expects no allocation once everything is prepared. Each pass sums playhead and sinc reads
 * into a stereo pair, then sends it through envelopes, filters, clipping, colour, chorus and
 * delay. Modes, mixes and divisions come from the sample index at different periods, so many
 * branches run in one loop. The buffers and the prepare calls must come before the counter is
 * made.
 */
#include "sampler/engine/Arpeggiator.h"
#include "sampler/engine/MasterEffects.h"
#include "sampler/engine/SamplePlayback.h"
#include "tests/common/AllocationCounter.h"
#include "tests/sampler/engine/SamplerDspTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace deze::sampler
{
namespace
{
// Carries the fields passed to resetVoiceDsp, with two envelopes and two filters that the loop
// indexes by e.
struct CountingVoice
{
    bool active = true;
    float fadeLevel = 1.0f;
    float fadeStep = 0.0f;
    EnvelopeState ampEnvelope[2];
    EnvelopeState filterEnvelope[2];
    VoiceFilter filter[2];
};

TEST (SamplerDspAllocation, NoUnitAllocatesAfterItsPrepare)
{
    // Everything is made and prepared before counting, as the processor does in prepareToPlay.
    const auto left = test::makeNoise (48000, 0.8f, 1u);
    const auto right = test::makeNoise (48000, 0.8f, 2u);
    const int length = (int) left.size();
    const float* table = getSincTable();
    SamplePlayhead heads[3][3];
    CountingVoice voice;
    ColourStage colour;
    StereoChorus chorus;
    SyncedDelay delay;
    ArpState arp;
    colour.prepare (48000.0);
    colour.setCurrentValues (0.3f, 0.2f, 1.2f);
    chorus.prepare (48000.0);
    delay.prepare (48000.0);
    int notes[maxArpSteps] = {};
    float velocities[maxArpSteps] = {};
    // Collects the output so one check at the end covers the run: once a NaN or infinity is added,
    // the sum can't become finite again.
    double sink = 0.0;

    const deze::test::AllocationCounter counter;
    for (int i = 0; i < 48000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        // Steps through seven ratios, 0.5 to 2.9, so reads run both slower and faster than the
        // source.
        const double ratio = 0.5 + (i % 7) * 0.4;
        for (int pitchMode = 0; pitchMode < 2; ++pitchMode)
            for (int loopMode = 0; loopMode < 3; ++loopMode)
            {
                float hl = 0.0f, hr = 0.0f;
                heads[pitchMode][loopMode].render (left.data(), right.data(), length, 44100.0, 48000.0, ratio,
                                                   pitchMode, loopMode, i % 3 == 0, 100.0, 47000.0, 2000.0, 30000.0,
                                                   500.0, hl, hr);
                l += hl;
                r += hr;
            }
        float sl = 0.0f, sr = 0.0f;
        // The last position is 47999 * 0.77 = 36959.23, well inside the 48000 samples.
        interpolateSinc8 (table, left.data(), right.data(), length, i * 0.77, sl, sr);
        l += sl + fastSine ((float) i * 0.001f) + fadeInCurve ((float) (i % 100) * 0.01f);

        for (int e = 0; e < 2; ++e)
        {
            if (i % 4000 == 0)
                voice.ampEnvelope[e].stage = stageAttack;
            computeEnvelopeCoefficients (voice.ampEnvelope[e], 48000.0, 2.0f + (float) (i % 50), 100.0f, 0.6f, 80.0f);
            l *= 0.5f + voice.ampEnvelope[e].next();
            // The two filters are always in neighbouring modes: at i = 48 they get 3 and 0.
            if (i % 16 == 0)
                voice.filter[e].update (48000.0, (i / 16 + e) % 4, 200.0f + (float) (i % 18000), 0.8f, 0.6f);
            voice.filter[e].process (l, r);
        }
        if (i % 10000 == 9999)
            resetVoiceDsp (voice);

        l = softClip (l * 0.1f);
        r = softClip (r * 0.1f);
        colour.process (l, r, 0.5f, (i / 3000) % 2 == 0 ? 0.0f : 0.4f, -0.3f, 1.4f);
        // Mixes pass through 0 now and then so the pause and resume paths run as well.
        const float mix = (i / 5000) % 3 == 1 ? 0.0f : 0.4f;
        chorus.process (l, r, mix, 0.9f, 0.7f);
        delay.process (l, r, 100.0 + (i / 7000) * 10.0, (i / 9000) % 5, 0.9f, mix);

        if (i % 480 == 0)
        {
            // This block runs 100 times, so i / 480 goes from 0 to 99 and the input note from 40
            // to 79.
            const int note = quantizeToScale (40 + (i / 480) % 40, 1 + (i / 480) % 5, i % 12);
            arp.addHeldNote (note, 0.8f, (i / 4800) % 2 == 0);
            if (i % 1440 == 0)
                arp.releaseHeldNote (note, false);
            const int steps = arp.buildPattern (1 + (i / 480) % 4, (i / 480) % 2 == 0, notes, velocities);
            const int index = arp.nextStepIndex ((i / 480) % 7, steps);
            // An index outside the pattern adds 0 instead of reading the arrays, which also covers
            // an empty pattern.
            sink += index >= 0 && index < steps ? notes[index] * velocities[index] : 0.0f;
            sink += arpDivisionToBeats ((i / 480) % 10) + delayDivisionToBeats ((i / 480) % 6);
            if (i % 9600 == 0)
                arp.reset();
        }
        sink += l + r;
    }
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sink));
}
} // namespace
} // namespace deze::sampler
