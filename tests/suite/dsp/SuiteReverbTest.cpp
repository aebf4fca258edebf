/*
 * Drives a stereo reverb frame by frame and checks its mix law, mode switching, parameter glides
 * and handling of bad input. A typical test prepares a reverb, may fill its tail with noise, then
 * compares output frames or getters with expected numbers. processSample is the full per-frame
 * path; updateParameters followed by renderWet yields the same wet signal without the mix, so a
 * twin reverb can serve as reference. The first update after prepare or reset takes the controls
 * at once, so constant settings cause no glide. Modes 0 to 2 use the plate, network and drive
 * engines, modes 3 to 5 the convolution variants.
 */
#include "suite/dsp/SuiteReverb.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace deze
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Tests that hard-code 970 or 969 crossfade frames or a 3308-frame window depend on the default
// rate.
std::unique_ptr<SuiteReverb> preparedReverb (double rate = 44100.0)
{
    auto reverb = std::make_unique<SuiteReverb>();
    reverb->prepare (rate);
    return reverb;
}

/** A burst of noise, so the tail becomes audible. */
void excite (SuiteReverb& reverb, int mode, int frames = 2000, float amount = 0.5f)
{
    // The fixed seed gives two reverbs excited with the same arguments identical tails, which the
    // equal-power test needs for its reference.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int i = 0; i < frames; ++i)
    {
        float l = dist (rng), r = dist (rng);
        reverb.processSample (l, r, mode, amount, 0.56f, 0.38f, 0.0f);
    }
}

/** True when the engine, fed silence, stays exactly silent: it holds no audio state. */
template <typename Engine> bool engineIsCleared (Engine engine)
{
    // The engine arrives by value, so probing advances a copy and leaves the reverb under test as
    // it was. Anything that would surface only after 4000 frames goes unseen.
    for (int i = 0; i < 4000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        engine.process (0.0f, 0.0f, 0.56f, 0.38f, l, r);
        if (l != 0.0f || r != 0.0f)
            return false;
    }
    return true;
}
} // namespace

TEST (SuiteReverb, AmountZeroWithSilentTailReturnsTheFrameBitForBit)
{
    auto reverb = preparedReverb();
    // Negative zero and the smallest denormal are the delicate inputs: adding a wet value of +0.0
    // would turn -0.0 into +0.0, and flushing denormals would erase the other.
    const float inputs[] = {0.25f, -1.0f, 1.0e-30f, 7.5f, -0.0f, std::numeric_limits<float>::denorm_min()};
    for (int mode = 0; mode < SuiteReverb::kModeCount; ++mode)
    {
        for (float in : inputs)
        {
            float l = in, r = -in;
            reverb->processSample (l, r, mode, 0.0f, 0.56f, 0.38f, 0.0f);
            // Bytes are compared because == treats -0.0 and +0.0 as equal and would hide a lost
            // sign.
            EXPECT_EQ (0, std::memcmp (&l, &in, sizeof (float))) << "mode " << mode << " input " << in;
            const float negated = -in;
            EXPECT_EQ (0, std::memcmp (&r, &negated, sizeof (float)));
        }
    }
    EXPECT_EQ (0.0f, reverb->getTailLevel());
}

TEST (SuiteReverb, WetDryLawFollowsTheAmount)
{
    struct Case
    {
        float amount, dry, wet;
    };
    // Wet gain climbs linearly to 0.725 at amount 0.5, then linearly to 1: amount 0.75 gives 0.725
    // + 0.275 * 0.5 = 0.8625. Dry gain stays at 1 up to 0.5, then falls as a cosine that reaches 0
    // at amount 1. Amount 1.3 must behave like 1.
    const Case cases[] = {
        {0.25f, 1.0f, 0.3625f}, {0.5f, 1.0f, 0.725f}, {0.75f, (float) std::cos (0.25 * kPi), 0.8625f},
        {1.0f, 0.0f, 1.0f},     {1.3f, 0.0f, 1.0f},
    };

    for (const auto& c : cases)
    {
        // Twin reverbs in the same state: one mixes, the other reports its wet frames.
        auto mixed = preparedReverb();
        // Both reverbs are new for each case, so the first frame takes the amount without a glide
        // and the gains are constant over the whole run.
        auto wetOnly = preparedReverb();
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        double wetEnergy = 0.0;
        for (int i = 0; i < 3000; ++i)
        {
            const float inL = dist (rng), inR = dist (rng);
            float l = inL, r = inR;
            mixed->processSample (l, r, 0, c.amount, 0.56f, 0.38f, 0.0f);
            float wetL = 0.0f, wetR = 0.0f;
            // The controls must be updated before the wet frame is rendered, once per frame, or
            // this twin falls out of step with the mixing one.
            wetOnly->updateParameters (0, c.amount, 0.56f, 0.38f, 0.0f);
            wetOnly->renderWet (inL, inR, wetL, wetR);
            wetEnergy += wetL * wetL;
            ASSERT_NEAR (c.wet * wetL + c.dry * inL, l, 2.0e-6f) << "amount " << c.amount << " frame " << i;
            ASSERT_NEAR (c.wet * wetR + c.dry * inR, r, 2.0e-6f);
        }
        // Without this check a silent wet path would satisfy the comparisons above with the dry
        // signal alone.
        EXPECT_GT (wetEnergy, 1.0);
        EXPECT_NEAR (c.dry, mixed->getDryGain(), 1.0e-6f);
    }
}

TEST (SuiteReverb, ConvolutionModesRenderTheirOwnImpulseResponses)
{
    auto reverb = preparedReverb (48000.0);
    double energies[3] = {};
    float firstFrames[3] = {};
    for (int variant = 0; variant < 3; ++variant)
    {
        const auto& slot = reverb->getConvolutionSlot (variant);
        ASSERT_NE (nullptr, slot.ir);
        EXPECT_EQ (variant, slot.variant);
        EXPECT_EQ (variant, slot.ir->variant);
        EXPECT_EQ (48000.0, slot.ir->sampleRate);

        // Clears the previous variant's tail, so the next frame switches mode without a crossfade
        // and the energy measured belongs to one impulse response.
        reverb->reset();
        for (int i = 0; i < 24000; ++i)
        {
            float l = i == 0 ? 1.0f : 0.0f, r = l;
            // Amount 1 brings the dry gain to 0, so what comes out is the wet response to the
            // single unit impulse, not the impulse itself.
            reverb->processSample (l, r, 3 + variant, 1.0f, 1.0f, 0.0f, 0.0f);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            if (i < 64)
                firstFrames[variant] += std::fabs (l);
            energies[variant] += (double) l * l + (double) r * r;
        }
        EXPECT_GT (energies[variant], 1.0e-3) << "variant " << variant;
        EXPECT_GT (firstFrames[variant], 0.0f) << "variant " << variant; // no latency
    }
    EXPECT_NE (energies[0], energies[1]);
    EXPECT_NE (energies[1], energies[2]);
}

TEST (SuiteReverb, ModesOutsideTheRangeAreClamped)
{
    // Pairs of requested and expected mode. The valid range is 0 to 5; 6 tests the first value
    // above it and 2 shows that a valid mode is kept.
    const std::pair<int, int> cases[] = {{9, 5}, {-2, 0}, {2, 2}, {6, 5}};
    for (auto [asked, expected] : cases)
    {
        auto reverb = preparedReverb();
        float l = 0.1f, r = 0.1f;
        reverb->processSample (l, r, asked, 0.5f, 0.5f, 0.5f, 0.0f);
        EXPECT_EQ (expected, reverb->getCurrentMode()) << "mode " << asked;
    }
}

TEST (SuiteReverb, RateDependentSizes)
{
    struct Case
    {
        double rate;
        int crossfade;
        float window;
        size_t shimmerBuffer;
        double storedRate;
    };
    // The crossfade matches 22 ms, cut to whole frames (44100 * 0.022 = 970.2, so 970), and the
    // window 75 ms, rounded (3307.5 becomes 3308). The buffer is the power of two that holds two
    // windows: 2 * 3308 = 6616 needs 8192. Rates are held within 16 to 192 kHz, so 8000 gives the
    // 16000 sizes.
    const Case cases[] = {
        {44100.0, 970, 3308.0f, 8192, 44100.0},      {48000.0, 1056, 3600.0f, 8192, 48000.0},
        {16000.0, 352, 1200.0f, 4096, 16000.0},      {96000.0, 2112, 7200.0f, 16384, 96000.0},
        {192000.0, 4224, 14400.0f, 32768, 192000.0}, {8000.0, 352, 1200.0f, 4096, 16000.0},
        {400000.0, 4224, 14400.0f, 32768, 192000.0},
    };
    for (const auto& c : cases)
    {
        auto reverb = preparedReverb (c.rate);
        EXPECT_EQ (c.storedRate, reverb->getSampleRate());
        EXPECT_EQ (c.crossfade, reverb->getCrossfadeLength()) << c.rate;
        const auto& shimmer = reverb->getShimmerLine();
        EXPECT_EQ (c.window, shimmer.windowLength) << c.rate;
        EXPECT_EQ (c.shimmerBuffer, shimmer.buffer.size()) << c.rate;
        // With a power-of-two size, size - 1 has all lower bits set, so an AND with it wraps an
        // index.
        EXPECT_EQ ((int) c.shimmerBuffer - 1, shimmer.mask);
        const float x = (float) (0.012 * c.storedRate);
        // This is an exact comparison, so the expected value is computed in float with x rounded
        // first; doing it in double could differ in the last bit.
        EXPECT_EQ (1.0f - std::exp (-1.0f / x), reverb->getSmoothingCoefficient());
    }

    // Before prepare the 44.1 kHz values are in place.
    SuiteReverb fresh;
    EXPECT_EQ (970, fresh.getCrossfadeLength());
    EXPECT_EQ (3308.0f, fresh.getShimmerLine().windowLength);
}

TEST (SuiteReverb, FirstUpdateAfterResetTakesTheControlsWithoutAGlide)
{
    auto reverb = preparedReverb();
    excite (*reverb, 1);
    // The noise has left a tail in mode 1. Without the reset, the change to mode 2 below would
    // crossfade and the controls would glide.
    reverb->reset();

    reverb->updateParameters (2, 0.9f, 0.2f, 0.7f, 0.4f);
    EXPECT_EQ (2, reverb->getCurrentMode());
    EXPECT_EQ (0, reverb->getCrossfadeRemaining());
    EXPECT_EQ (0.9f, reverb->getSmoothedAmount());
    EXPECT_EQ (0.2f, reverb->getSmoothedSize());
    EXPECT_EQ (0.7f, reverb->getSmoothedDamping());
    EXPECT_EQ (0.4f, reverb->getSmoothedShimmer());

    // Later changes glide with the 12 ms time constant.
    const float k = reverb->getSmoothingCoefficient();
    reverb->updateParameters (2, 0.1f, 1.0f, 0.7f, 0.4f);
    // One step covers the fraction k of the remaining distance. At 44.1 kHz k is about 0.0019, so
    // the amount moves from 0.9 to roughly 0.8985.
    EXPECT_FLOAT_EQ (0.9f + (0.1f - 0.9f) * k, reverb->getSmoothedAmount());
    EXPECT_FLOAT_EQ (0.2f + 0.8f * k, reverb->getSmoothedSize());
    // The update above was the first of the time constant: 0.012 * 44100 is cut to 529, so 528
    // more follow.
    for (int i = 0; i < (int) (0.012 * 44100.0) - 1; ++i)
        reverb->updateParameters (2, 0.1f, 1.0f, 0.7f, 0.4f);
    // After one time constant about 63 % of the way.
    EXPECT_NEAR (0.9f - 0.8f * (1.0f - std::exp (-1.0f)), reverb->getSmoothedAmount(), 2.0e-3f);
}

TEST (SuiteReverb, ModeChangeCutsWhenQuietAndCrossfadesWhenAudible)
{
    auto reverb = preparedReverb();
    // Quiet tail: the switch is immediate.
    float l = 0.0f, r = 0.0f;
    reverb->processSample (l, r, 0, 0.5f, 0.56f, 0.38f, 0.0f);
    reverb->processSample (l, r, 1, 0.5f, 0.56f, 0.38f, 0.0f);
    EXPECT_EQ (1, reverb->getCurrentMode());
    EXPECT_EQ (0, reverb->getCrossfadeRemaining());

    // Audible tail: a crossfade of the full length, after which the old engine is clear.
    excite (*reverb, 1);
    ASSERT_GT (reverb->getTailLevel(), 1.0e-5f);
    l = r = 0.0f;
    reverb->processSample (l, r, 2, 0.5f, 0.56f, 0.38f, 0.0f);
    EXPECT_EQ (2, reverb->getCurrentMode());
    // The frame that starts the crossfade already uses one step of it, hence 970 - 1.
    EXPECT_EQ (969, reverb->getCrossfadeRemaining());
    EXPECT_FALSE (engineIsCleared (reverb->getFdnTank()));
    // These frames use up the rest of the crossfade. The old engine keeps its state until the
    // counter reaches 0 and is cleared then.
    for (int i = 0; i < 969; ++i)
    {
        l = r = 0.0f;
        reverb->processSample (l, r, 2, 0.5f, 0.56f, 0.38f, 0.0f);
    }
    EXPECT_EQ (0, reverb->getCrossfadeRemaining());
    EXPECT_TRUE (engineIsCleared (reverb->getFdnTank()));
}

TEST (SuiteReverb, CrossfadeGainsAreEqualPower)
{
    // The old engine's frames are weighted by a falling cosine, the new one's by a rising
    // sine: with a quiet new engine the wet output is the old wet times the cosine.
    auto fading = preparedReverb();
    auto reference = preparedReverb();
    excite (*fading, 0);
    excite (*reference, 0);
    const int length = fading->getCrossfadeLength();
    for (int i = 0; i < length; ++i)
    {
        float wl = 0.0f, wr = 0.0f, rl = 0.0f, rr = 0.0f;
        // The first pass changes the mode from 0 to 2 and so starts the crossfade; later passes
        // continue it. The reference stays in mode 0 and supplies the unweighted tail.
        fading->updateParameters (2, 0.5f, 0.56f, 0.38f, 0.0f);
        fading->renderWet (0.0f, 0.0f, wl, wr);
        reference->updateParameters (0, 0.5f, 0.56f, 0.38f, 0.0f);
        reference->renderWet (0.0f, 0.0f, rl, rr);
        // The quarter cosine starts at 1 for i = 0 and is about 0.707 halfway, at i = 485 of 970.
        // Paired with the sine, the squares add up to 1.
        const double g0 = std::cos ((kPi / 2.0) * i / length);
        // The drive engine is empty and silent for silent input.
        ASSERT_NEAR (g0 * rl, wl, 1.0e-5) << i;
        ASSERT_NEAR (g0 * rr, wr, 1.0e-5) << i;
    }
}

TEST (SuiteReverb, AbandonedFadingEngineIsClearedOnAFurtherChange)
{
    auto reverb = preparedReverb();
    excite (*reverb, 0);
    float l = 0.0f, r = 0.0f;
    reverb->processSample (l, r, 1, 0.5f, 0.56f, 0.38f, 0.0f); // plate fades out
    ASSERT_GT (reverb->getCrossfadeRemaining(), 0);
    // The assignments in the argument list yield references to l and r, so each call gets fresh
    // silence although the previous one wrote its output there.
    for (int i = 0; i < 100; ++i)
        reverb->processSample (l = 0.0f, r = 0.0f, 1, 0.5f, 0.56f, 0.38f, 0.0f);
    ASSERT_FALSE (engineIsCleared (reverb->getPlateTank()));

    // A change to a third mode restarts the crossfade from the network; the plate, now
    // dropped, must not keep its tail for a later return to mode 0.
    float feed = 0.3f;
    // The input is nonzero so that the drive engine holds something for the last check of this
    // test. One variable serves both channels because the output is not read.
    reverb->processSample (feed, feed, 2, 0.5f, 0.56f, 0.38f, 0.0f);
    // By now 101 frames of the first crossfade have passed, leaving 869. A full length less one
    // shows that the count starts again instead of continuing.
    EXPECT_EQ (reverb->getCrossfadeLength() - 1, reverb->getCrossfadeRemaining());
    EXPECT_TRUE (engineIsCleared (reverb->getPlateTank()));
    EXPECT_FALSE (engineIsCleared (reverb->getFdnTank()));

    // Returning to the engine that is fading out keeps it: it becomes the new target.
    reverb->processSample (l = 0.0f, r = 0.0f, 1, 0.5f, 0.56f, 0.38f, 0.0f);
    EXPECT_EQ (1, reverb->getCurrentMode());
    EXPECT_FALSE (engineIsCleared (reverb->getFdnTank()));
    EXPECT_FALSE (engineIsCleared (reverb->getDriveTank()));
}

TEST (SuiteReverb, IdleSkipHoldsOnceTheTailHasDied)
{
    auto reverb = preparedReverb();
    excite (*reverb, 1);
    ASSERT_GT (reverb->getTailLevel(), 1.0e-3f);

    // Amount 0 with an audible tail: the reverb still runs and its tail decays.
    int frames = 0;
    // Idling needs both a quiet tail and a settled amount. The amount alone takes about 5700
    // frames to glide from 0.5 to below 1e-5.
    while (reverb->getTailLevel() >= 1.0e-6f || reverb->getSmoothedAmount() >= 1.0e-5f)
    {
        float l = 0.0f, r = 0.0f;
        reverb->processSample (l, r, 1, 0.0f, 0.56f, 0.38f, 0.0f);
        // Caps the wait at 60 seconds of audio, so a tail that never decays fails the test instead
        // of hanging it.
        ASSERT_LT (++frames, 44100 * 60) << "tail never fell below the idle level";
    }
    EXPECT_GT (frames, 100);

    // From then on frames pass untouched and the engines do not run.
    const auto shimmerIndex = reverb->getShimmerLine().writeIndex;
    for (float in : {0.7f, -0.2f, 1.0e-25f})
    {
        float l = in, r = in;
        reverb->processSample (l, r, 1, 0.0f, 0.56f, 0.38f, 0.0f);
        EXPECT_EQ (in, l);
        EXPECT_EQ (in, r);
    }
    EXPECT_LT (reverb->getTailLevel(), 1.0e-6f);
    EXPECT_EQ (shimmerIndex, reverb->getShimmerLine().writeIndex);
}

TEST (SuiteReverb, ShimmerLineRunsOnlyAboveItsThreshold)
{
    auto reverb = preparedReverb();
    for (int i = 0; i < 500; ++i)
    {
        float l = 0.2f, r = 0.2f;
        // A shimmer of 0.002 lies below the threshold, so neither the write index nor the phase
        // may move.
        reverb->processSample (l, r, 0, 0.5f, 0.56f, 0.38f, 0.002f);
    }
    EXPECT_EQ (0, reverb->getShimmerLine().writeIndex);
    EXPECT_EQ (0.0f, reverb->getShimmerLine().phase);

    // After the reset the shimmer control jumps straight to 0.5. A glide from 0.002 could leave
    // the line idle for the first frames and spoil the count of 500.
    reverb->reset();
    for (int i = 0; i < 500; ++i)
    {
        float l = 0.2f, r = 0.2f;
        reverb->processSample (l, r, 0, 0.5f, 0.56f, 0.38f, 0.5f);
    }
    const auto& line = reverb->getShimmerLine();
    EXPECT_EQ (500, line.writeIndex);
    // The phase advances by 1 / windowLength per frame, so 500 frames reach about 0.151.
    EXPECT_NEAR (500.0f / 3308.0f, line.phase, 1.0e-4f);
}

TEST (SuiteReverb, ShimmerShiftsUpAnOctave)
{
    // Drive the line with a 300 Hz sine and measure the frequency of its output by
    // correlating with 600 Hz and 300 Hz probes.
    SuiteReverb::ShimmerLine line;
    line.prepare (48000.0);
    // Assigned after prepare, so no filter setup made there remains in place.
    line.lowpass = LowpassBiquad(); // measure the shifter alone
    const double rate = 48000.0;
    double c600 = 0, s600 = 0, c300 = 0, s300 = 0;
    for (int n = 0; n < 48000; ++n)
    {
        const float y = line.process ((float) std::sin (kTwoPi * 300.0 * n / rate));
        // Leaves out the start, which is more than two 3600-frame windows. The remaining 40000
        // frames hold 500 whole cycles of 600 Hz and 250 of 300 Hz, so neither probe picks up the
        // other's tone.
        if (n < 8000)
            continue;
        c600 += y * std::cos (kTwoPi * 600.0 * n / rate);
        s600 += y * std::sin (kTwoPi * 600.0 * n / rate);
        c300 += y * std::cos (kTwoPi * 300.0 * n / rate);
        s300 += y * std::sin (kTwoPi * 300.0 * n / rate);
    }
    // Combining the cosine and sine sums gives a magnitude that does not depend on the phase of
    // the output.
    const double octave = std::hypot (c600, s600);
    const double unison = std::hypot (c300, s300);
    EXPECT_GT (octave, 10.0 * unison);
}

TEST (SuiteReverb, NaNInOneChannelIsSilencedAndDoesNotPersist)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        auto reverb = preparedReverb();
        excite (*reverb, mode);
        float l = std::numeric_limits<float>::quiet_NaN(), r = 0.25f;
        reverb->processSample (l, r, mode, 0.5f, 0.56f, 0.38f, 0.3f);
        // The tail is still ringing here, so an exact 0 means the bad channel's output was
        // silenced, not just its input replaced.
        EXPECT_EQ (0.0f, l) << "mode " << mode;
        EXPECT_TRUE (std::isfinite (r));

        double energy = 0.0;
        for (int i = 0; i < 4000; ++i)
        {
            // Both inputs are set anew on each frame because processSample overwrites them with
            // its output.
            l = i == 0 ? std::numeric_limits<float>::infinity() : 0.1f;
            r = 0.1f;
            reverb->processSample (l, r, mode, 0.5f, 0.56f, 0.38f, 0.3f);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << "mode " << mode << " frame " << i;
            energy += l * l;
        }
        // The dry signal alone adds about 4000 * 0.01 = 40, so a left channel that stayed muted
        // after the bad frames would fail here.
        EXPECT_GT (energy, 1.0) << "mode " << mode;
        EXPECT_TRUE (std::isfinite (reverb->getTailLevel()));
    }
}

TEST (SuiteReverb, PerFrameProcessingDoesNotAllocate)
{
    auto reverb = preparedReverb (48000.0);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    // Created after prepare, so setup allocations come before it.
    test::AllocationCounter counter;
    for (int i = 0; i < 40000; ++i)
    {
        float l = dist (rng), r = dist (rng);
        // The mode changes every 3000 frames, longer than the 1056-frame crossfade at 48 kHz, so
        // the run includes complete fades as well as steady stretches.
        const int mode = (i / 3000) % SuiteReverb::kModeCount;
        reverb->processSample (l, r, mode, 0.6f, 0.56f, 0.38f, i > 20000 ? 0.5f : 0.0f);
        float wl = 0.0f, wr = 0.0f;
        // Size, damping and shimmer targets differ from those of the call above, so the smoothers
        // keep moving throughout the run.
        reverb->updateParameters (mode, 0.6f, 0.3f, 0.5f, 0.2f);
        reverb->renderWet (l, r, wl, wr);
    }
    reverb->reset();
    EXPECT_EQ (0, counter.allocations());
}
} // namespace deze
