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
// A block the host renders offline first waits (bounded) for lanes still being brought back
// or decoded for a new rate. Otherwise
// processBlock takes no mutex and allocates nothing: it tries the engine spin lock once
// and leaves the block silent when a loader or control holds it. The transport handling
// before that point only makes single atomic stores, so a host stop reaches the lanes even
// in a block whose rendering is skipped.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/TransportSync.h"
#include "loops/plugin/LanePlayback.h"

#include <cmath>

using deze::loops::Lane;
using deze::loops::PlaybackGeometry;
using namespace deze::loops::lane_playback;

namespace
{
constexpr float meterDecayIdle = 0.65f;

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
    // A host's offline render waits here for the lanes still being decoded for a new rate
    // (bounded); a real-time block never waits.
    if (juce::AudioProcessor::isNonRealtime())
        loadGate.waitForLoads();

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
    // A host's offline bounce is not due at a wall-clock time: the reverb waits for its long
    // partitions' worker rather than taking their work back (a flag per slot, no lock).
    masterChain.reverb->setWaitsForWorker (isNonRealtime.load());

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

        // A lane that joins mid-song (a restored lane landing while the host plays) enters
        // with its gain rising from zero, as one returning after a rate change does.
        if (lane.fadesInOnStart.exchange (false) && !lane.strip.smootherStarted)
        {
            lane.strip.smoothedGainLeft = 0.0f;
            lane.strip.smoothedGainRight = 0.0f;
            lane.strip.smootherStarted = true;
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
    masterChain.processBlock (left, right, n, glue, dj, width, output, reverb, mode);
    for (int i = 0; i < n; ++i)
    {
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
