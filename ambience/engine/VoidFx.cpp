#include "ambience/engine/VoidFx.h"

#include "ambience/engine/AmbienceDspPairs.h"
#include "ambience/engine/EffectUnitCommon.h"

namespace deze::ambience
{
using namespace fxunit;

namespace
{
constexpr int diffuserLengthsLeft[4]{211, 379, 613, 947};
constexpr int diffuserLengthsRight[4]{239, 419, 661, 1009};

float diffuse (std::array<VoidFx::Diffuser, 4>& diffusers, float x, float gain) noexcept
{
    for (auto& d : diffusers)
    {
        const float delayed = d.line[(size_t) d.index];
        const float v = flushState (x + gain * delayed);
        d.line[(size_t) d.index] = v;
        x = delayed - gain * v;
        if (++d.index >= (std::int32_t) d.line.size())
            d.index = 0;
    }
    return x;
}
} // namespace

double voidDelayMs (float time, bool sync, double bpm)
{
    if (sync)
    {
        static constexpr double beats[8]{0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 4.0, 8.0};
        return std::clamp (60000.0 / clampBpm (bpm) * beats[divisionIndex (time)], 20.0, 2100.0);
    }
    return 40.0 * std::pow (50.0, (double) std::clamp (time, 0.0f, 1.0f));
}

void VoidFx::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    const auto length = (size_t) std::max (4096.0, std::ceil (2.25 * sampleRate));
    lineLeft.assign (length, 0.0f);
    lineRight.assign (length, 0.0f);
    for (size_t i = 0; i < 4; ++i)
    {
        const auto scaled = [this] (int samplesAt48k)
        { return (size_t) std::max (16L, std::lround (sampleRate / 48000.0 * samplesAt48k)); };
        diffusersLeft[i].line.assign (scaled (diffuserLengthsLeft[i]), 0.0f);
        diffusersRight[i].line.assign (scaled (diffuserLengthsRight[i]), 0.0f);
    }
    delaySamples = std::clamp (0.35 * sampleRate, 64.0, (double) length - 64.0);
    reset();
}

void VoidFx::reset()
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    for (auto* bank : {&diffusersLeft, &diffusersRight})
        for (auto& d : *bank)
        {
            std::fill (d.line.begin(), d.line.end(), 0.0f);
            d.index = 0;
        }
    writeIndex = 0;
    darkLowPass = feedbackHighPass = frozenLowPass = SvfCoefficients{};
    updateCountdown = 0;
    slowPhase = 0.0;
    fastPhase = 0.31;
    frozen = false;
    freezeMeter = false;
    inputGain = 1.0f;
    freezeTarget = 0.18f;
    tailPower = 0.0f;
    env = 0.0f;
    outputPower = 0.0f;
    frozenPower = 0.0f;
    frozenMakeup = 1.0f;
}

forcedinline void VoidFx::startStretch (int count, const VoidParams& params, double bpm)
{
    std::int32_t index = writeIndex;
    for (int j = 0; j < count; ++j)
        stretch[(size_t) j].active = startSample (stretch[(size_t) j], index, params, bpm);
}

forcedinline bool VoidFx::startSample (StretchSample& out, std::int32_t& index, const VoidParams& params, double bpm)
{
    const double fs = sampleRate;
    const bool enabled = params.enabled;
    const auto& coefficients = smoothing.at (fs, {0.006, 0.01, 0.06});
    const float envCoef = coefficients[0];
    if (!enabled)
    {
        // A disabled unit keeps playing its tail out; it rests once the tail has died away.
        if (env < 1.0e-4f && tailPower < 1.0e-6f)
        {
            env = 0.0f;
            freezeMeter = false;
            return false;
        }
        env -= env * envCoef;
    }
    else
    {
        env += (1.0f - env) * envCoef;
    }

    const int length = (int) lineLeft.size();
    if (length == 0)
        return false;

    float inputTarget = 1.0f;
    if (enabled && params.freeze)
    {
        freezeMeter = true;
        if (!frozen)
        {
            frozenPower = outputPower;
            frozenMakeup = 1.0f;
            const float root = std::sqrt (std::max (outputPower, 0.0f));
            freezeTarget = root > 0.02f ? std::clamp (root, 0.06f, 0.42f) : 0.18f;
        }
        frozen = true;
        inputTarget = 0.0f;
    }
    else
    {
        freezeMeter = false;
        frozen = false;
    }
    inputGain += (inputTarget - inputGain) * coefficients[1];

    const float timeKnob = params.time;
    const bool sync = params.sync;
    if (!(timeKnob == delayTimeKnob) || sync != delaySync || !(bpm == delayBpm))
    {
        delayTimeKnob = timeKnob;
        delaySync = sync;
        delayBpm = bpm;
        delayMs = voidDelayMs (timeKnob, sync, bpm);
    }
    if (fs != delayFollowRate)
    {
        delayFollowRate = fs;
        delayFollowCoef = 1.0 - std::exp (-1.0 / (0.035 * fs));
    }
    const double target = std::clamp (delayMs * 0.001 * fs, 64.0, (double) length - 64.0);
    delaySamples += (target - delaySamples) * delayFollowCoef;

    slowPhase = wrap (slowPhase + 0.23 / fs);
    fastPhase = wrap (fastPhase + 0.31 / fs);
    const double driftDepth = 0.0045 * fs * std::clamp ((double) (float) params.drift, 0.0, 1.0);
    const double longest = (double) length - 64.0;
    const double ratio = params.pingPong ? 1.0 : 1.012;
    const float readLeft = readCatmullRomCircular (
        lineLeft, index, std::clamp (delaySamples + driftDepth * sinTwoPi (slowPhase), 32.0, longest));
    const float readRight = readCatmullRomCircular (
        lineRight, index, std::clamp (ratio * delaySamples + driftDepth * sinTwoPi (fastPhase), 32.0, longest));

    if (updateCountdown < 1)
    {
        updateCountdown = 16;
        const double cutoff =
            14000.0 * std::pow (0.04642857142857143, (double) std::clamp ((float) params.darkness, 0.0f, 1.0f));
        darkLowPass.update (SvfCoefficients::lowpass, fs, cutoff, 0.7071, 0.0);
        frozenLowPass.update (SvfCoefficients::lowpass, fs, cutoff, 0.7071, 0.0);
        feedbackHighPass.update (SvfCoefficients::highpass, fs, 140.0, 0.7071, 0.0);
    }
    --updateCountdown;

    const float smear = std::clamp ((float) params.smear, 0.0f, 1.0f);
    float wetLeft = readLeft, wetRight = readRight;
    if (smear > 0.002f)
    {
        wetLeft = diffuse (diffusersLeft, readLeft, 0.62f * smear);
        wetRight = diffuse (diffusersRight, readRight, 0.62f * smear);
    }

    outputPower += (0.5f * (wetLeft * wetLeft + wetRight * wetRight) - outputPower) * coefficients[2];
    if (!(outputPower >= 1.0e-18f))
        outputPower = 0.0f;
    tailPower = outputPower;

    float tapLeft = readLeft + 0.65f * (wetLeft - readLeft);
    float tapRight = readRight + 0.65f * (wetRight - readRight);
    float gain = 0.0f;
    if (frozen)
    {
        // The held loop recirculates what it reads. Blended with its diffused copy it would
        // lose about a third of its power per pass, more than a level correction can make up
        // without first letting the tail sag for half a minute and then ringing at the few
        // frequencies where the blend is lossless; so the held loop is all but lossless.
        // Its gain steers the level heard, averaged over about a pass of the loop (a shorter
        // average would chase the tail's own swell and fade within a pass and set the level
        // swinging), towards the level frozen at; a slow make-up gain (a 4 s integral of the
        // error) makes up what the high-pass and the saturator take from a loud tail.
        tapLeft = readLeft;
        tapRight = readRight;
        const double passSeconds = std::max (0.3, 1.5 * delaySamples / fs);
        frozenPower += (outputPower - frozenPower) * (float) (1.0 / (passSeconds * fs));
        const float level = std::max (std::sqrt (std::max (frozenPower, 1.0e-9f)), 0.01f);
        const float ratio = freezeTarget / level;
        frozenMakeup = std::clamp (frozenMakeup + (ratio - 1.0f) * (float) (1.0 / (4.0 * fs)), 1.0f, 1.3f);
        gain = 0.9992f * frozenMakeup * std::clamp (ratio, 0.8f, 1.25f);
    }
    else
    {
        darkLowPass.processStereo (tapLeft, tapRight);
        gain = std::clamp ((float) params.feedback, 0.0f, 0.98f);
    }
    feedbackHighPass.processStereo (tapLeft, tapRight);
    if (!frozen)
    {
        // Held, the write below is the loop's only saturator: a second one would eat into a
        // loud tail's peaks on every pass.
        tapLeft *= 1.15f;
        tapRight *= 1.15f;
        floatTanhPair (tapLeft, tapRight);
        tapLeft /= 1.15f;
        tapRight /= 1.15f;
    }

    out.in = inputGain * env;
    out.pingPong = params.pingPong;
    if (out.pingPong)
    {
        out.feedLeft = tapRight * gain;
        out.feedRight = tapLeft * gain;
    }
    else
    {
        const float k = 0.08f * smear;
        // Held, the cross blend keeps the power of channels that differ (the right head reads
        // 1.2 % further back) instead of losing up to 0.3 dB on every pass.
        const float blendGain = frozen ? 1.0f / std::sqrt ((1.0f - k) * (1.0f - k) + k * k) : 1.0f;
        out.feedLeft = (tapLeft * (1.0f - k) + k * tapRight) * gain * blendGain;
        out.feedRight = (tapRight * (1.0f - k) + k * tapLeft) * gain * blendGain;
    }
    if (++index >= length)
        index = 0;

    if (frozen)
        frozenLowPass.processStereo (wetLeft, wetRight);
    out.wetLeft = softClip (flushState (wetLeft), effectClipCeiling);
    out.wetRight = softClip (flushState (wetRight), effectClipCeiling);

    const double angle = (frozen ? 1.0 : (double) env) * std::clamp ((double) (float) params.mix, 0.0, 1.0) * pi * 0.5;
    if (!(angle == mixAngle))
    {
        mixAngle = angle;
        mixCosine = std::cos (angle);
        mixSine = std::sin (angle);
    }
    out.dryGain = (float) mixCosine;
    out.wetGain = (float) mixSine;
    return true;
}

forcedinline void VoidFx::finishSample (const StretchSample& sample, float& left, float& right)
{
    if (!sample.active)
        return;
    float writeLeft = 0.0f, writeRight = 0.0f;
    if (sample.pingPong)
    {
        writeLeft = (left + right) * 0.7071f * sample.in + sample.feedLeft;
        writeRight = (right - left) * 0.12f * sample.in + sample.feedRight;
    }
    else
    {
        writeLeft = sample.feedLeft + sample.in * left;
        writeRight = sample.feedRight + sample.in * right;
    }
    floatTanhPair (writeLeft, writeRight);
    const int length = (int) lineLeft.size();
    lineLeft[(size_t) writeIndex] = flushState (writeLeft);
    lineRight[(size_t) writeIndex] = flushState (writeRight);
    if (++writeIndex >= length)
        writeIndex = 0;

    left = sample.dryGain * left + sample.wetGain * sample.wetLeft;
    right = sample.dryGain * right + sample.wetGain * sample.wetRight;
}

void VoidFx::process (float& left, float& right, const VoidParams& params, double bpm)
{
    processBlock (&left, &right, 1, params, bpm);
}

void VoidFx::processBlock (float* left, float* right, int count, const VoidParams& params, double bpm) noexcept
{
    // The heads read at least 32 samples back, so a stretch of 29 reads only samples written
    // before it: everything but the line writes and the mix with the input runs for the
    // whole stretch first, and the input's path to the output does not wait for it.
    runStretches (
        count, maxStretch, [&](int start, int n) __attribute__ ((always_inline)) {
            startStretch (n, params, bpm);
            for (int j = 0; j < n; ++j)
                finishSample (stretch[(size_t) j], left[start + j], right[start + j]);
        });
}
} // namespace deze::ambience
