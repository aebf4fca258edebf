// The audio thread: host transport, quantized starts and re-seeks after host jumps, each
// lane through its stretcher and strip onto its own bus and the master mix, the master
// chain, the audition voice after it, the output soft clip, meters and loudness estimate.
//
// A stretched lane is heard behind its source position by its stretcher's delay, which
// changes with the playback rate and between the direct and the stretched path. Host sync
// compares what is heard. A lane whose delay steps (a path move, a pitch or speed click) is
// re-primed where it is heard, with a 5 ms crossfade from its old path, so it stays on the
// host's grid from the next block; a real-time block primes at most one lane for such a
// step. A delay that drifts a little (a host tempo ramp) is absorbed by feeding the
// stretcher up to 1 % more or less input until it is in step again, without priming.
//
// processBlock takes no mutex and allocates nothing: it tries the engine spin lock once
// and leaves the block silent when a loader or control holds it. The transport handling
// before that point only makes single atomic stores, so a host stop reaches the lanes even
// in a block whose rendering is skipped.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/TransportSync.h"
#include "loops/engine/stretch/TimeStretcher.h"

#include <cmath>

using deze::loops::Lane;
using deze::loops::PlaybackGeometry;

namespace
{
constexpr double reseekThresholdSamples = 4096.0;
constexpr float meterDecayIdle = 0.65f;
constexpr float meterDecayStopped = 0.72f;
constexpr float silentGain = 0.0001f;

bool playsAsLoop (const Lane& lane) noexcept
{
    return lane.isLoop.load() && !lane.isOneShot;
}

// Absolute read position for a phase within the region, in playback direction.
double readPositionFor (const PlaybackGeometry& g, bool reverse, double phase) noexcept
{
    const double position = reverse ? g.endSample - phase : g.startSample + phase;
    return juce::jlimit (0.0, std::max (0.0, g.sourceLength),
                         juce::jlimit ((double) g.startSample, (double) g.endSample, position));
}

void seekLane (Lane& lane, const PlaybackGeometry& g, double phase) noexcept
{
    lane.regionPhase = phase;
    lane.readPosition = readPositionFor (g, lane.reversePlayback.load(), phase);
    lane.hasWrapped = false;
    lane.needsReset = true;
}

void stopLaneWithHost (Lane& lane) noexcept
{
    lane.isPlaying = false;
    lane.isQueued = false;
    lane.queuedAtPpq = -1.0;
    lane.anchorPpq = -1.0e9;
    lane.regionPhase = 0.0;
    lane.readPosition = 0.0;
    lane.hasWrapped = false;
    lane.needsReset = true;
}

// Moves a playing lane `outputSamples` further without audio: a loop wraps, a one-shot
// that passes its end stops.
void advancePhase (Lane& lane, const PlaybackGeometry& g, double outputSamples) noexcept
{
    double phase = lane.regionPhase.load() + outputSamples * g.rate;
    if (phase >= g.regionLength)
    {
        if (playsAsLoop (lane))
        {
            phase = std::fmod (phase, g.regionLength);
            lane.hasWrapped = true;
        }
        else
        {
            lane.isPlaying = false;
            phase = 0.0;
            lane.readPosition = 0.0;
        }
    }
    lane.regionPhase = phase;
}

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

float stripTail (const Lane& lane) noexcept
{
    return std::max (lane.strip.smoothedGainLeft, lane.strip.smoothedGainRight);
}

void softClipInto (float* dest, const float* source, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = deze::loops::MasterChain::softClip (source[i]);
}
} // namespace

//==============================================================================
bool DazoVozovaAudioProcessor::masterReverbIsSilent() const noexcept
{
    const auto& reverb = masterChain.getReverb();
    return reverb.getTailLevel() <= 0.00001f && reverb.getCrossfadeRemaining() <= 0;
}

void DazoVozovaAudioProcessor::updateLoudnessEstimate() noexcept
{
    loudnessEstimateLufs = deze::loops::loudnessEstimateFromMeanSquare (loudnessMeanSquare);
}

void DazoVozovaAudioProcessor::decayIdleMeters() noexcept
{
    masterMeterLeft = masterMeterLeft.load() * meterDecayIdle;
    masterMeterRight = masterMeterRight.load() * meterDecayIdle;
    loudnessMeanSquare *= 0.85;
    updateLoudnessEstimate();
}

void DazoVozovaAudioProcessor::stopEverythingWithHost() noexcept
{
    auditionLane.isPlaying = false;
    auditionQueued = false;
    auditionQueuedAtPpq = -1.0;
    auditionAnchorPpq = -1.0e9;
    auditionLane.regionPhase = 0.0;
    auditionLane.readPosition = 0.0;
    auditionLane.hasWrapped = false;
    auditionLane.needsReset = true;
    lastBlockPpq = -1.0;
    for (auto& lane : lanes)
        stopLaneWithHost (lane);
}

//==============================================================================
void DazoVozovaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
    readParameterSnapshot();

    const bool auditionActive =
        (auditionLane.isLoaded.load() && auditionLane.isPlaying.load()) || auditionQueued.load();
    bool lanesActive = false;
    for (const auto& lane : lanes)
        lanesActive = lanesActive || (lane.isLoaded.load() && (lane.isPlaying.load() || lane.isQueued.load()));

    // Transport.
    const bool wasPlaying = hostIsPlaying.load();
    bool havePosition = false, hostStarted = false, hostStopped = false;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            havePosition = true;
            if (const auto bpm = position->getBpm(); bpm && std::isfinite (*bpm))
                hostBpm = *bpm;
            if (const auto signature = position->getTimeSignature();
                signature && signature->numerator > 0 && signature->denominator > 0)
            {
                timeSigNumerator = signature->numerator;
                timeSigDenominator = signature->denominator;
            }
            if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite (*ppq))
                hostPpq = *ppq;
            const bool playing = position->getIsPlaying();
            hostIsPlaying = playing;
            hostStarted = playing && !wasPlaying;

            if (syncEnabled.load())
            {
                if (wasPlaying && !playing)
                {
                    stopEverythingWithHost();
                    hostStopped = true;
                    skippedHostStartPpq = -1.0;
                }
                else if (hostStarted)
                {
                    pendingHostStop = false;
                    for (auto& lane : lanes)
                    {
                        if (!lane.isLoaded.load() || lane.muted.load())
                            continue;
                        lane.isQueued = false;
                        lane.queuedAtPpq = -1.0;
                        lane.isPlaying = true;
                        lanesActive = true;
                    }
                }
            }
        }
    }
    isNonRealtime = juce::AudioProcessor::isNonRealtime();

    if (!auditionActive && !lanesActive && masterReverbIsSilent())
    {
        for (auto& lane : lanes)
        {
            lane.meterLeft = lane.meterLeft.load() * meterDecayIdle;
            lane.meterRight = lane.meterRight.load() * meterDecayIdle;
        }
        decayIdleMeters();
        pendingSkippedSamples = 0.0;
        pendingHostStop = false; // nothing is playing that a stop could still concern
        return;
    }

    const int n = std::min ({buffer.getNumSamples(), mixBuffer.getNumSamples(), laneBuffer.getNumSamples()});

    const juce::SpinLock::ScopedTryLockType engineLock (engineSpinLock);
    if (!engineLock.isLocked())
    {
        // The block stays silent; the time it covered is made up for in the next one.
        pendingHostStop = pendingHostStop || hostStopped;
        ++lockedOutBlocks;
        pendingSkippedSamples += buffer.getNumSamples();
        if (hostStarted && syncEnabled.load())
            skippedHostStartPpq = hostPpq.load(); // the lanes are anchored there in the next block
        return;
    }

    // A lane moved by clearLane while the host stopped may have carried its old play flag
    // past the stop (the move runs under this lock, the stop before it): stop again here.
    if (hostStopped || pendingHostStop)
        stopEverythingWithHost();
    pendingHostStop = false;

    mixBuffer.clear (0, n);

    BlockTiming timing;
    timing.numSamples = n;
    const double currentRate = currentSampleRate.load();
    timing.rate = currentRate > 1000.0 ? currentRate : 44100.0;
    const double bpm = hostBpm.load();
    timing.samplesPerBeat = bpm > 1.0 ? timing.rate * 60.0 / bpm : 22050.0;
    timing.blockBeats = n / timing.samplesPerBeat;
    timing.skippedBeats = pendingSkippedSamples / timing.samplesPerBeat;

    // A host start that fell in a skipped block is handled now, anchored where the host
    // started; the lanes then catch up with the time that has passed since.
    const bool playing = hostIsPlaying.load();
    const bool lateStart = skippedHostStartPpq >= 0.0 && havePosition && playing && syncEnabled.load();
    const double startPpq = lateStart ? skippedHostStartPpq : hostPpq.load();
    skippedHostStartPpq = -1.0;

    // Otherwise lanes that lost time to a skipped block catch up with the host before
    // anything is compared with the host position.
    if (!lateStart && pendingSkippedSamples > 0.0)
        catchUpSkippedSamples (pendingSkippedSamples);

    // Jump detection.
    bool jumped = false;
    double drift = 0.0;
    if (havePosition && playing)
    {
        const double ppq = hostPpq.load();
        const double last = lastBlockPpq.load();
        const double expected = last >= 0.0 ? last + timing.blockBeats + timing.skippedBeats : ppq;
        drift = ppq - expected;
        jumped = !wasPlaying || lateStart || (last >= 0.0 && std::abs (drift) > 0.25);
        lastBlockPpq = ppq;
    }

    if (havePosition && playing && syncEnabled.load())
    {
        syncRunningLanes (hostStarted || lateStart, startPpq, jumped, drift);
        syncAudition (jumped, drift);
    }
    if (lateStart && pendingSkippedSamples > 0.0)
        catchUpSkippedSamples (pendingSkippedSamples);
    pendingSkippedSamples = 0.0;

    // One stretcher prime for a delay step per real-time block (each costs about 150 ms of
    // stretching); an offline render has no block period to keep.
    delayPrimesLeft = isNonRealtime.load() ? std::numeric_limits<int>::max() : 1;

    std::array<int, 4> startOffsets{};
    bool auditionRendered = false;
    auto mainBus = getBusBuffer (buffer, false, 0);
    if (havePosition)
        auditionRendered = fireQueuedStarts (timing, jumped, mainBus, startOffsets);

    const bool haveMix = renderLanesIntoMix (buffer, n, startOffsets);
    runMasterChain (mainBus, n, timing.rate, haveMix);

    if (!auditionRendered && auditionLane.isLoaded.load() && auditionLane.isPlaying.load() && !auditionQueued.load())
        renderLane (auditionLane, mainBus, 0, n, false, false, 1.0f);
    delayPrimesLeft = std::numeric_limits<int>::max();

    for (int ch = 0; ch < mainBus.getNumChannels(); ++ch)
    {
        auto* data = mainBus.getWritePointer (ch);
        softClipInto (data, data, n);
    }
}

//==============================================================================
void DazoVozovaAudioProcessor::catchUpSkippedSamples (double samples) noexcept
{
    for (auto& lane : lanes)
    {
        if (!lane.isLoaded.load() || !lane.isPlaying.load() || lane.isQueued.load() || lane.audio.getNumSamples() < 2)
            continue;
        const auto g = geometryOf (lane, true);
        if (g.regionLength > 1.0)
            advancePhase (lane, g, samples);
    }
    if (auditionLane.isLoaded.load() && auditionLane.isPlaying.load() && !auditionQueued.load() &&
        auditionLane.audio.getNumSamples() >= 2)
    {
        const auto g = geometryOf (auditionLane, false);
        if (g.regionLength > 1.0)
            advancePhase (auditionLane, g, samples);
    }
}

void DazoVozovaAudioProcessor::syncRunningLanes (bool hostStarted, double startPpq, bool jumped, double drift) noexcept
{
    if (!(hostBpm.load() > 20.0))
        return;
    const double ppq = hostPpq.load();
    for (auto& lane : lanes)
    {
        if (!lane.isLoaded.load() || lane.isQueued.load() || lane.audio.getNumSamples() <= 0 ||
            !(lane.audioSampleRate > 0.0))
            continue;
        const auto g = geometryOf (lane, true);
        if (hostStarted)
        {
            lane.anchorPpq = startPpq;
            seekLane (lane, g, deze::loops::phaseFromOffset (g, lane.phaseOffsetBeats.load()));
            if (!lane.muted.load())
                lane.isPlaying = true;
            continue;
        }
        if (!jumped || !lane.isPlaying.load() || g.regionLength <= 1.0)
            continue;

        const double anchor = deze::loops::movedAnchor (lane.anchorPpq.load(), ppq, drift);
        lane.anchorPpq = anchor;
        const double expected = deze::loops::anchoredPhase (g, ppq, anchor, g.speed, lane.phaseOffsetBeats.load());
        if (deze::loops::circularDistance (lane.heardPhase (g.regionLength), expected, g.regionLength) >
            reseekThresholdSamples)
            seekLane (lane, g, expected);
    }
}

void DazoVozovaAudioProcessor::syncAudition (bool jumped, double drift) noexcept
{
    auto& voice = auditionLane;
    const double anchor = auditionAnchorPpq.load();
    if (!jumped || anchor <= -1.0e8 || !voice.isLoaded.load() || !voice.isPlaying.load() || !playsAsLoop (voice) ||
        voice.audio.getNumSamples() < 2)
        return;

    const double ppq = hostPpq.load();
    const double moved = deze::loops::movedAnchor (anchor, ppq, drift);
    auditionAnchorPpq = moved;
    const auto g = geometryOf (voice, false);
    if (g.regionLength <= 1.0)
        return;
    const double expected = deze::loops::anchoredPhase (g, ppq, moved, 1.0, 0.0);
    if (deze::loops::circularDistance (voice.heardPhase (g.regionLength), expected, g.regionLength) >
        reseekThresholdSamples)
    {
        voice.regionPhase = expected;
        voice.readPosition = expected;
        voice.hasWrapped = false;
        voice.needsReset = true;
    }
}

bool DazoVozovaAudioProcessor::fireQueuedStarts (const BlockTiming& timing, bool jumped,
                                                 juce::AudioBuffer<float>& mainOut,
                                                 std::array<int, 4>& startOffsets) noexcept
{
    bool anyQueued = auditionQueued.load();
    for (const auto& lane : lanes)
        anyQueued = anyQueued || (lane.isLoaded.load() && lane.isQueued.load());
    if (!anyQueued || !hostIsPlaying.load() || !(hostBpm.load() > 10.0) || !(timing.rate > 0.0))
        return false;

    deze::loops::QuantizeRequest request;
    request.ppq = hostPpq.load();
    request.blockBeats = timing.blockBeats;
    request.lateWindowBeats = timing.blockBeats + timing.skippedBeats;
    request.samplesPerBeat = timing.samplesPerBeat;
    request.numSamples = timing.numSamples;
    request.jumped = jumped;
    request.gridBeats =
        deze::loops::quantizeGridBeats (timeSigNumerator.load(), timeSigDenominator.load(), quantizeDivision.load());

    bool auditionRendered = false;
    if (auditionQueued.load())
    {
        request.queuedAtPpq = auditionQueuedAtPpq.load();
        const auto start = deze::loops::findQuantizedStart (request);
        if (start.fires && auditionLane.isLoaded.load())
        {
            auditionLane.regionPhase = 0.0;
            auditionLane.readPosition = 0.0;
            auditionLane.hasWrapped = false;
            auditionLane.needsReset = true;
            auditionLane.isPlaying = true;
            auditionQueued = false;
            auditionQueuedAtPpq = -1.0;
            auditionAnchorPpq = start.boundaryPpq;
            renderLane (auditionLane, mainOut, start.offset, timing.numSamples - start.offset, false, false, 1.0f);
            auditionRendered = true;
        }
    }

    for (size_t i = 0; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        if (!lane.isLoaded.load() || !lane.isQueued.load())
            continue;
        request.queuedAtPpq = lane.queuedAtPpq.load();
        const auto start = deze::loops::findQuantizedStart (request);
        if (!start.fires)
            continue;
        const auto g = geometryOf (lane, true);
        seekLane (lane, g, deze::loops::phaseFromOffset (g, lane.phaseOffsetBeats.load()));
        lane.isPlaying = true;
        lane.isQueued = false;
        lane.queuedAtPpq = -1.0;
        lane.anchorPpq = start.boundaryPpq;
        startOffsets[i] = start.offset;
    }
    return auditionRendered;
}

bool DazoVozovaAudioProcessor::renderLanesIntoMix (juce::AudioBuffer<float>& buffer, int n,
                                                   const std::array<int, 4>& startOffsets) noexcept
{
    bool anySolo = false;
    for (const auto& lane : lanes)
        anySolo = anySolo || (lane.isLoaded.load() && lane.solo.load());

    bool haveMix = false;
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        if (!lane.isLoaded.load() || !lane.isPlaying.load() || lane.isQueued.load())
        {
            lane.strip.smoothedGainLeft = 0.0f;
            lane.strip.smoothedGainRight = 0.0f;
            lane.strip.smootherStarted = false;
            lane.meterLeft = lane.meterLeft.load() * meterDecayStopped;
            lane.meterRight = lane.meterRight.load() * meterDecayStopped;
            continue;
        }

        const bool audible = !lane.muted.load() && (!anySolo || lane.solo.load());
        const bool fading = !audible && stripTail (lane) > silentGain;
        const bool advanceOnly = !audible && !fading;
        const int offset = juce::jlimit (0, std::max (0, n - 1), startOffsets[i]);

        laneBuffer.clear (0, n);
        renderLane (lane, laneBuffer, offset, n - offset, true, advanceOnly, audible ? 1.0f : 0.0f);
        if (advanceOnly)
            continue;

        if (lane.outputBusMode.load() == 0)
        {
            mixBuffer.addFrom (0, 0, laneBuffer, 0, 0, n);
            mixBuffer.addFrom (1, 0, laneBuffer, 1, 0, n);
            haveMix = true;
        }

        const int bus = (int) i + 1;
        if (bus < getBusCount (false) && getChannelCountOfBus (false, bus) >= 2)
        {
            const int first = getChannelIndexInProcessBlockBuffer (false, bus, 0);
            if (first >= 0 && first + 1 < buffer.getNumChannels())
                for (int ch = 0; ch < 2; ++ch)
                    softClipInto (buffer.getWritePointer (first + ch), laneBuffer.getReadPointer (ch), n);
        }
    }
    return haveMix;
}

void DazoVozovaAudioProcessor::runMasterChain (juce::AudioBuffer<float>& mainOut, int n, double rate,
                                               bool haveMix) noexcept
{
    if (!haveMix && masterReverbIsSilent())
    {
        decayIdleMeters();
        return;
    }

    const float glue = masterGlue.load(), dj = masterDjFilter.load(), width = masterWidth.load(),
                output = masterOutput.load(), reverb = masterReverb.load();
    const int mode = masterReverbMode.load();
    auto* left = mixBuffer.getWritePointer (0);
    auto* right = mixBuffer.getWritePointer (1);
    float peakL = 0.0f, peakR = 0.0f;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        masterChain.process (left[i], right[i], glue, dj, width, output, reverb, mode);
        peakL = std::max (peakL, std::abs (left[i]));
        peakR = std::max (peakR, std::abs (right[i]));
        sum += 0.5 * ((double) left[i] * left[i] + (double) right[i] * right[i]);
    }

    masterMeterLeft = std::max (peakL, 0.78f * masterMeterLeft.load());
    masterMeterRight = std::max (peakR, 0.78f * masterMeterRight.load());
    if (n > 0)
    {
        const double a = juce::jlimit (0.02, 0.5, n / (0.4 * rate));
        loudnessMeanSquare = (1.0 - a) * loudnessMeanSquare + a * sum / n;
    }
    updateLoudnessEstimate();

    for (int ch = 0; ch < std::min (2, mainOut.getNumChannels()); ++ch)
        mainOut.addFrom (ch, 0, mixBuffer, ch, 0, n);
}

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
                                         loopRead, geometry.reverse, inputs[0], inputs[1], seamEdges);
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

            const int flushIn = std::min (inputSize, latencyIn);
            readInput (std::floor (w), flushIn, looping);
            stretcher.process (inputs, flushIn, outputs, std::min (outputSize, latencyOut));

            double phase = w + flushIn;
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
                                                 outputs[0], outputs[1]);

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
    if (lane.stretcherLead.load() <= 0.0)
    {
        deze::loops::readInterpolatedFramesFrom (lane.audio, geometry.startSample, geometry.endSample, phase, rate,
                                                 length, looping, geometry.reverse, seamEdges, inputs[0], inputs[1],
                                                 stretcherInputBuffer.getNumSamples(), outputs[0], outputs[1]);
    }
    else
    {
        const int needed = std::clamp ((int) (std::floor (phase + length * rate) - std::floor (phase)), 0,
                                       stretcherInputBuffer.getNumSamples());
        deze::loops::readLoopFramesFrom (lane.audio, geometry.startSample, geometry.endSample, std::floor (phase),
                                         needed, looping, geometry.reverse, inputs[0], inputs[1], seamEdges);
        lane.stretcher->process (inputs, needed, outputs, length);
    }

    auto& fade = lane.pathCrossfade;
    if (fade.isActive())
        fade.apply (outputs[0], outputs[1], length);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (outputs[ch], outputs[ch] + length, fade.oldOutput (ch));
    fade.start (length);
}
