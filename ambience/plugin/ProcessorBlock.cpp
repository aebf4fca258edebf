/*
 * Renders one audio block from the host's transport, the incoming MIDI and the layers' settings.
 * Tempo and held notes are updated first, without the engine lock; realigning, rendering and the
 * preview run only if the lock is free at once. renderLayers takes a snapshot into blockLayers,
 * passes samples between its passes through chunkFrames, and sums the layers into the master
 * chain. The preview is mixed last, because the master output overwrites the main channels instead
 * of adding to them.
 */
#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "ambience/engine/LayerVoice.h"
#include "ambience/engine/MorphOrbit.h"
#include "ambience/plugin/LayerParameterSlots.h"

#include <algorithm>
#include <cmath>

using namespace deze::ambience;

namespace
{
constexpr int numLayers = DezeZevirAudioProcessor::numLayers;

// Global counterpart of layerParameter: a missing pointer yields the fallback, so a block can
// render without that parameter.
float readParameter (std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

/** Tempo-synced phase of a unit at host position `position`: its fraction over `beats`. */
bool alignedPhase (double position, double beats, double& phase) noexcept
{
    // Position 9 over 4 beats is 2.25 cycles, so the phase becomes 0.25. A beat length of zero
    // makes the quotient non-finite; the function then returns false and leaves phase untouched.
    const double cycles = position / beats;
    if (!std::isfinite (cycles))
        return false;
    // Rounding down instead of towards zero keeps positions before the song start in range: -1
    // over 4 beats is -0.25 cycles and gives 0.75.
    phase = cycles - std::floor (cycles);
    // A tiny negative quotient minus its floor of -1 can round to exactly 1.0, which would break
    // the range of 0 up to but not including 1.
    if (phase >= 1.0)
        phase = 0.0;
    return true;
}

/** The master values, read once per block. */
struct MasterValues
{
    float morphX = 0.5f, morphY = 0.5f, motionSpeed = 1.0f, filterTilt = 0.0f;
    float shimmerMix = 0.0f, tapeAge = 0.0f, stereoWidth = 1.0f, masterVolume = 0.8f;
};
} // namespace

void DezeZevirAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A host's offline render waits here for the sounds a restore is still bringing back
    // (bounded); a real-time block never waits.
    if (isNonRealtime())
        loadGate.waitForLoads();

    // Decaying tails and feedback paths sink towards values so small that many processors handle
    // them slowly; they are flushed to zero until this function returns.
    const juce::ScopedNoDenormals noDenormals;
    // Clearing first makes each early return below a silent block, and keeps the buses of layers
    // that write nothing this block silent.
    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    // Past this check numSamples is above zero, which updateMeters needs because it divides by it.
    if (numSamples <= 0 || getBusCount (false) == 0 || getChannelCountOfBus (false, 0) <= 0 ||
        buffer.getNumChannels() <= 0)
        return;

    // Transport: the host's tempo above 20 BPM, its play state and its PPQ position.
    double tempo = bpm.load();
    double position = beatClock;
    bool playing = false;
    bool hasPosition = false;
    if (auto* head = getPlayHead())
        if (const auto info = head->getPosition())
        {
            // A host tempo of 20 BPM or less, or none at all, leaves the last stored tempo in
            // force.
            if (const auto hostBpm = info->getBpm(); hostBpm.hasValue() && *hostBpm > 20.0)
                tempo = *hostBpm;
            playing = info->getIsPlaying();
            if (const auto ppq = info->getPpqPosition(); ppq.hasValue())
            {
                position = *ppq;
                hasPosition = true;
            }
        }
    // The finite test must come before the clamp, since a NaN would pass through std::clamp
    // unchanged. A host tempo of 400 is stored as 300, and that value carries over to blocks where
    // the host reports none.
    tempo = std::clamp (std::isfinite (tempo) ? tempo : 120.0, 30.0, 300.0);
    bpm = tempo;
    hostIsPlaying = playing;

    // This runs before the lock is tried: a note-off lost in a skipped block would leave the held
    // count too high and the MIDI gate open.
    recordMidi (midi);

    // MIDI gate mode replaces the play state rather than adding to it: with no note held the gate
    // is closed even while the scene or the host plays.
    bool gateOpen = scenePlaying.load() || (syncToHost.load() && playing);
    if (midiGateMode.load())
        gateOpen = heldNoteCount.load() > 0;

    const juce::SpinLock::ScopedTryLockType lock (engineLock);
    if (!lock.isLocked())
        return; // a loader, a setter or a reset holds the layers: this block stays silent

    // A host's offline render is not due at a wall-clock time: the reverb waits for its long
    // partitions' worker rather than taking their work back (a flag per slot, no lock).
    masterChain.reverb.setWaitsForWorker (isNonRealtime());

    // Phases are realigned only where playback starts; after that they run on from block to block.
    if (playing && !wasHostPlaying && hasPosition)
        realignSyncedPhases (position);
    // Stored only in blocks that got the lock, so a start that falls in a skipped block still
    // counts as a start in the next one.
    wasHostPlaying = playing;

    renderLayers (buffer, gateOpen, tempo, playing && hasPosition, position);
    mixAudition (buffer);
}

// Keeps a plain count of held notes, not a list: after two note-ons and one note-off the count is
// 1 and a MIDI gate stays open. The last note-on sets activeMidiNote, which note-offs leave alone,
// so the pitch offset outlives the key.
void DezeZevirAudioProcessor::recordMidi (const juce::MidiBuffer& midi) noexcept
{
    int held = heldNoteCount.load();
    for (const auto event : midi)
    {
        if (event.numBytes < 1)
            continue;
        const auto* bytes = event.data;
        // The mask drops the channel, so notes on all MIDI channels share one count.
        const int status = bytes[0] & 0xF0;
        const int data1 = event.numBytes > 1 ? bytes[1] : 0;
        const int data2 = event.numBytes > 2 ? bytes[2] : 0;
        // A note-on with velocity 0 is a note-off by the MIDI standard and falls through to the
        // next branch. There the count stops at 0, so a stray note-off cannot make it negative.
        // Controllers 120 and 123, all sound off and all notes off, clear it.
        if (status == 0x90 && data2 > 0)
        {
            activeMidiNote = data1;
            ++held;
        }
        else if (status == 0x80 || status == 0x90)
            held = std::max (0, held - 1);
        else if (status == 0xB0 && (data1 == 123 || data1 == 120))
            held = 0;
    }
    heldNoteCount = held;
}

// Sets the phases of tempo-synced units to where the host position falls in their cycle. It writes
// state that the render also advances, so the caller must hold the engine lock. Units that are not
// synced keep their phase.
void DezeZevirAudioProcessor::realignSyncedPhases (double position) noexcept
{
    for (int i = 0; i < numLayers; ++i)
    {
        auto& layer = layers[(size_t) i];
        const auto& table = parameterValues.layers[(size_t) i];
        double phase = 0.0;
        if (layer.waveSyncEnabled)
        {
            // The division arrives as a float from the host parameter and is rounded, so 2.9999
            // selects 3 instead of 2.
            const float division = layerParameter (table, slotResoSyncDiv, (float) layer.waveSyncDiv.load());
            if (alignedPhase (position, syncDivisionBeats ((int) std::lround (division)), phase))
                layer.resonatorFx.lfoPhase = phase;
        }
        if (layer.fractureParams.enabled && layer.fractureParams.sync)
        {
            const float rate = layerParameter (table, slotFractureRate, layer.fractureParams.rate);
            if (alignedPhase (position, fractureSyncBeats (rate), phase))
            {
                // The previous phases of both channels move along with the phase, so the jump
                // leaves no difference between them.
                layer.fractureFx.phase = phase;
                layer.fractureFx.prevPhaseLeft = phase;
                layer.fractureFx.prevPhaseRight = phase;
            }
        }
        if (layer.vortexParams.enabled && layer.vortexParams.sync)
        {
            const float rate = layerParameter (table, slotVortexRate, layer.vortexParams.rate);
            if (alignedPhase (position, vortexSyncBeats (rate), phase))
                layer.vortexFx.lfoPhase = phase;
        }
    }
}

// With the gate open this renders every audible layer in full; with it closed it only lets
// remaining tails ring out. Both paths go through placeLayerSample and writeMaster and end in
// updateMeters. The caller holds the engine lock.
void DezeZevirAudioProcessor::renderLayers (juce::AudioBuffer<float>& buffer, bool gateOpen, double tempo,
                                            bool followHost, double hostPosition) noexcept
{
    const int numSamples = buffer.getNumSamples();

    // Outputs: the main pair and each layer's own bus when it has two channels.
    auto channelOf = [this, &buffer] (int bus, int channel) -> float*
    {
        const int index = getChannelIndexInProcessBlockBuffer (false, bus, channel);
        return index >= 0 && index < buffer.getNumChannels() ? buffer.getWritePointer (index) : nullptr;
    };
    float* mainLeft = channelOf (0, 0);
    // On a mono main bus both pointers are the same, which writeMaster tests before it writes the
    // right channel.
    float* mainRight = getChannelCountOfBus (false, 0) > 1 ? channelOf (0, 1) : mainLeft;
    if (mainRight == nullptr)
        mainRight = mainLeft;
    std::array<float*, numLayers> ownLeft{}, ownRight{};
    for (int i = 0; i < numLayers; ++i)
    {
        // Bus 0 is the main output, so layer 0 owns bus 1, layer 1 owns bus 2, and so on.
        const int bus = i + 1;
        if (bus < getBusCount (false) && getChannelCountOfBus (false, bus) >= 2)
        {
            ownLeft[(size_t) i] = channelOf (bus, 0);
            ownRight[(size_t) i] = channelOf (bus, 1);
            // Either both pointers are set or neither is, so placeLayerSample only has to test the
            // left one.
            if (ownLeft[(size_t) i] == nullptr || ownRight[(size_t) i] == nullptr)
                ownLeft[(size_t) i] = ownRight[(size_t) i] = nullptr;
        }
    }

    // Block snapshot.
    MasterValues master;
    const auto& global = parameterValues.global;
    master.morphX = readParameter (global[0], 0.5f);
    master.morphY = readParameter (global[1], 0.5f);
    master.motionSpeed = readParameter (global[2], 1.0f);
    master.filterTilt = readParameter (global[3], 0.0f);
    master.shimmerMix = readParameter (global[5], 0.0f);
    master.tapeAge = readParameter (global[6], 0.0f);
    master.stereoWidth = readParameter (global[7], 1.0f);
    master.masterVolume = readParameter (global[8], 0.8f);
    const int shape = orbitShape.load();
    const int reverb = reverbMode.load();
    const bool coupling = morphMacroCoupling.load();
    // The orbit length in beats, at four beats a bar: 2 bars give 8 beats. The floor of 1 keeps
    // the divisions by it below finite.
    const double cycleBeats = std::max (1.0, orbitBars.load() * 4.0);
    // Note 60 is the neutral pitch; note 72 gives an offset of 12.
    const float noteOffset = (float) (activeMidiNote.load() - 60);

    // One soloed layer silences all layers that are not soloed, even if the soloed one is itself
    // muted or not loaded.
    bool anySolo = false;
    for (const auto& layer : layers)
        anySolo = anySolo || layer.solo.load();

    auto& block = blockLayers;
    for (int i = 0; i < numLayers; ++i)
    {
        const auto& layer = layers[(size_t) i];
        auto& state = block[(size_t) i];
        const auto& table = parameterValues.layers[(size_t) i];
        // Decided once per block, so a mute, solo or load flag that changes meanwhile takes effect
        // from the next block.
        state.audible = layer.isLoaded.load() && !layer.mute.load() && (!anySolo || layer.solo.load());
        state.outputBusMode = layer.outputBusMode;
        state.energy = 0.0;
        readLayerFxRecords (layer, table, state.fx);
        if (layer.waveSyncEnabled)
        {
            const float division = layerParameter (table, slotResoSyncDiv, (float) layer.waveSyncDiv.load());
            // Beats per second over beats per cycle: 120 BPM is 2 beats a second, so a 4-beat
            // division gives 0.5 Hz.
            state.waveRateHz =
                (float) std::clamp (tempo / 60.0 / syncDivisionBeats ((int) std::lround (division)), 0.008, 24.0);
        }
        else
            state.waveRateHz = layerParameter (table, slotResoRate, layer.waveRateHz);
    }

    const double beatsPerSample = tempo / 60.0 / sampleRate;
    float morphPointX = 0.5f, morphPointY = 0.5f;
    // placeLayerSample reads this array by reference, so it must hold the current sample's weights
    // before each call.
    float weights[numLayers] = {};

    // One layer's sample after its chain: gain, pan, soft limit, meter energy, own bus, mix.
    auto placeLayerSample = [&] (int i, float left, float right, int k, float& mixLeft, float& mixRight)
    {
        auto& state = block[(size_t) i];
        const auto& table = parameterValues.layers[(size_t) i];
        const auto& layer = layers[(size_t) i];
        const float gain = layerParameter (table, slotGain, 0.85f) * layer.loudnessGain.load() * weights[i];
        state.pan.set (layerParameter (table, slotPan, layer.pan));
        state.pan.apply (gain, left, right);
        left = layerSoftLimit (left);
        right = layerSoftLimit (right);
        // The mean of both channels' squares, taken after the soft limit: a steady 0.5 on both
        // sides adds 0.25 per sample, which updateMeters turns into an RMS of 0.5.
        state.energy += ((double) left * left + (double) right * right) * 0.5;
        // The layer's own bus gets the sample in every output mode; only mode 0 also adds it to
        // the main mix.
        if (ownLeft[(size_t) i] != nullptr)
        {
            ownLeft[(size_t) i][k] = left;
            ownRight[(size_t) i][k] = right;
        }
        if (state.outputBusMode == 0)
        {
            mixLeft += left;
            mixRight += right;
        }
    };

    // Runs the master chain on one sample pair in place and stores the result. The chain keeps
    // state such as the reverb tail, so this must be called once per sample, in order.
    auto writeMaster = [&] (int k, float left, float right)
    {
        masterChain.process (left, right, master.tapeAge, master.shimmerMix, master.stereoWidth, master.masterVolume,
                             reverb);
        mainLeft[k] = left;
        if (mainRight != mainLeft)
            mainRight[k] = right;
    };

    if (gateOpen)
    {
        // The block runs in chunks, each in three passes: the transport and morph point of
        // every sample, then every layer's voice for the whole chunk, layer after layer and
        // within a layer its engine and then each unit of its chain in turn (their code, grains,
        // filters and lines stay in the cache instead of taking turns every sample), then the
        // mix and the master chain sample by sample. Each unit still sees its own samples in
        // order, so the output is the same as a sample-by-sample pass over the layers.
        auto& frames = chunkFrames;
        for (int chunkStart = 0; chunkStart < numSamples; chunkStart += renderChunk)
        {
            const int count = std::min (renderChunk, numSamples - chunkStart);
            for (int j = 0; j < count; ++j)
            {
                double beat = 0.0, phase = 0.0;
                if (followHost)
                {
                    // The beat is computed from the block's start position, not summed up, so no
                    // rounding error builds up. At beat 6 of an 8-beat cycle and speed 1 the phase
                    // is 0.75. beatClock and orbitPhase stand still meanwhile and resume from
                    // there once the host is no longer followed.
                    beat = hostPosition + (chunkStart + j) * beatsPerSample;
                    phase = beat / cycleBeats * master.motionSpeed;
                }
                else
                {
                    beat = beatClock;
                    beatClock += beatsPerSample;
                    orbitPhase += beatsPerSample / cycleBeats * master.motionSpeed;
                    // One subtraction is enough as long as a single sample's step stays below a
                    // whole cycle.
                    if (orbitPhase >= 1.0)
                        orbitPhase -= 1.0;
                    phase = orbitPhase;
                }
                orbitPosition (shape, phase, master.morphX, master.morphY, customOrbitPath, morphPointX, morphPointY);
                morphWeights (morphPointX, morphPointY, frames.weights[(size_t) j].data());
                float tilt = master.filterTilt;
                // Coupling shifts the tilt by at most 0.125 for morph points between 0 and 1: X at
                // 1 adds 0.125, X at 0 takes it away.
                if (coupling)
                    tilt = std::clamp (tilt + (morphPointX - 0.5f) * 0.25f, -1.0f, 1.0f);
                frames.beat[(size_t) j] = beat;
                frames.tilt[(size_t) j] = tilt;
            }

            for (int i = 0; i < numLayers; ++i)
            {
                auto& state = block[(size_t) i];
                // A skipped layer leaves old samples in its chunk buffers, so the mix pass below
                // has to test the same flag.
                if (!state.audible)
                    continue;
                auto& layer = layers[(size_t) i];
                const auto units = voiceUnitsOf (layer);
                // The dereference relies on audible implying isLoaded, and on the engine lock
                // being held for the whole render.
                const auto& sound = *layer.sampleBuffer;
                const double sourceRate = layer.sourceSampleRate;
                auto& voiceLeft = frames.left[(size_t) i];
                auto& voiceRight = frames.right[(size_t) i];
                const auto& table = parameterValues.layers[(size_t) i];
                if (layer.engineMode == 1)
                {
                    // The granular engine reads its values once per chunk and renders it
                    // grain by grain; its values do not depend on the sample's tilt.
                    readLayerVoiceValues (layer, table, noteOffset, frames.tilt[0], state.waveRateHz, state.values);
                    renderLayerEngineBlock (units, sound, sourceRate, sampleRate, state.values, frames.beat.data(),
                                            tempo, voiceLeft.data(), voiceRight.data(), count);
                }
                else
                {
                    // The other engines get fresh values for each sample, because the tilt can
                    // change from one sample to the next.
                    for (int j = 0; j < count; ++j)
                    {
                        readLayerVoiceValues (layer, table, noteOffset, frames.tilt[(size_t) j], state.waveRateHz,
                                              state.values);
                        renderLayerEngine (units, sound, sourceRate, sampleRate, state.values, frames.beat[(size_t) j],
                                           tempo, voiceLeft[(size_t) j], voiceRight[(size_t) j]);
                    }
                }
                // Then each slot of the chain over the chunk, unit after unit: one unit's code
                // and state at a time.
                for (const auto id : state.fx.order)
                {
                    // The resonator follows each sample's tilt; its other values are read once
                    // per chunk.
                    const bool readsValues = id == fxResonator;
                    // The per-sample engine loop leaves the values of the chunk's last sample
                    // behind, so they are read again with the first sample's tilt.
                    if (readsValues)
                        readLayerVoiceValues (layer, table, noteOffset, frames.tilt[0], state.waveRateHz, state.values);
                    // Units work in place on the voice buffers, so each takes the previous one's
                    // output and the chain order shapes the sound.
                    runLayerFxSlotBlock (units, id, sampleRate, state.values, state.fx, tempo, voiceLeft.data(),
                                         voiceRight.data(), count, readsValues ? frames.tilt.data() : nullptr);
                }
            }

            for (int j = 0; j < count; ++j)
            {
                std::copy_n (frames.weights[(size_t) j].begin(), numLayers, weights);
                float mixLeft = 0.0f, mixRight = 0.0f;
                for (int i = 0; i < numLayers; ++i)
                    if (block[(size_t) i].audible)
                        placeLayerSample (i, frames.left[(size_t) i][(size_t) j], frames.right[(size_t) i][(size_t) j],
                                          chunkStart + j, mixLeft, mixRight);
                // Called even when no layer is audible, so that the reverb goes on ringing on
                // silent input.
                writeMaster (chunkStart + j, mixLeft, mixRight);
            }
        }
    }
    else
    {
        // With the gate closed orbitPhase no longer advances, but the point still follows changes
        // of the X and Y parameters.
        orbitPosition (shape, orbitPhase, master.morphX, master.morphY, customOrbitPath, morphPointX, morphPointY);
        bool anyTail = false;
        for (int i = 0; i < numLayers; ++i)
        {
            auto& state = block[(size_t) i];
            const auto& voidUnit = layers[(size_t) i].voidFx;
            // A tail counts while the unit is frozen or its power is above one millionth. With no
            // layer tail and no reverb left, the loop below is skipped and the cleared buffer
            // stays silent.
            state.tail = state.audible && (voidUnit.freezeMeter || voidUnit.tailPower > 0.000001f);
            anyTail = anyTail || state.tail;
        }
        const bool reverbRinging =
            masterChain.reverb.getTailLevel() > 0.00001f || masterChain.reverb.getCrossfadeRemaining() > 0;
        if (anyTail || reverbRinging)
        {
            // The morph point is fixed for the whole block here, so one set of weights serves all
            // samples.
            morphWeights (morphPointX, morphPointY, weights);
            for (int k = 0; k < numSamples; ++k)
            {
                float mixLeft = 0.0f, mixRight = 0.0f;
                for (int i = 0; i < numLayers; ++i)
                {
                    auto& state = block[(size_t) i];
                    if (!state.tail)
                        continue;
                    // Only the void unit runs, fed with silence; the engine and the other units of
                    // the chain stand still. The result still passes placeLayerSample, so gain,
                    // pan and meters apply to tails too.
                    float left = 0.0f, right = 0.0f;
                    layers[(size_t) i].voidFx.process (left, right, state.fx.voidParams, tempo);
                    placeLayerSample (i, left, right, k, mixLeft, mixRight);
                }
                writeMaster (k, mixLeft, mixRight);
            }
        }
    }

    // Publishes the morph point of the block's last sample, or the fixed point when the gate is
    // closed.
    effectiveX = morphPointX;
    effectiveY = morphPointY;
    updateMeters (numSamples);
}

void DezeZevirAudioProcessor::updateMeters (int numSamples) noexcept
{
    for (int i = 0; i < numLayers; ++i)
    {
        auto& layer = layers[(size_t) i];
        const auto& state = blockLayers[(size_t) i];
        const auto rms = (float) std::sqrt (state.energy / (double) numSamples);
        const float previous = layer.meterLevel;
        // The level rises at once and falls by a factor of 0.82 per block: from 0.5 in silence it
        // goes to 0.41, then about 0.34. Shorter blocks therefore make it fall faster.
        layer.meterLevel = rms > previous ? rms : previous * 0.82f;
        layer.meterWavePhase = (float) layer.resonatorFx.lfoPhase;
        // An unloaded layer's level still falls, but its playhead and grain values stay, and its
        // sample buffer is not touched.
        if (!layer.isLoaded)
            continue;
        const int mode = layer.engineMode;
        if (mode == 0)
        {
            layer.meterPlayhead = layer.player.playhead;
            layer.meterGrainCount = 0;
        }
        else if (mode == 1)
        {
            // Many grains sound at once, so the position parameter stands in for a single
            // playhead.
            layer.meterPlayhead =
                layerParameter (parameterValues.layers[(size_t) i], slotGrainPos, layer.grainPosition);
            const int length = layer.sampleBuffer->getNumSamples();
            int count = 0;
            // The length must be at least 2 because positions are divided by length - 1: sample
            // 24000 of 48001 shows as 0.5.
            if (length >= 2)
                for (const auto& grain : layer.granular.grains)
                {
                    if (count >= numMeterGrains)
                        break;
                    if (!grain.active)
                        continue;
                    layer.meterGrains[(size_t) count++] =
                        (float) std::clamp (grain.position / (double) (length - 1), 0.0, 1.0);
                }
            layer.meterGrainCount = count;
        }
        else
        {
            layer.meterPlayhead = layer.scatter.playhead;
            layer.meterGrainCount = 0;
        }
    }
}

// Adds the preview after the master chain, so master volume, width and reverb do not touch it, and
// it plays whether or not the gate is open.
void DezeZevirAudioProcessor::mixAudition (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!audition.active)
        return;
    const int mainLeftIndex = getChannelIndexInProcessBlockBuffer (false, 0, 0);
    if (mainLeftIndex < 0 || mainLeftIndex >= buffer.getNumChannels())
        return;
    float* left = buffer.getWritePointer (mainLeftIndex);
    float* right = left;
    if (getChannelCountOfBus (false, 0) > 1)
    {
        const int index = getChannelIndexInProcessBlockBuffer (false, 0, 1);
        if (index >= 0 && index < buffer.getNumChannels())
            right = buffer.getWritePointer (index);
    }

    const auto& sound = audition.buffer;
    const int length = sound.getNumSamples();
    const int channels = sound.getNumChannels();
    // The preview plays at its own rate, however low.
    const double step = audition.sampleRate > 0.0 ? audition.sampleRate / sampleRate : 1.0;
    // The read position advances by the ratio of the two rates: a 24000 Hz sound in a 48000 Hz
    // session moves half a sample at a time, and the interpolation fills the gaps.
    for (int k = 0; k < buffer.getNumSamples(); ++k)
    {
        // The preview ends at its last sample; an empty sound or one of a single sample ends at
        // once.
        if (channels <= 0 || audition.position >= (double) (length - 1))
        {
            audition.active = false;
            break;
        }
        const float sourceLeft = readCatmullRom (sound.getReadPointer (0), length, audition.position);
        const float sourceRight =
            channels > 1 ? readCatmullRom (sound.getReadPointer (1), length, audition.position) : sourceLeft;
        // The clamp covers the sum, not just the preview: 0.9 from the mix plus 0.3 gives 0.97. On
        // a mono bus only the sound's left channel is heard.
        left[k] = std::clamp (left[k] + sourceLeft * audition.gain, -0.97f, 0.97f);
        if (right != left)
            right[k] = std::clamp (right[k] + sourceRight * audition.gain, -0.97f, 0.97f);
        audition.position += step;
    }
}
