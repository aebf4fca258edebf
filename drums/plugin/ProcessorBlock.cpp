// Block processing of "Deze Drums": transport, MIDI triggers, the step sequencer, the lane
// renders into "Master" or the lanes' own buses, the browser audition and the master chain.
// Everything here runs on the host's audio thread inside one attempt of engineLock, except
// triggerLaneFromUi, stopAllSounds and resetAudioStateAfterRestore, which wait for the lock
// on other threads.

#include "drums/plugin/DezeKitsAudioProcessor.h"

#include <algorithm>
#include <cmath>

using namespace deze::drums;

namespace
{
/** Reverb and delay output samples that are not finite or below 1e-18 become 0. */
inline float cleanReturn (float value) noexcept
{
    // The magnitude is compared, so -2e-19 becomes 0 as well, while 0.001 passes unchanged. A NaN
    // let through here would be added to the mix and carried into every unit that follows the
    // reverb.
    return (std::isfinite (value) && std::abs (value) >= 1.0e-18f) ? value : 0.0f;
}
} // namespace

// A stored rate of 8000 or less, 0 included, gives 44100; 8000 itself is already replaced, 11025
// is kept. processBlock and the renders below it divide by this rate, so it must never be 0.
double DezeKitsAudioProcessor::blockSampleRate() const noexcept
{
    const double rate = hostSampleRate.load();
    return rate > 8000.0 ? rate : 44100.0;
}

// Asks effectiveLaneValue for one parameter after the other and returns the results by value. The
// array is indexed by the enum's number, so the PadParam values must run from 0 to numPadParams -
// 1 without gaps.
LanePadValues DezeKitsAudioProcessor::effectiveLanePadValues (int lane) const noexcept
{
    LanePadValues values{};
    for (int p = 0; p < numPadParams; ++p)
        values[(size_t) p] = effectiveLaneValue (lane, (PadParam) p);
    return values;
}

// Starts a voice with the lane's values as they are at this moment. It changes the voices a block
// renders, so the caller must hold engineLock, as triggerLaneFromUi does. A null step means a hit
// that belongs to no pattern step.
void DezeKitsAudioProcessor::triggerLaneVoice (int lane, float velocity, int semitoneOffset, int startOffset,
                                               double sampleRate, const DrumStep* step) noexcept
{
    if (lane < 0 || lane >= numLanes)
        return;
    triggerDrumVoice (lanes[(size_t) lane], effectiveLanePadValues (lane), velocity, semitoneOffset, startOffset,
                      sampleRate, step);
}

// Goes past the hit queue of the slice: the voice is started directly with offset 0, at the lane's
// own pitch, and the next block that gets the lock renders it.
void DezeKitsAudioProcessor::triggerLaneFromUi (int lane, float velocity)
{
    if (lane < 0 || lane >= numLanes)
        return;
    // Waits for a running block to finish. A block that arrives while this is held cannot take the
    // lock and stays silent, so the work under it has to be short.
    const EngineLock::ScopedHold hold (engineLock);
    // A silenced lane drops the trigger: a voice started now would wait, unrendered, and
    // sound whenever the lane is heard again.
    if (audibleLanes()[(size_t) lane])
        triggerLaneVoice (lane, velocity, 0, 0, hostSampleRate.load(), nullptr);
}

// The two flags change before the wait for the lock, so a block that takes the lock first already
// reads the sequencer as stopped. The clock fields change only under the lock, because
// runSequencer writes its copies back at the end of a slice and would overwrite them.
void DezeKitsAudioProcessor::stopAllSounds()
{
    seqPlaying = false;
    currentStep = -1;

    const EngineLock::ScopedHold hold (engineLock);
    // The audition's playing flag is a plain field of the locked state, so it changes here.
    browserAudition.playing = false;
    runElapsedBeats = 0.0;
    clockRunning = false;
    // The same mark runSequencer stores on a stop or restart: no earlier block end to continue
    // from.
    lastBlockEndBeat = -1.0;
    silenceVoicesAndUnitsLocked();
}

// Starting while already running changes nothing, so a repeated play does not rewind the pattern.
// Stopping leaves sounding voices to ring out, unlike stopAllSounds; the clock is reset by the
// next slice of runSequencer that finds neither the flag nor a playing host to follow.
bool DezeKitsAudioProcessor::setSequencerPlaying (bool play)
{
    if (play && !seqPlaying.load())
    {
        // The clock fields are the audio thread's: written here they could be overwritten by
        // a block that is running now. The request is published before the running flag, so
        // a block that sees the sequencer running also sees the request.
        sequencerRestartPending.store (true);
        // Shows the first step at once; the next rendered slice replaces it with the step it works
        // out from the clock.
        currentStep = 0;
    }
    if (!play)
        currentStep = -1;
    seqPlaying = play;
    return seqPlaying.load();
}

// Ends what was sounding before the restore but leaves the sequencer clock and the browser
// audition as they are.
void DezeKitsAudioProcessor::resetAudioStateAfterRestore()
{
    const EngineLock::ScopedHold hold (engineLock);
    silenceVoicesAndUnitsLocked();
}

// The caller holds engineLock: voices, units and send lists are all in use by a block while it
// renders.
void DezeKitsAudioProcessor::silenceVoicesAndUnitsLocked()
{
    for (auto& lane : lanes)
        for (auto& voice : lane.voices)
        {
            resetDrumVoice (voice);
            voice.active = false;
        }
    // -1 is also what inspectedLanePlayhead returns when nothing sounds. It is stored here because
    // the old position would otherwise stay until the next block that gets the lock.
    inspectedPlayhead.store (-1.0f, std::memory_order_relaxed);
    // The units keep signal from earlier samples, so with the voices ended alone the reverb and
    // delay could still ring on.
    reverb.reset();
    tempoDelay.reset();
    punchShaper.reset();
    busEq.reset();
    lofiCrusher.reset();
    glueCompressor.reset();
    for (auto* bus : {&reverbSendBus, &delaySendBus})
        for (auto& channel : *bus)
            std::fill (channel.begin(), channel.end(), 0.0f);
}

// Passes a new rate to the five units that keep one. The reverb is not among them, and the
// saturation is a plain function without a unit.
void DezeKitsAudioProcessor::prepareMasterUnits (double rate)
{
    tempoDelay.prepare (rate);
    punchShaper.prepare (rate);
    busEq.prepare (rate);
    lofiCrusher.prepare (rate);
    glueCompressor.prepare (rate);
}

// Works in a fixed order: clear the output, read the host's transport, try the lock, then render
// slice by slice. Each early return after the clear leaves a silent block.
void DezeKitsAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A host's offline render waits here for the sounds a restore is still bringing back
    // (bounded); a real-time block never waits.
    if (isNonRealtime())
        loadGate.waitForLoads();

    // Decaying reverb and filter tails reach denormal numbers, which many processors handle far
    // more slowly; they are flushed to zero until this goes out of scope.
    const juce::ScopedNoDenormals noDenormals;
    // An empty block ends here. handleMidiTriggers clamps positions to blockLength - 1 and so
    // needs at least one sample.
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;
    // Lanes and audition add to the output, so it has to start at zero. Clearing before the lock
    // is tried also makes a skipped block silent instead of passing on what the host left in the
    // buffer.
    if (!buffer.hasBeenCleared())
        buffer.clear();

    BlockTransport transport;
    // The stored tempo stands unless the host supplies one. The play head may be null, and its
    // position, tempo and beat position are each optional.
    transport.rate = blockSampleRate();
    transport.bpm = bpm.load();
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            // The limits are exclusive: 20 and 320 are refused and the last tempo stays. An
            // accepted tempo is also written to bpm, so the module's own clock goes on at it once
            // the host reports none.
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && *hostBpm > 20.0 && *hostBpm < 320.0)
            {
                transport.bpm = *hostBpm;
                bpm = *hostBpm;
            }
            transport.playing = position->getIsPlaying();
            if (const auto ppq = position->getPpqPosition())
            {
                transport.hasPpq = true;
                transport.ppq = *ppq;
            }
        }
    // applyMasterParams reads this to ignore a "bpm" edit while the host plays. It is stored
    // before the lock is tried, so skipped blocks keep it current too.
    hostIsPlaying = transport.playing;

    // The audio thread must not wait for another thread, so a held lock costs the whole block: it
    // stays silent, is counted, and its MIDI notes are not played later.
    const EngineLock::ScopedTry hold (engineLock);
    if (!hold.isHeld())
    {
        blocksSkippedForLock.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // A block longer than the send lists is rendered in slices of their length, so the audio
    // thread never grows them, and in slices short enough for the lanes' hit lists; an
    // unprepared processor (no send lists) stays silent.
    const int sliceSize = (int) std::min ({reverbSendBus[0].size(), reverbSendBus[1].size(), delaySendBus[0].size(),
                                           delaySendBus[1].size(), (size_t) LaneHitQueue::maxSliceSamples});
    if (sliceSize <= 0)
        return;

    const double beatsPerSecond = transport.bpm / 60.0;
    for (int sliceStart = 0; sliceStart < numSamples; sliceStart += sliceSize)
    {
        const int length = std::min (sliceSize, numSamples - sliceStart);
        BlockTransport slice = transport;
        // Only the beat position differs between slices. At 120 bpm and 48000 Hz, a slice starting
        // at sample 480 lies 0.01 s or 0.02 beats into the block, so a ppq of 4.0 becomes 4.02.
        slice.ppq = transport.ppq + (double) sliceStart / transport.rate * beatsPerSecond;
        renderSlice (buffer, midi, sliceStart, length, numSamples, slice);
    }
    inspectedPlayhead.store (inspectedLanePlayhead(), std::memory_order_relaxed);
}

// Position of the inspected lane's voice as 0 to 1 of the whole sample, or -1 when there is
// nothing to show. It reads the voices, so it runs while the block still holds the lock.
float DezeKitsAudioProcessor::inspectedLanePlayhead() const noexcept
{
    const int inspected = fxPadIndex.load();
    if (inspected < 0 || inspected >= numLanes)
        return -1.0f;
    const auto& lane = lanes[(size_t) inspected];
    const int frames = lane.sample->getNumSamples();
    if (!lane.isLoaded || frames <= 2)
        return -1.0f;
    // A voice whose start delay is still counting is active but not yet heard, so it does not move
    // the playhead.
    auto sounding = [] (const DrumVoice& v) { return v.active && v.startDelay <= 0; };
    const DrumVoice* chosen = nullptr;
    // The slot before nextVoice in the ring of four: nextVoice 1 gives 0, and nextVoice 0 gives 3.
    // Adding 3 instead of subtracting 1 keeps the index from going negative. If that voice is not
    // sounding, the first sounding one in slot order is used.
    const auto& newest = lane.voices[(size_t) ((lane.nextVoice.load() + 3) & 3)];
    if (sounding (newest))
        chosen = &newest;
    else
        for (const auto& voice : lane.voices)
            if (sounding (voice))
            {
                chosen = &voice;
                break;
            }
    if (chosen == nullptr)
        return -1.0f;
    // With 1001 frames a position of 250 gives 0.25, or 0.75 for a reversed voice, whose position
    // counts up while it reads from the end. More than two frames were required above, so the
    // divisor is not 0.
    const double p = juce::jlimit (0.0, 1.0, chosen->position / (double) (frames - 1));
    return (float) (chosen->reverse ? 1.0 - p : p);
}

// The order matters: hits are queued before the lanes render them, the send lists are zeroed
// before the lanes fill them, and the master chain comes last because it reads those lists. The
// audition is added before the chain and so passes through it.
void DezeKitsAudioProcessor::renderSlice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                          int sliceStart, int length, int blockLength,
                                          const BlockTransport& transport) noexcept
{
    const double rate = transport.rate;
    const double beatsPerSecond = transport.bpm / 60.0;
    const double blockBeats = (double) length / rate * beatsPerSecond;

    // Heard lanes are decided once for the slice: triggers reach only these, and these render.
    const auto audible = audibleLanes();
    handleMidiTriggers (midi, sliceStart, length, blockLength, audible);
    runSequencer (transport, length, blockBeats, beatsPerSecond, audible);

    // Only this slice's samples are zeroed, as the chain reads no further. Without this, a slice
    // in which no lane sends anything would repeat the sends of the one before.
    for (auto* bus : {&reverbSendBus, &delaySendBus})
        for (auto& channel : *bus)
            std::fill (channel.begin(), channel.begin() + length, 0.0f);

    // Both pointers stay null when the buffer has no channels. With a mono output the right
    // pointer equals the left; the audition and the chain compare the two so that they do not
    // write the one channel twice.
    float* mainLeft = nullptr;
    float* mainRight = nullptr;
    if (buffer.getNumChannels() > 0)
    {
        mainLeft = buffer.getWritePointer (0, sliceStart);
        mainRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, sliceStart) : mainLeft;
    }
    renderLanes (buffer, sliceStart, length, rate, mainLeft, mainRight, audible);
    renderAudition (length, rate, mainLeft, mainRight);
    if (mainLeft != nullptr)
        runMasterChain (length, transport.bpm, mainLeft, mainRight);
}

// Holds a hit for renderLanes later in the same slice. The offset counts from the start of the
// slice, step is -1 for a hit from MIDI, and the lane must already be known to be in range.
void DezeKitsAudioProcessor::queueLaneHit (int lane, float velocity, int semitoneOffset, int offset, int step) noexcept
{
    LaneHit hit;
    hit.offset = offset;
    hit.velocity = velocity;
    hit.semitoneOffset = semitoneOffset;
    hit.step = step;
    laneHits[(size_t) lane].add (hit);
}

// Scans the whole block's notes for each slice and takes those that fall inside it. A note goes
// down one of three paths, tried in this order: MIDI learn, the chromatic lane, then the lanes'
// trigger notes.
void DezeKitsAudioProcessor::handleMidiTriggers (const juce::MidiBuffer& midi, int sliceStart, int length,
                                                 int blockLength, const AudibleLanes& audible) noexcept
{
    // A note for a lane that is not heard is dropped, never held for later.
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (!message.isNoteOn() || message.getVelocity() == 0)
            continue;
        // A position outside the block is pulled to its edge, so it still falls into one slice: in
        // a block of 512 samples, 600 becomes 511.
        const int position = std::clamp (metadata.samplePosition, 0, blockLength - 1);
        if (position < sliceStart || position >= sliceStart + length)
            continue;

        const int offset = position - sliceStart;
        // Velocity 64 gives about 0.504. Velocity 1 would give 0.008 and is raised to 0.05.
        const float velocity = std::clamp ((float) message.getVelocity() / 127.0f, 0.05f, 1.0f);
        const int note = message.getNoteNumber();

        // The first note after learning is armed becomes the lane's trigger and ends the learning.
        // It is learned even if the lane is muted, and it does not also trigger other lanes that
        // use this note.
        const int learning = midiLearnLane.load();
        if (learning >= 0 && learning < numLanes)
        {
            lanes[(size_t) learning].triggerMidiNote = note;
            learnedLane = learning;
            learnedNote = note;
            midiLearnLane = -1;
            if (audible[(size_t) learning])
                queueLaneHit (learning, velocity, 0, offset, -1);
            continue;
        }

        // While a loaded lane is chromatic it takes every note, even when it is muted. The
        // distance to its root sets the pitch: root 60 and note 67 give +7 semitones. If the lane
        // is not loaded, notes go on to the trigger match.
        const int chromatic = chromaticLane.load();
        if (chromatic >= 0 && chromatic < numLanes && lanes[(size_t) chromatic].isLoaded.load())
        {
            if (audible[(size_t) chromatic])
                queueLaneHit (chromatic, velocity, note - lanes[(size_t) chromatic].rootMidiNote.load(), offset, -1);
            continue;
        }

        // Lanes may share a trigger note; every heard lane with that note is hit.
        for (int lane = 0; lane < numLanes; ++lane)
            if (audible[(size_t) lane] && lanes[(size_t) lane].triggerMidiNote.load() == note)
                queueLaneHit (lane, velocity, 0, offset, -1);
    }
}

// Solo on an unloaded lane is ignored, so it cannot silence the kit. Mute wins over solo: a loaded
// lane with both is silent itself and still silences the lanes without solo.
DezeKitsAudioProcessor::AudibleLanes DezeKitsAudioProcessor::audibleLanes() const noexcept
{
    bool anySolo = false;
    for (const auto& lane : lanes)
        anySolo = anySolo || (lane.isLoaded.load() && lane.solo.load());

    AudibleLanes audible{};
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = lanes[(size_t) i];
        audible[(size_t) i] = lane.isLoaded.load() && !lane.mute.load() && (!anySolo || lane.solo.load());
    }
    return audible;
}

// Copies the shared clock fields into a local SequencerClock, advances it by the slice's beats,
// queues the hits of that window and writes the clock back for the next slice.
void DezeKitsAudioProcessor::runSequencer (const BlockTransport& transport, int length, double blockBeats,
                                           double beatsPerSecond, const AudibleLanes& audible) noexcept
{
    // The running flag is read before the restart request: a start is published request
    // first, so a block that sees it running cannot miss its request.
    const bool playing = seqPlaying.load();
    // The exchange takes the request exactly once, so the clock returns to beat 0 in a single
    // slice even if more slices follow in the block.
    if (sequencerRestartPending.exchange (false))
    {
        clockBeat = 0.0;
        lastBlockEndBeat = -1.0;
        runAnchorBeat = 0.0;
        runElapsedBeats = 0.0;
        clockRunning = false;
    }

    SequencerClock clock;
    clock.clockBeat = clockBeat.load();
    clock.lastBlockEndBeat = lastBlockEndBeat.load();
    clock.runAnchorBeat = runAnchorBeat.load();
    clock.runElapsedBeats = runElapsedBeats.load();
    clock.clockRunning = clockRunning.load();

    // The host's beat position is followed only when sync is on, the host plays and it reports a
    // ppq. It then drives the pattern even if the module's own play flag is off; otherwise that
    // flag alone decides.
    const bool hostMode = syncToHost.load() && transport.playing && transport.hasPpq;
    if (!hostMode && !playing)
    {
        stopSequencerClock (clock);
        clockRunning = false;
        lastBlockEndBeat = -1.0;
        runElapsedBeats = 0.0;
        currentStep = -1;
        return;
    }

    // The span of beats this slice covers: 480 samples at 48000 Hz and 120 bpm are 0.02 beats.
    const auto window = advanceSequencerClock (clock, hostMode, transport.ppq, blockBeats);
    const int bars = std::clamp ((int) patternBars.load(), 1, 4);
    const int totalSteps = stepsPerBar * bars;
    const float swing = std::clamp (effectiveMasterValue (paramSwing, globalSwing.load()), 0.0f, 0.75f);

    currentStep = visibleSequencerStep (clock, hostMode ? transport.ppq : window.start, blockBeats, beatsPerSecond,
                                        visualLatencyMs.load(), totalSteps, swing);

    // At 48000 Hz and 120 bpm this is 24000 samples. The lower limit of 0.1 beats per second, or 6
    // bpm, keeps the division away from zero.
    const double samplesPerBeat = transport.rate / std::max (beatsPerSecond, 0.1);
    forEachStepHit (lanes, audible, window, bars, swing, samplesPerBeat, length, stepRandom,
                    [this] (const StepHit& hit)
                    {
                        const auto& step = lanes[(size_t) hit.lane].steps[(size_t) hit.step];
                        queueLaneHit (hit.lane, hit.velocity, (int) step.pitchOffset.load(), hit.offset, hit.step);
                    });

    // The end of this window is kept with the clock for the next slice's advanceSequencerClock.
    // The stop and restart paths put -1 here instead.
    clock.lastBlockEndBeat = window.end;
    clockBeat = clock.clockBeat;
    lastBlockEndBeat = clock.lastBlockEndBeat;
    runAnchorBeat = clock.runAnchorBeat;
    runElapsedBeats = clock.runElapsedBeats;
    clockRunning = clock.clockRunning;
}

void DezeKitsAudioProcessor::renderLanes (juce::AudioBuffer<float>& buffer, int sliceStart, int length, double rate,
                                          float* mainLeft, float* mainRight, const AudibleLanes& audible) noexcept
{
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = lanes[(size_t) i];
        if (!audible[(size_t) i])
        {
            // A lane that falls silent ends its voices: muting is not pausing, so nothing of
            // it sounds again before its next trigger.
            stopLaneVoices (lane);
            // Hits queued for a silent lane would otherwise stay in the list and sound once it is
            // heard again.
            laneHits[(size_t) i].clear();
            continue;
        }

        // The main pointers already start at the slice, and the send lists are filled from index 0
        // in every slice, so neither takes an offset. The bus pointers below need sliceStart.
        LaneRenderTargets targets;
        targets.mainLeft = mainLeft;
        targets.mainRight = mainRight;
        targets.reverbLeft = reverbSendBus[0].data();
        targets.reverbRight = reverbSendBus[1].data();
        targets.delayLeft = delaySendBus[0].data();
        targets.delayRight = delaySendBus[1].data();

        // The bus pointers are set only for a bus that exists, is enabled and is stereo; a host
        // may have switched it off. Bus 0 is "Master" and needs no pointers of its own.
        const int busNumber = lane.outputBus.load();
        if (busNumber >= 1 && busNumber <= numLanes && busNumber < getBusCount (false))
        {
            const auto* bus = getBus (false, busNumber);
            if (bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() >= 2)
            {
                // The channels of all buses lie one after another in the single buffer. With every
                // bus stereo and enabled, bus 3 starts at channel 6.
                const int first = getChannelIndexInProcessBlockBuffer (false, busNumber, 0);
                if (first >= 0 && first + 1 < buffer.getNumChannels())
                {
                    targets.busLeft = buffer.getWritePointer (first, sliceStart);
                    targets.busRight = buffer.getWritePointer (first + 1, sliceStart);
                }
            }
        }
        renderLaneWithHits (lane, effectiveLanePadValues (i), rate, length, laneHits[(size_t) i], targets);
    }
}

// Adds the browser's preview to the main output by linear interpolation. Its fields are plain and
// rely on engineLock being held. Without a main output the position does not advance.
void DezeKitsAudioProcessor::renderAudition (int length, double rate, float* mainLeft, float* mainRight) noexcept
{
    auto& voice = browserAudition;
    if (!voice.active || !voice.playing || mainLeft == nullptr)
        return;
    const int frames = voice.buffer.getNumSamples();
    if (frames < 2 || voice.buffer.getNumChannels() < 1)
    {
        voice.playing = false;
        voice.position = 0.0;
        return;
    }

    const float* left = voice.buffer.getReadPointer (0);
    const float* right = voice.buffer.getReadPointer (voice.buffer.getNumChannels() > 1 ? 1 : 0);
    // The preview plays at its own rate, however low.
    const double step = voice.sampleRate > 0.0 ? voice.sampleRate / rate : 1.0;
    double position = voice.position;
    for (int j = 0; j < length; ++j)
    {
        // Interpolation reads frame i + 1, so the last frame ends the preview: with 1000 frames it
        // stops at 999. The position returns to 0 so that the next start begins at the front.
        if (position >= (double) (frames - 1))
        {
            voice.playing = false;
            position = 0.0;
            break;
        }
        // At position 2.25, i is 2 and f is 0.25; frames of 0.4 and 0.8 then give 0.5.
        const int i = std::clamp ((int) position, 0, frames - 2);
        const auto f = (float) (position - (double) i);
        const float l = left[i] + (left[i + 1] - left[i]) * f;
        const float r = right[i] + (right[i + 1] - right[i]) * f;
        mainLeft[j] += l * voice.volume;
        if (mainRight != mainLeft)
            mainRight[j] += r * voice.volume;
        position += step;
    }
    voice.position = position;
}

// Gathers the settings once for each slice, so all its samples use the same values. Those with a
// host parameter go through effectiveMasterValue; the modes, the delay division and the two
// switches have none and are read directly.
MasterValues DezeKitsAudioProcessor::currentMasterValues() const noexcept
{
    MasterValues m;
    m.reverbMode = reverbMode.load();
    m.reverbRoomSize = effectiveMasterValue (paramReverbSize, reverbRoomSize.load());
    m.reverbDamping = effectiveMasterValue (paramReverbDamp, reverbDamping.load());
    m.reverbReturn = effectiveMasterValue (paramReverbReturn, reverbReturn.load());
    m.delayDivision = delayDivision.load();
    m.delayFeedback = effectiveMasterValue (paramDelayFeedback, delayFeedback.load());
    m.delayReturn = effectiveMasterValue (paramDelayReturn, delayReturn.load());
    m.punchAttack = effectiveMasterValue (paramPunchAttack, punchAttack.load());
    m.punchSustain = effectiveMasterValue (paramPunchSustain, punchSustain.load());
    m.punchMix = effectiveMasterValue (paramPunchMix, punchMix.load());
    m.eqLowDb = effectiveMasterValue (paramBusEqLow, eqLowDb.load());
    m.eqMidDb = effectiveMasterValue (paramBusEqMid, eqMidDb.load());
    m.eqHighDb = effectiveMasterValue (paramBusEqHigh, eqHighDb.load());
    m.eqMonoSub = eqMonoSub.load();
    m.lofiEnabled = lofiEnabled.load();
    m.lofiBits = effectiveMasterValue (paramLofiBits, lofiBits.load());
    m.lofiRate = effectiveMasterValue (paramLofiRate, lofiRate.load());
    m.lofiTone = effectiveMasterValue (paramLofiTone, lofiTone.load());
    m.lofiMix = effectiveMasterValue (paramLofiMix, lofiMix.load());
    m.satMode = masterSatMode.load();
    m.satDrive = effectiveMasterValue (paramSatDrive, masterSatDrive.load());
    m.satMix = effectiveMasterValue (paramSatMix, masterSatMix.load());
    m.compAmount = effectiveMasterValue (paramCompGlue, masterCompAmount.load());
    m.compMix = effectiveMasterValue (paramCompMix, masterCompMix.load());
    m.volume = effectiveMasterValue (paramMasterOutput, masterVolume.load());
    return m;
}

void DezeKitsAudioProcessor::runMasterChain (int length, double blockBpm, float* mainLeft, float* mainRight) noexcept
{
    const MasterValues m = currentMasterValues();

    // An empty buffer means the delay was never prepared. With its return at or below 0.0005 the
    // delay is not run at all, and the sends of that time do not enter it.
    const bool delayRuns = !tempoDelay.leftBuffer.empty() && m.delayReturn > 0.0005f;
    const bool compRuns = m.compAmount > 0.001f && m.compMix > 0.001f;

    for (int j = 0; j < length; ++j)
    {
        float reverbLeft = 0.0f, reverbRight = 0.0f;
        // Stays ahead of the idle test: a raised return reaches the reverb only through this call,
        // so an idle reverb could not wake if it were skipped as well.
        reverb.updateParameters (m.reverbMode, 1.45f * m.reverbReturn, m.reverbRoomSize, m.reverbDamping, 0.0f);
        // All three must hold. A return turned down may still be fading, and a tail or a mode
        // crossfade may still be running, and stopping then would cut it off.
        const bool reverbIdle = reverb.getSmoothedAmount() < 1.0e-5f && reverb.getTailLevel() < 1.0e-6f &&
                                reverb.getCrossfadeRemaining() == 0;
        if (!reverbIdle)
        {
            reverb.renderWet (reverbSendBus[0][(size_t) j], reverbSendBus[1][(size_t) j], reverbLeft, reverbRight);
            const float amount = reverb.getSmoothedAmount();
            reverbLeft = cleanReturn (reverbLeft * amount);
            reverbRight = cleanReturn (reverbRight * amount);
        }

        StereoSample delayed;
        if (delayRuns)
            delayed = tempoDelay.process (delaySendBus[0][(size_t) j], delaySendBus[1][(size_t) j], m.delayDivision,
                                          m.delayFeedback, m.delayReturn, blockBpm);

        float left = mainLeft[j] + reverbLeft + delayed.left;
        float right = mainRight[j] + reverbRight + delayed.right;

        // From here on dry signal and returns are treated as one mix. The units change left and
        // right in place, so each works on the result of the one before it, and reordering them
        // changes the sound.
        punchShaper.process (left, right, m.punchAttack, m.punchSustain, m.punchMix);
        busEq.process (left, right, m.eqLowDb, m.eqMidDb, m.eqHighDb, m.eqMonoSub);
        lofiCrusher.process (left, right, m.lofiEnabled, m.lofiBits, m.lofiRate, m.lofiTone, m.lofiMix);
        saturateStereo (left, right, m.satMode, m.satDrive, m.satMix);
        if (compRuns)
            glueCompressor.process (left, right, m.compAmount, m.compMix);

        left *= m.volume;
        right *= m.volume;
        // Applied after the volume, to each channel by itself. tanh keeps the result between -1
        // and 1: 2.0 becomes about 0.964.
        if (std::abs (left) > 0.92f)
            left = std::tanh (left);
        if (std::abs (right) > 0.92f)
            right = std::tanh (right);

        // With a mono output only the left result is kept; writing the right one would replace it
        // in the same channel.
        mainLeft[j] = left;
        if (mainRight != mainLeft)
            mainRight[j] = right;
    }
}
