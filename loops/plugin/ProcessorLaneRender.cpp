// One lane's real-time render: its stretcher (or the direct path) and strip into the
// block, with the path crossfade and stretcher re-priming when the delay of its path steps
// and input steering when that delay only drifts (see ProcessorRendering.cpp).

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/stretch/TimeStretcher.h"
#include "loops/plugin/LanePlayback.h"

#include <cmath>

using deze::loops::Lane;
using deze::loops::PlaybackGeometry;
using namespace deze::loops::lane_playback;

namespace
{
// A stretched lane whose delay drifts by less than this much output is steered back onto
// its phase instead of re-primed. It bounds how far a lane is heard off the host's beat
// after a step in its delay (a tempo ramp stays far below it: 120 -> 140 BPM over 8 bars
// moves a 48 kHz stretcher's delay by about 0.03 ms per block of 256 samples).
constexpr double steerableDelaySeconds = 0.0005;

// The largest share by which steering speeds up or slows down a stretcher's input: the
// time stretch changes by at most 1 % (the pitch not at all), and a half-millisecond
// drift is made up within 50 ms.
constexpr double maxSteering = 0.01;

// Whether the delay from a lane's source to its output moved too far to be steered: a move
// between the direct and the stretched path, or a change of the stretched delay by more than
// `steerableDelaySeconds` of output. Such a change re-primes the stretcher.
bool pathDelayChanged (double oldLead, double newLead, double rate, double sampleRate) noexcept
{
    if ((oldLead > 0.0) != (newLead > 0.0))
        return true;
    return std::abs (newLead - oldLead) / std::max (rate, 0.01) > steerableDelaySeconds * sampleRate;
}

// Source samples to add to (or, negative, take from) one block's input of `outputSamples`
// so that the lead the stretcher was primed for moves toward `targetLead`, at most
// `maxSteering` of the block's input.
double steeringStep (double lead, double targetLead, double rate, int outputSamples) noexcept
{
    const double limit = maxSteering * rate * outputSamples;
    return juce::jlimit (-limit, limit, targetLead - lead);
}

// 5 ms of output at the given rate.
int crossfadeLength (double sampleRate) noexcept
{
    return juce::jlimit (1, deze::loops::PathCrossfade::maxLength, (int) std::lround (0.005 * sampleRate));
}
} // namespace

//==============================================================================
void DazoVozovaAudioProcessor::renderLane (Lane& lane, juce::AudioBuffer<float>& out, int startSample, int numSamples,
                                           bool withStrip, bool advanceOnly, float gainScale)
{
    const int inputSize = stretcherInputBuffer.getNumSamples();
    const int outputSize = stretcherOutputBuffer.getNumSamples();
    if (lane.audio.getNumSamples() < 2 || numSamples < 1 || startSample < 0 || inputSize <= 0 || outputSize <= 0 ||
        startSample >= out.getNumSamples())
        return;
    const int f = std::min ({numSamples, outputSize, out.getNumSamples() - startSample});

    const double current = currentSampleRate.load();
    const double g = current < 8000.0 ? 44100.0 : current;
    auto& stretcher = *lane.stretcher;
    const auto geometry =
        deze::loops::computePlaybackGeometry (lane, smartLoopEnabled.load(), bpmSyncEnabled.load(), hostBpm.load(), g,
                                              withStrip ? globalPitchSemitones.load() : 0.0f);
    const double regionLength = geometry.regionLength;
    if (!lane.stretcherReady || std::abs ((double) lane.stretcherRate - g) > 1.0)
    {
        // Only after a rate change that prepareToPlay did not see: allocates once.
        stretcher.configure ((int) (0.04 * g), (int) (0.01 * g), false);
        lane.stretcherRate = (float) g;
        lane.stretcherReady = true;
        lane.resetAtHeardPosition (regionLength);
    }
    if (regionLength <= 1.0)
        return;

    // A sound decoded for another rate waits silently for the rate worker; its position runs
    // on (the geometry's rate allows for its rate) so it resumes in step.
    if (!soundAtEngineRate (lane))
    {
        advancePhase (lane, geometry, f);
        lane.meterLeft = lane.meterLeft.load() * meterDecayStopped;
        lane.meterRight = lane.meterRight.load() * meterDecayStopped;
        return;
    }
    lane.playableLength = geometry.sourceLength;
    lane.refreshSeamEdges(); // once per sound: loaders compute them with the swap
    const auto* seamEdges = lane.seamEdgesForAudio();
    const int seamSamples = deze::loops::loopSeamSamplesAt (lane.audioSampleRate.load());

    const double rate = geometry.rate;
    const bool looping = playsAsLoop (lane);
    const bool direct = std::abs (geometry.pitch) < 0.01f && std::abs (rate - 1.0) < 0.001;
    int latencyIn = 0, latencyOut = 0;
    if (!direct)
    {
        latencyOut = stretcher.outputLatency() + (int) std::lround (stretcher.inputLatency() / rate);
        latencyIn = (int) std::lround (latencyOut * rate);
    }

    float* inputs[2] = {stretcherInputBuffer.getWritePointer (0), stretcherInputBuffer.getWritePointer (1)};
    float* outputs[2] = {stretcherOutputBuffer.getWritePointer (0), stretcherOutputBuffer.getWritePointer (1)};
    auto readInput = [&] (double firstIndex, int count, bool loopRead)
    {
        deze::loops::readLoopFramesFrom (lane.audio, geometry.startSample, geometry.endSample, firstIndex, count,
                                         loopRead, geometry.reverse, inputs[0], inputs[1], seamEdges, seamSamples);
    };

    // Position shown to the page: what is heard now, behind the phase by the latency.
    auto showPosition = [&] (double lead)
    {
        double w = lane.regionPhase.load() - (std::max (0.045 * g, 2.0 * f) * rate + lead);
        if (w < 0.0)
            w = looping && lane.hasWrapped.load() ? std::fmod (std::fmod (w, regionLength) + regionLength, regionLength)
                                                  : 0.0;
        w = juce::jlimit (0.0, regionLength, w);
        lane.readPosition = readPositionFor (geometry, geometry.reverse, w);
    };

    // A lane that is not heard does not feed its stretcher: its phase moves on as what
    // would be heard, and the stretcher is primed there before the lane sounds again.
    const float gain = lane.gain.load() * lane.loudnessGain.load() * gainScale;
    const float tail = withStrip ? stripTail (lane) : lane.smoothedGain;
    if (advanceOnly || (gain <= silentGain && tail <= silentGain))
    {
        if (!lane.needsReset.load() && lane.stretcherLead.load() != 0.0)
            lane.resetAtHeardPosition (regionLength);
        lane.pathCrossfade.cancel();
        showPosition (lane.needsReset.load() ? 0.0 : lane.stretcherLead.load());
        advancePhase (lane, geometry, f);
        lane.meterLeft = lane.meterLeft.load() * meterDecayStopped;
        lane.meterRight = lane.meterRight.load() * meterDecayStopped;
        return;
    }

    // The delay from source to output changes with the rate and between the direct and the
    // stretched path. Left alone, the lane would be heard off its phase by the difference
    // for good; instead the stretcher is re-primed at the position heard now, and the old
    // path's next few milliseconds fade out under the new one.
    //
    // Priming pushes about 150 ms of audio through the stretcher at once, so a real-time
    // block primes at most one lane for a delay step; another lane waiting for its turn keeps
    // its old path for a block. Small drifts (a tempo ramp) are never primed: the stretcher's
    // input is steered instead, below.
    const double lead = direct ? 0.0 : (double) latencyIn;
    bool reset = lane.needsReset.exchange (false);
    const bool delayStep = !reset && pathDelayChanged (lane.stretcherLead.load(), lead, rate, g);
    if (delayStep && delayPrimesLeft > 0)
    {
        renderOldPath (lane, geometry, crossfadeLength (g));
        lane.regionPhase = lane.heardPhase (regionLength);
        reset = true;
    }
    else if (reset)
    {
        lane.pathCrossfade.cancel(); // the position jumped: the old output belongs elsewhere
    }
    if (reset && !direct && delayPrimesLeft > 0)
        --delayPrimesLeft;

    // The path this block plays: the new one after a prime, else the one primed before.
    const bool stretched = reset ? !direct : lane.stretcherLead.load() > 0.0;

    if (reset)
    {
        stretcher.reset();
        lane.stretcherPitch = 999.0f;
    }

    if (std::abs (lane.stretcherPitch - geometry.pitch) > 0.01f)
    {
        if (std::abs (geometry.pitch) >= 0.01f)
            stretcher.setPitchSemitones (geometry.pitch, (float) (8000.0 / g));
        else
            stretcher.setPitchRatio (1.0f, 0.0f);
        lane.stretcherPitch = geometry.pitch;
    }

    if (reset)
    {
        double w = std::max (lane.regionPhase.load(), 0.0);
        if (looping)
            w = std::fmod (w, regionLength);
        if (w <= 0.5)
            lane.hasWrapped = false;
        lane.regionPhase = w;
        lane.readPosition = readPositionFor (geometry, geometry.reverse, w);

        if (stretched)
        {
            const int history = std::min (inputSize, stretcher.blockLength() + stretcher.hopLength());
            readInput (std::floor (w) - history, history, looping && w > 0.5);
            stretcher.prime (inputs, history, rate);

            // The source that fills the stretcher's delay, consumed for the delay's output. At
            // high rates it outgrows the work buffers (0.12 s of window at 192 kHz and a rate
            // of 2.8 is over 60,000 source samples), so it runs in pieces that each take their
            // share of both: cut short, the lane would be heard late by what was left out.
            const int piece =
                std::max (1, std::min (outputSize, (int) ((double) inputSize * latencyOut / std::max (1, latencyIn))));
            for (int outDone = 0, inDone = 0; outDone < latencyOut;)
            {
                const int outEnd = std::min (latencyOut, outDone + piece);
                const int inEnd = (int) ((long long) latencyIn * outEnd / latencyOut);
                const int count = std::min (inputSize, inEnd - inDone);
                readInput (std::floor (w) + inDone, count, looping);
                stretcher.process (inputs, count, outputs, outEnd - outDone);
                inDone += count;
                outDone = outEnd;
            }

            double phase = w + latencyIn;
            if (looping && regionLength > 2048.0 && phase >= regionLength)
            {
                phase = std::fmod (phase, regionLength);
                lane.hasWrapped = true;
            }
            lane.regionPhase = phase;
        }
        lane.stretcherLead = lead;
        if (stretched)
            lane.stretcherPrimes = lane.stretcherPrimes.load() + 1;
    }

    showPosition (lane.stretcherLead.load());

    double phase = lane.regionPhase.load();

    // A control (seek, region change) may store a new phase while this block renders: the
    // block's own advance is stored only if the phase is still the one it started from, so
    // the control's newer value wins.
    const double phaseAtStart = phase;
    auto storePhase = [&lane, phaseAtStart] (double newPhase)
    {
        double expected = phaseAtStart;
        lane.regionPhase.compare_exchange_strong (expected, newPhase);
    };

    if (!stretched)
    {
        // Straight from the source: frame for frame at a rate of exactly 1, interpolated at
        // any other rate (whole-sample reads would repeat or drop a sample every
        // 1 / |rate - 1| samples).
        deze::loops::readInterpolatedFramesFrom (lane.audio, geometry.startSample, geometry.endSample, phase, rate, f,
                                                 looping, geometry.reverse, seamEdges, inputs[0], inputs[1], inputSize,
                                                 outputs[0], outputs[1], seamSamples);

        // A one-shot that the stretched path carried past its end has finished.
        bool stopped = !looping && phase >= regionLength;
        for (int i = 0; i < f; ++i)
        {
            if (stopped || phase >= regionLength)
            {
                outputs[0][i] = outputs[1][i] = 0.0f;
                continue;
            }
            phase += rate;
            if (phase >= regionLength)
            {
                if (looping)
                {
                    phase -= regionLength;
                    if (phase >= regionLength)
                        phase = std::fmod (phase, regionLength);
                    lane.hasWrapped = true;
                }
                else
                {
                    stopped = true;
                }
            }
        }
        if (stopped)
        {
            lane.isPlaying = false;
            lane.regionPhase = 0.0;
            lane.readPosition = 0.0;
        }
        else
        {
            storePhase (phase);
        }
    }
    else
    {
        // Steering: the source runs ahead of what is heard by the lead the stretcher was
        // primed for. When the delay drifts (the rate changed a little), a few more or fewer
        // input samples per block move that lead toward the new delay; the heard position
        // (phase less lead) still advances by exactly the rate, so the lane stays on its
        // beat and is heard converging onto it within the stretcher's delay.
        const double leadNow = lane.stretcherLead.load();
        const double steer = reset || delayStep ? 0.0 : steeringStep (leadNow, lead, rate, f);
        const double next = phase + f * rate + steer;
        const int needed = std::clamp ((int) (std::floor (next) - std::floor (phase)), 0, inputSize);
        readInput (std::floor (phase), needed, looping);
        stretcher.process (inputs, needed, outputs, f);
        if (steer != 0.0)
            lane.stretcherLead = leadNow + steer;

        if (!looping && next >= regionLength + leadNow + steer)
        {
            // The one-shot's stretcher tail has sounded out.
            lane.isPlaying = false;
            lane.regionPhase = 0.0;
            lane.readPosition = 0.0;
            lane.needsReset = true;
        }
        else if (looping && next >= regionLength)
        {
            storePhase (std::fmod (next, regionLength));
            lane.hasWrapped = true;
        }
        else
        {
            storePhase (next);
        }
    }

    if (lane.pathCrossfade.isActive())
        lane.pathCrossfade.apply (outputs[0], outputs[1], f);

    float peakL = 0.0f, peakR = 0.0f;
    auto* outL = out.getWritePointer (0, startSample);
    auto* outR = out.getNumChannels() > 1 ? out.getWritePointer (1, startSample) : nullptr;
    if (withStrip)
    {
        const float hpf = lane.hpfHz.load(), lpf = lane.lpfHz.load(), low = lane.lowGainDb.load(),
                    high = lane.highGainDb.load(), drive = lane.driveAmt.load(), punch = lane.punchAmt.load(),
                    pan = lane.pan.load();
        lane.strip.processBlock (outputs[0], outputs[1], f, g, hpf, lpf, low, high, drive, punch, pan, gain);
        for (int i = 0; i < f; ++i)
        {
            const float l = outputs[0][i], r = outputs[1][i];
            outL[i] += l;
            if (outR != nullptr)
                outR[i] += r;
            peakL = std::max (peakL, std::abs (l));
            peakR = std::max (peakR, std::abs (r));
        }
    }
    else
    {
        const float k = (float) (1.0 - std::exp (-1.0 / (0.008 * g)));
        if (!lane.smoothedGainReady)
        {
            lane.smoothedGain = gain;
            lane.smoothedGainReady = true;
        }
        float s = lane.smoothedGain;
        for (int i = 0; i < f; ++i)
        {
            s = std::abs (gain - s) < 0.00001f ? gain : s + k * (gain - s);
            const float l = outputs[0][i] * s, r = outputs[1][i] * s;
            outL[i] += l;
            if (outR != nullptr)
                outR[i] += r;
            peakL = std::max (peakL, std::abs (l));
            peakR = std::max (peakR, std::abs (r));
        }
        lane.smoothedGain = s;
    }
    lane.meterLeft = std::max (0.75f * lane.meterLeft.load(), peakL);
    lane.meterRight = std::max (0.75f * lane.meterRight.load(), peakR);
}

void DazoVozovaAudioProcessor::renderOldPath (Lane& lane, const PlaybackGeometry& geometry, int length) noexcept
{
    // The next `length` samples as the lane's current path would play them: read straight
    // from the source when it had no stretcher delay, else from the stretcher as it stands
    // (before it is reset). A crossfade still running is carried into them.
    float* inputs[2] = {stretcherInputBuffer.getWritePointer (0), stretcherInputBuffer.getWritePointer (1)};
    float* outputs[2] = {stretcherOutputBuffer.getWritePointer (0), stretcherOutputBuffer.getWritePointer (1)};
    length = std::min ({length, stretcherOutputBuffer.getNumSamples(), deze::loops::PathCrossfade::maxLength});
    const bool looping = playsAsLoop (lane);
    const double phase = lane.regionPhase.load();
    const double rate = geometry.rate;

    const auto* seamEdges = lane.seamEdgesForAudio();
    const int seamSamples = deze::loops::loopSeamSamplesAt (lane.audioSampleRate.load());
    if (lane.stretcherLead.load() <= 0.0)
    {
        deze::loops::readInterpolatedFramesFrom (
            lane.audio, geometry.startSample, geometry.endSample, phase, rate, length, looping, geometry.reverse,
            seamEdges, inputs[0], inputs[1], stretcherInputBuffer.getNumSamples(), outputs[0], outputs[1], seamSamples);
    }
    else
    {
        const int needed = std::clamp ((int) (std::floor (phase + length * rate) - std::floor (phase)), 0,
                                       stretcherInputBuffer.getNumSamples());
        deze::loops::readLoopFramesFrom (lane.audio, geometry.startSample, geometry.endSample, std::floor (phase),
                                         needed, looping, geometry.reverse, inputs[0], inputs[1], seamEdges,
                                         seamSamples);
        lane.stretcher->process (inputs, needed, outputs, length);
    }

    auto& fade = lane.pathCrossfade;
    if (fade.isActive())
        fade.apply (outputs[0], outputs[1], length);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (outputs[ch], outputs[ch] + length, fade.oldOutput (ch));
    fade.start (length);
}
