/*
 * Turns one stereo frame at a time into a wet reverb frame. The mono mid is band-limited,
 * pre-delayed and smeared by four allpasses, then fed to two halves, each of which also takes in
 * the other's output from the previous frame, which closes the loop. The outputs are signed sums
 * of taps inside both halves. prepare must run before process, since it sizes the lines and scales
 * every length; it ends in reset, which also invalidates the cached controls.
 */
#include "suite/dsp/PlateTank.h"

#include <algorithm>

namespace deze
{
namespace
{
constexpr double kPublishedRate = 29761.0;
// Tap order follows the sums in process: delay1 twice, decay diffuser and delay2 of the opposite
// half, then delay1, decay diffuser and delay2 of the same side. Keep each tap shorter than its
// line, as reads clamp silently at the line's end.
constexpr int kLeftTapLengths[7] = {266, 2974, 1913, 1996, 1990, 187, 1066};
constexpr int kRightTapLengths[7] = {353, 3627, 1228, 2673, 2111, 335, 121};
constexpr float kTapWeight = 0.6f;
constexpr float kOutputGain = 0.56f;
} // namespace

PlateTank::PlateTank()
{
    preDelay = (float) (sampleRate * 0.0105);
}

int PlateTank::scaledLength (int publishedLength) const noexcept
{
    // At 44100 Hz the factor is about 1.4818, so a length of 266 becomes 394.
    return std::max (2, roundHalfAway (sampleRate / kPublishedRate * publishedLength));
}

void PlateTank::prepare (double newSampleRate)
{
    sampleRate = std::clamp (newSampleRate, 16000.0, 192000.0);
    auto lineFor = [this] (int published) { return scaledLength (published) + 16; };

    preDelayLine.setMinimumLength (lineFor (1600));
    const int diffuserLengths[4] = {142, 107, 379, 277};
    for (int i = 0; i < 4; ++i)
    {
        inputDiffusers[i].setMinimumLength (lineFor (diffuserLengths[i]));
        inputDiffuserDelays[i] = scaledLength (diffuserLengths[i]);
    }

    // Each buffer exceeds centre plus modulation depth: 672 + 11.5 stays below 720 and 908 + 11.5
    // below 956, so the swing never reaches the read clamp.
    const int modulatedBuffers[2] = {720, 956};
    const int modulatedCentreLengths[2] = {672, 908};
    const int delay1Published[2] = {4453, 4217};
    const int decayDiffuserPublished[2] = {1800, 2656};
    const int delay2Published[2] = {3720, 3163};
    for (int h = 0; h < 2; ++h)
    {
        halves[h].modulatedAllpass.setMinimumLength (lineFor (modulatedBuffers[h]));
        halves[h].delay1.setMinimumLength (lineFor (delay1Published[h]));
        halves[h].decayDiffuser.setMinimumLength (lineFor (decayDiffuserPublished[h]));
        halves[h].delay2.setMinimumLength (lineFor (delay2Published[h]));
        delay1Lengths[h] = scaledLength (delay1Published[h]);
        decayDiffuserLengths[h] = scaledLength (decayDiffuserPublished[h]);
        delay2Lengths[h] = scaledLength (delay2Published[h]);
        modulatedCentres[h] = (float) scaledLength (modulatedCentreLengths[h]);
    }
    modDepth = (float) (sampleRate / kPublishedRate * 11.5);

    for (int t = 0; t < 7; ++t)
    {
        leftTaps[t] = scaledLength (kLeftTapLengths[t]);
        rightTaps[t] = scaledLength (kRightTapLengths[t]);
    }

    const float rate = (float) sampleRate;
    // Each factor is 2 pi f / rate, for 115 Hz, 13.5 kHz and 26 Hz. The upper limit holds
    // kBandwidth at 0.96 for rates below about 88.4 kHz; at 96 kHz it is 0.88.
    kLow = std::clamp (722.56635f / rate, 0.001f, 0.12f);
    kBandwidth = std::clamp (84823.01f / rate, 0.15f, 0.96f);
    kDc = std::clamp (163.36282f / rate, 0.0005f, 0.05f);

    phasors[0].setFrequency (0.97, sampleRate);
    phasors[1].setFrequency (1.13, sampleRate);
    reset();
}

void PlateTank::reset() noexcept
{
    preDelayLine.clear();
    for (auto& diffuser : inputDiffusers)
        diffuser.clear();
    for (auto& half : halves)
    {
        half.modulatedAllpass.clear();
        half.delay1.clear();
        half.decayDiffuser.clear();
        half.delay2.clear();
    }

    lowTrack = band = 0.0f;
    for (int h = 0; h < 2; ++h)
        dampState[h] = dcState[h] = tankOut[h] = 0.0f;
    phasors[0].setAngle (0.0);
    // A quarter turn ahead, since process reads this phasor's cosine: both modulations start at
    // their centre and move in opposite directions.
    phasors[1].setAngle (1.570796);
    sampleCounter = 0;
    // Outside the 0..1 control range, so the next frame must recompute; the defaults below last
    // only until then.
    sizeCache = dampingCache = -1.0f;
    decay = 0.65f;
    decayDiffusion = 0.5f;
    dampK = 0.5f;
    preDelay = (float) (sampleRate * 0.0105);
}

void PlateTank::process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept
{
    size = std::clamp (size, 0.0f, 1.0f);
    damping = std::clamp (damping, 0.0f, 1.0f);

    if (std::fabs (size - sizeCache) > 1.0e-4f)
    {
        sizeCache = size;
        // Runs from 0.24 at size 0 to 0.935 at size 1, staying below 1 so that the loop dies away;
        // the diffusion gain follows from 0.36 and stops at 0.56.
        decay = std::pow (size, 0.72f) * 0.695f + 0.24f;
        decayDiffusion = std::clamp (decay + 0.12f, 0.25f, 0.56f);
        preDelay = (float) ((size * 0.014f + 0.0035f) * sampleRate);
    }
    if (std::fabs (damping - dampingCache) > 1.0e-4f)
    {
        dampingCache = damping;
        // Falls from 16500 Hz at damping 0 to 1500 Hz at 1; at 44100 Hz that takes dampK from its
        // 0.96 limit to about 0.21.
        const float cutoff = std::pow (0.09090909f, damping) * 16500.0f;
        dampK = std::clamp ((float) (cutoff * kTwoPi / sampleRate), 0.025f, 0.96f);
    }

    // Input conditioning: high-pass at 115 Hz, then band limit at 13.5 kHz.
    const float mid = 0.5f * (left + right);
    lowTrack = sanitizeSample (lowTrack + (mid - lowTrack) * kLow);
    band = sanitizeSample (band + ((mid - lowTrack) - band) * kBandwidth);

    preDelayLine.write (sanitizeSample (band));
    float e = preDelayLine.readCubic (preDelay);
    const float diffuserGains[4] = {0.75f, 0.75f, 0.625f, 0.625f};
    for (int i = 0; i < 4; ++i)
        e = inputDiffusers[i].processAllpass (e, inputDiffuserDelays[i], diffuserGains[i]);

    phasors[0].advance();
    phasors[1].advance();
    if (++sampleCounter % kPhasorRenormaliseInterval == 0)
    {
        phasors[0].renormalise();
        phasors[1].renormalise();
    }

    const float side = 0.18f * (left - right);
    const float previousLeft = tankOut[0];
    const float previousRight = tankOut[1];
    const float modulatedDelays[2] = {(float) phasors[0].s * modDepth + modulatedCentres[0],
                                      (float) phasors[1].c * modDepth + modulatedCentres[1]};
    // Both inputs are formed before either half runs, so the right half gets the left's previous
    // output, not the one computed this frame.
    const float halfInputs[2] = {decay * previousRight + side + e, decay * previousLeft + e - side};

    for (int h = 0; h < 2; ++h)
    {
        Half& half = halves[h];
        float x = half.modulatedAllpass.processModulatedAllpass (halfInputs[h], modulatedDelays[h], -0.7f);
        half.delay1.write (sanitizeSample (x));
        x = half.delay1.readInteger (delay1Lengths[h]);
        x = onePoleLowpass (dampState[h], x, dampK);
        x = onePoleHighpass (dcState[h], x, kDc);
        // Decay applies here as well as at the half's input, so a trip round both halves scales
        // the signal by it four times.
        x = half.decayDiffuser.processAllpass (x * decay, decayDiffuserLengths[h], decayDiffusion);
        half.delay2.write (sanitizeSample (x));
        tankOut[h] = sanitizeSample (half.delay2.readInteger (delay2Lengths[h]));
    }

    const Half& l = halves[0];
    const Half& r = halves[1];
    // Read after both halves have written, so the taps all refer to the same frame.
    const float sumLeft = r.delay1.readInteger (leftTaps[0]) + r.delay1.readInteger (leftTaps[1]) -
                          r.decayDiffuser.readInteger (leftTaps[2]) + r.delay2.readInteger (leftTaps[3]) -
                          l.delay1.readInteger (leftTaps[4]) - l.decayDiffuser.readInteger (leftTaps[5]) -
                          l.delay2.readInteger (leftTaps[6]);
    const float sumRight = l.delay1.readInteger (rightTaps[0]) + l.delay1.readInteger (rightTaps[1]) -
                           l.decayDiffuser.readInteger (rightTaps[2]) + l.delay2.readInteger (rightTaps[3]) -
                           r.delay1.readInteger (rightTaps[4]) - r.decayDiffuser.readInteger (rightTaps[5]) -
                           r.delay2.readInteger (rightTaps[6]);
    outLeft = sanitizeSample (sumLeft * kTapWeight * kOutputGain);
    outRight = sanitizeSample (sumRight * kTapWeight * kOutputGain);
}
} // namespace deze
