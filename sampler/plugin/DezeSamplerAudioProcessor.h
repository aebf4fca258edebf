#pragma once

#include "platform/workers/WorkerGroup.h"
#include "sampler/engine/Arpeggiator.h"
#include "sampler/engine/EngineSpinLock.h"
#include "sampler/engine/MasterEffects.h"
#include "sampler/engine/SamplerAudioBlock.h"
#include "sampler/engine/SamplerEngineState.h"
#include "sampler/engine/SamplerFrameRecords.h"
#include "sampler/engine/SamplerLayer.h"
#include "sampler/plugin/SamplerParameters.h"
#include "suite/dsp/SuiteReverb.h"
#include "suite/plugin/OfflineLoadGate.h"
#include "suite/plugin/ParameterBridge.h"
#include "suite/plugin/PendingSounds.h"
#include "suite/state/CatalogTransfer.h"
#include "suite/state/PluginSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

/** The audio processor of "Deze Sampler": one stereo output, MIDI in, the 67 host
    parameters, two sample layers, the voices, the master effects and reverb, the browser
    audition voice and the locks that guard them. The DSP lives in sampler/engine; this
    class stays a thin shell around it.

    Threads: the host constructs it and calls prepareToPlay on a thread of its choosing and
    processBlock on its audio thread. The audio thread touches one lock only,
    `engineSpinLock`, with one try per block (a held lock leaves the block silent). Loaders,
    panic and prepareToPlay take it by spinning, then yielding, and hold it only to swap or
    reset engine state. `layerMutex` guards the layers' texts, overviews and durations,
    `decodeMutex` serialises decoding, `stateMutex` guards the page's state text and the
    preset name and category; none of them is taken on the audio thread, and none is taken
    while `engineSpinLock` is held. Scalar settings shared with the audio thread are
    atomics. Background jobs (state restores, the editor's loads, auditions and downloads)
    run in `workers` and read `aliveToken` at their long steps; the destructor turns the
    token false and waits for them before any member goes.

    The class is laid out in sections, one per area of work; each area declares its members
    only inside its own section.
*/
class DezeSamplerAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numLayers = 2;

    // --- frame (sampler-frame) ---

    /** Builds the parameter tree and bridge, the layers ("Layer A - Body / Sustain",
        "Layer B - Transient / Texture"), the voice pools and effect records at their start
        values, and takes the loudness mode, display latency and pitch-bend range from the
        module's settings. The host's creating thread; reads the settings files once per
        module. */
    DezeSamplerAudioProcessor();

    /** Turns `aliveToken` false, then stops and waits for every job in `workers` (they look
        at the token and their stop flag at each long step), lets a decode still holding
        `decodeMutex` finish, and only then lets the members go. Message thread. */
    ~DezeSamplerAudioProcessor() override;

    const juce::String getName() const override { return "Deze Sampler"; }

    /** Prepares for the host rate (44100 Hz for one of 8000 Hz or less): under
        `engineSpinLock` the gain ramp, render context, effects, reverb and limiter are set
        for the rate and the smoothed values snapped to the live parameters. The host's
        preparing thread; waits for `engineSpinLock`; allocates (delay lines, reverb). */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    double getTailLengthSeconds() const override { return 3.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** "Default": hosts and validators expect every program to have a name. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    /** Writes the plug-in state. Any thread the host chooses. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a state written by getStateInformation. Any thread the host chooses. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** True exactly when the main output is stereo. Any thread. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The loudness mode of a settings text: exactly "-14" gives 1, exactly "-18" gives 2,
        anything else 0 (off). */
    static int loudnessModeFromSetting (const juce::String& text);

    /** Takes the loudness mode, the display latency (clamped to 0..250 ms) and the pitch-bend
        range (2 below 12 semitones, else 12) from a settings record. The constructor calls
        it with the module's settings snapshot. Any thread (atomic stores only). */
    void applyStartSettings (const deze::PluginSettings& settings);

    /** Puts every field of `arpState` to its construction values. Construction, or under
        `engineSpinLock`. */
    void resetArpeggiatorState();

    /** The live plain value of a host parameter, or `fallback` when the tree has no such
        parameter. Any thread (one atomic load). */
    float parameterValue (int valueIndex, float fallback) const noexcept
    {
        const auto* value = parameterValues[(size_t) valueIndex];
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
    float layerParameterValue (int layerIndex, deze::sampler::LayerParam p, float fallback) const noexcept
    {
        return parameterValue (deze::sampler::parameterValueIndex (layerIndex, p), fallback);
    }
    float globalParameterValue (deze::sampler::GlobalParam p, float fallback) const noexcept
    {
        return parameterValue (deze::sampler::parameterValueIndex (p), fallback);
    }

    /** The processor's background jobs. A job receives the processor's `aliveToken` (copy it)
        and its stop flag; it must return soon after either says stop, and must never wait
        for the message thread. False when the processor is going away. Any thread. */
    bool startBackgroundJob (deze::platform::WorkerGroup::Job job) { return workers.start (std::move (job)); }
    /** The same workers, for the editor's requests that reply to the page (they outlive
        every editor). */
    deze::platform::WorkerGroup& getWorkers() noexcept { return workers; }

    // --- voices and audio block (sampler-voices) ---
public:
    /** Renders one block: one try of `engineSpinLock` (a held lock gives a silent block whose
        MIDI is kept for the next one), the page's notes, sample-accurate MIDI, the
        arpeggiator, the voices and the master chain. Audio thread; never waits, allocates or
        does I/O. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** What the editor shows of the engine: tempo, transport, voice count, playheads,
        controllers and sounding notes. Message thread (the editor's timer); reads atomics
        only, so neighbouring blocks' values may mix. */
    juce::var getEngineSnapshot() const;
    /** The same values as a plain record, for the editor's push rule. Any thread; reads
        atomics only. */
    deze::sampler::SamplerEngineState takeEngineState() const;

    /** Queues a note of the page's keyboard for the next block. Message thread (the queue's
        one writer); never waits; false when 127 notes already wait. */
    bool queueUiNote (bool noteOn, int note, float velocity) noexcept;

    /** Resets every voice of both pools, the mono stack and the arpeggiator, and publishes
        no voice and no note. Call with `engineSpinLock` held (the panic). */
    void resetVoicesLocked() noexcept;

    // The voices: 16 playing and 8 fade-out tails, the start counter, the mono note stack and
    // the glide source (inside the engine), and the block with its page note queue, which
    // drives the frame's arpeggiator state and master effects. Audio thread, or under
    // `engineSpinLock`.
    deze::sampler::SamplerVoiceEngine voiceEngine;
    deze::sampler::SamplerAudioBlock audioBlock{voiceEngine};

private:
    /** Points the engine and the block at the parameters, settings and records of the frame.
        Constructor. */
    void connectVoiceEngine();
    /** Prepares the voices (tails cleared) and the master effects. prepareToPlay, under
        `engineSpinLock`; allocates. */
    void prepareVoiceEngine (double rate);
    /** Everything that carries audio or a smoothed value from block to block (voices, tails,
        master units, smoothers, limiter) starts again from rest at the present parameter
        values and `sampleRate`. prepareToPlay and a state restore, under `engineSpinLock`;
        allocates only when a unit's buffers grow. */
    void resetEngineLocked();
    /** Copies both layers' sample pointers and play settings into the engine. Audio thread,
        with `engineSpinLock` held. */
    void refreshLayerInputs() noexcept;

private:
    // --- layers (sampler-layers) ---
public:
    // Filling, clearing and describing the two layers (ProcessorLayers.cpp). Lock order of
    // a load: `decodeMutex` for the whole load, then `engineSpinLock` for the swap only
    // (released), then `layerMutex` for the texts; decoding and analysis run before either
    // of the last two. None of these may be called on the audio thread.

    /** Decodes `bytes` (WAV, AIFF, FLAC, Ogg Vorbis, MP3; the MP3 reader is asked directly
        when no format claims them and `allowMp3Fallback` is set) into layer 0 or 1: at most
        30 s as two channels at the file's own rate, a short leading silence cut, the root
        note detected from the sound, `title`, `dbKey` and `tagsStr` unless `manualRootNote`
        (0..127) gives it, loudness, peak and overview measured. The sample and the analysis
        are swapped in under `engineSpinLock`, ending the layer's playback in every voice,
        then the texts under `layerMutex`; the old sample is freed after the locks.
        Fills `layerJson` (when given) with the layer object with full peaks. False, with the
        layer untouched, for another index, fewer than 64 bytes or a sound that does not
        decode. The voices play it converted to the engine's rate (see convertLayerSoundsTo).
        A load for a restore (`onlyForRestore` not 0) installs nothing, and answers
        false, when `restoreGeneration` has moved on from that number: it looks after taking
        `decodeMutex` and again under `engineSpinLock` before the swap. Worker or
        state-restore threads; blocks on `decodeMutex` for other loads. */
    bool loadSoundIntoLayer (int layerIndex, const juce::MemoryBlock& bytes, bool allowMp3Fallback,
                             juce::String soundId, juce::String title, juce::String packTitle, juce::String labelName,
                             juce::String audioUrl, juce::String localWavPath, juce::String dbKey, juce::String tagsStr,
                             int manualRootNote, juce::var* layerJson = nullptr, std::uint64_t onlyForRestore = 0);

    /** Converts each loaded layer's sound from its file's rate to `engineRate` (band-limited)
        and swaps it in, ending the layer's playback; a layer whose sound a load replaced
        meanwhile is left to that load, which converts for the rate it finds when it swaps.
        prepareToPlay, after it has set `conversionRate`; converts outside `engineSpinLock`,
        takes it for each swap; allocates. */
    void convertLayerSoundsTo (double engineRate);

    /** Loads the sound file at the absolute `path` (a regular file of at most 256 MiB, read
        without blocking on a FIFO or device) into a layer as `loadSoundIntoLayer` does, with
        `path` as its local WAV path. Pack, label, preview address, key and tags are kept from
        the layer only when `soundId` is empty or the one the layer shows; a numeric sound id
        without a preview address gets the media host's. False for an unreadable path or
        fewer than 64 bytes. Worker or state-restore threads; blocks on disk and as a load. */
    bool reloadLayerFromFile (int layerIndex, const juce::String& path, juce::String soundId, juce::String title,
                              int manualRootNote, juce::var* layerJson = nullptr);

    /** Empties layer 0 or 1: not loaded, no sample, sound texts and overview cleared, titled
        "Layer A - Empty" / "Layer B - Empty"; its key text, tags, root and loop settings and
        modes stay. Takes `engineSpinLock`, then `layerMutex`. Message or worker thread. */
    void clearLayer (int layerIndex);

    /** Every layer showing `soundId` gets `path` as its local WAV path (an empty id or path
        changes nothing). Any thread but the audio thread; blocks on `layerMutex`. */
    void setLayerLocalWav (const juce::String& soundId, const juce::String& path);

    /** The layer object ("layerIndex" .. the overview) of layer 0 or 1; {} for another
        index. With `includePeaks` the four 640-value overview arrays, otherwise "peaks"
        reduced to 96 values. Reads the texts and overview under `layerMutex` and the settings
        through the value pointers. Message thread or the host's state thread; blocks on
        `layerMutex`. */
    juce::var layerToJson (int layerIndex, bool includePeaks);

    /** Decodes `bytes` under `decodeMutex` (every registered format; the MP3 reader last when
        `allowMp3Fallback`), reads at most the first 18 s as two channels (a mono sound on
        both) and swaps them into the browser audition voice under `engineSpinLock`, at the
        sound's rate (44100 Hz for one of 8000 Hz or less) and `volume` limited to 0..1.5
        (0.85 when not finite), playing from the start at the next block. The previous
        preview's buffer is freed after the lock. False, with the voice untouched, for fewer
        than 64 bytes or a sound that does not decode. Worker threads; blocks on the decode. */
    bool startBrowserAudition (const juce::MemoryBlock& bytes, bool allowMp3Fallback, float volume);

    /** Decodes `bytes` under `decodeMutex` (every registered format; the MP3 reader last when
        `allowMp3Fallback`) into `sound` as two channels (a mono sound on both), at most the
        first `maximumSeconds`, with the file's rate in `sampleRate`; an MP3's encoder and
        decoder delays are cut, so the sound starts where its WAV does. False, with the outputs
        untouched, for fewer than 64 bytes or a sound that does not decode. Worker threads;
        blocks on the decode. */
    bool decodeSound (const juce::MemoryBlock& bytes, bool allowMp3Fallback, double maximumSeconds,
                      juce::AudioBuffer<float>& sound, double& sampleRate);

    /** The panic: stops the audition, then under `engineSpinLock` resets the voices, tails,
        mono note stack and arpeggiator and clears the published voice count and notes.
        Message thread; waits for `engineSpinLock`. */
    void stopAllSounds();

    /** The loudness normalisation gain of a sound measured at `loudnessDb` with absolute
        peak `peakLevel` for a loudness mode (0 off, 1 -14 LUFS, 2 -18 LUFS): 1 when off or
        for a measurement at or below -65 dB; otherwise the gain towards the target, limited
        to -14..+10 dB and so that a boost never lifts the peak above 0.98. Any thread. */
    static float computeLoudnessGain (int luftsMode, float loudnessDb, float peakLevel);

private:
    /** Marks the readers of layer `layerIndex` finished in every playing voice and fade
        tail, so no voice reads the sample being replaced. Called with `engineSpinLock` held;
        never allocates or waits. */
    void finishLayerReadersLocked (int layerIndex) noexcept;

    // --- page settings and preset (sampler-frame) ---
public:
    // The page's layer and synth settings and the preset object (ProcessorPageSettings.cpp,
    // ProcessorPreset.cpp). They run on the message thread (page edits, patch loads) or on
    // the host's state thread (a project restore) and take no engine lock: layer fields and
    // engine settings are single atomic stores the audio thread reads at block start, and
    // host parameters go through `parameterBridge` (its own mutex; the host's listeners run
    // on the calling thread). Silent mode sets only host parameters whose normalised value
    // moves; otherwise every present key reaches the host, inside a gesture.

    /** Applies the settings keys of a layer object to layer 0 or 1, each clamped: flags,
        modes, loop points and root note to the layer record, the rest to the layer's host
        parameters. The sample range and the loop region keep their minimum spacing. Silent
        when `silent` or the object's "_silentPreset" is true. Any other index, or a value
        that is not an object, changes nothing. */
    void applyLayerParams (int layerIndex, const juce::var& layer, bool silent);

    /** Applies the keys of a synth settings object: mix, effect and modulation values to
        their host parameters, envelope and filter values to both layers' parameters, voice,
        split, arpeggiator, scale, tempo and the three sampler settings ("pitchBendRange",
        "visualLatencyMs", "luftsMode") to the engine settings. Switching the arpeggiator
        off raises `arpResetRequest`; every "arpLatch" false raises `arpUnlatchRequest`; a new
        loudness mode recomputes both layers' loudness gains. A value that is not an object
        changes nothing. */
    void applySynthParams (const juce::var& settings, bool silent);

    /** Sets a host parameter to a plain value through the bridge: always (and framed by a
        gesture unless the page holds one) or, when `silent`, only when its normalised value
        moves by more than 1e-6. Unknown ids and values that are not finite change nothing. */
    void setHostParameter (const juce::String& paramId, float value, bool silent);

    /** The preset object of the running engine: format, version, name and category (the
        stored ones where the arguments are empty), tempo, the synth settings and both layer
        objects (with their full overviews when `includePeaks`). Changes nothing; reads the
        stored name and category under `stateMutex`. */
    juce::var buildPresetJson (const juce::String& name, const juce::String& category, bool includePeaks);

    /** Applies a preset object: its name and category (under `stateMutex`), then its "synth"
        object and its first two "layers" entries, silently. The tempo, format and version
        are not read. A value that is not an object changes nothing. */
    void applyPatchObject (const juce::var& preset);

    /** The stored preset name and category, read under `stateMutex`. Any thread. */
    juce::String getPresetName();
    juce::String getPresetCategory();

    // --- exports for drag-out (sampler-exports) ---
public:
    // Offline renders of the current patch and arpeggio into files (ProcessorExports.cpp).
    // Both run on the calling thread with private voices, context and effects and only read
    // the live engine: `engineSpinLock` is held just to take references to the layers'
    // samples or to copy the held notes. A file is written to a temporary file beside the
    // target and renamed over it only when complete, so a failed export keeps the old file.

    /** Renders a short phrase of the current patch (one note, or the arpeggiator's phrase
        when it is on) as a stereo 24-bit WAV file at the processor's rate (44100 Hz for one
        of 8000 Hz or less). False, and no file, when neither layer is loaded and unmuted or
        the file cannot be written. Message thread or a worker; blocks for the render (at
        most about 8 s of audio) and the write. */
    bool renderPatchRiffToWav (const juce::File& target);

    /** Writes eight beats of the arpeggiator's pattern (the held notes, or a minor seventh
        chord on the scale root when none are held) as a Standard MIDI File. False when the
        file cannot be written. Any thread but the audio thread. */
    bool writeArpMidiFile (const juce::File& target);

    // --- plug-in state and layer restore (sampler-state) ---
public:
    // The state is the preset with the page's state text (ProcessorState.cpp). A restore
    // applies the settings on the host's thread and reloads the layers' sounds in one job of
    // `workers`. Restores are numbered: a newer one cancels the older one's download, and
    // the older one's loads install nothing once the number has moved on.

    /** Stores the page's own saved state text, opaque to the plug-in. Any thread; blocks on
        `stateMutex`. */
    void setEditorUiState (const juce::String& text);
    /** The stored page state text (empty when the page never saved one). Any thread. */
    juce::String getEditorUiState();

    /** The number of the newest restore that reloads sounds; raised under `engineSpinLock`.
        A load handed a restore number installs nothing once this differs from it. */
    std::atomic<std::uint64_t> restoreGeneration{0};
    /** Restore jobs started and returned (however they ended), for the tests and the host
        tool. */
    std::atomic<int> layerRestoresStarted{0}, layerRestoresFinished{0};

    /** Starts the reload again for every layer whose saved sound could not be brought back
        (and for any still under way): the layers keep their saved records meanwhile. False
        when there is nothing to reload or no job could be started. Any thread but the audio
        thread. */
    bool retryFailedReloads();

    /** Counts the restore jobs in and out: a block the host renders offline waits for them. */
    deze::OfflineLoadGate loadGate{"Deze Sampler"};

private:
    struct LayerRestoreJob;
    /** Hands each layer `layers` (saved layer objects by layer index) names to a restore job
        of `generation` of its own, side by side, each counted by `loadGate`; drops a layer's
        pending entry when its job cannot start. One restore counts once in
        layerRestoresStarted and, when its last job has ended, once in layerRestoresFinished. */
    void startLayerRestoreJob (const juce::var& layers, std::uint64_t generation,
                               std::shared_ptr<deze::TransferCanceller> canceller);
    /** The restore job's body: each qualifying entry of the saved layers in turn, found,
        fetched and loaded, then its loop region restored. A worker of `workers`. */
    void restoreLayerFromState (const LayerRestoreJob& job, const deze::platform::WorkerStop& stop);
    /** Numbers a new restore and cancels the download of the one before. Host's thread. */
    std::pair<std::uint64_t, std::shared_ptr<deze::TransferCanceller>> supersedeLayerRestores();
    /** Cancels the download of the current restore job (the destructor). */
    void cancelLayerRestores();

    std::mutex restoreMutex; // restoreCanceller
    std::shared_ptr<deze::TransferCanceller> restoreCanceller;

public:
    /** The saved entries of layers the restore job has not dealt with yet: a state saved in
        that window writes their sound keys instead of what the layers still hold, so a
        project saved right after it was opened keeps its sounds. A load of the page's or a
        clear drops the layer's entry. */
    deze::PendingSounds pendingSounds{numLayers};

private:
    // --- frame members (sampler-frame) ---
public:
    juce::AudioProcessorValueTreeState parameters;
    deze::ParameterBridge parameterBridge;
    juce::AudioFormatManager formatManager;
    deze::sampler::EngineSpinLock engineSpinLock;
    std::mutex layerMutex;  // the layers' texts, overviews and durations
    std::mutex decodeMutex; // held for a whole layer load
    std::mutex stateMutex;  // editorUiState, presetName, presetCategory
    std::array<deze::sampler::SamplerLayer, numLayers> layers;

    deze::sampler::ArpState arpState; // under engineSpinLock (audio thread, panic)

    // Set by the synth settings when the arpeggiator is switched off (reset) or its latch is
    // released (unlatch); the audio thread exchanges them back to false when it acts.
    std::atomic<bool> arpResetRequest{false};
    std::atomic<bool> arpUnlatchRequest{false};

    // The master chain: audio thread, and prepareToPlay under engineSpinLock.
    deze::sampler::ColourStage colourStage;
    deze::sampler::StereoChorus chorus;
    deze::sampler::SyncedDelay syncedDelay;
    deze::SuiteReverb reverb;
    deze::sampler::SamplerOutputLimiter outputLimiter; // audio thread and prepareToPlay
    deze::sampler::SamplerAuditionVoice auditionVoice;

    // Live values of the 67 host parameters: layer A's 22, layer B's 22, the 23 globals
    // (see parameterValueIds()); null where the tree has no such id.
    std::array<std::atomic<float>*, deze::sampler::kSamplerParameterCount> parameterValues{};

    deze::sampler::SamplerEngineSettings engineSettings;
    deze::sampler::SamplerSmoothedValues smoothedValues; // audio thread and prepareToPlay
    deze::sampler::SamplerRenderContext renderContext;   // audio thread and prepareToPlay
    deze::sampler::SamplerMasterGain masterGain;         // audio thread and prepareToPlay

    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>> (true);
    /** Raised by the destructor: ends the downloads of the editor's loads, previews and
        sound downloads within a slice of their wait on the network. */
    deze::TransferCanceller editorTransfers;

    double sampleRate = 44100.0; // written by prepareToPlay under engineSpinLock
    // The rate layer sounds are converted to: the prepared rate, 0 (the file's rate) before
    // the first prepare. Loads read it before they convert and again under engineSpinLock.
    std::atomic<double> conversionRate{0.0};
    std::atomic<double> hostBpm{122.0};
    std::atomic<bool> hostIsPlaying{false};
    std::atomic<float> playheadA{-1.0f}, playheadB{-1.0f};
    std::atomic<int> activeVoices{0};
    std::array<std::atomic<std::uint64_t>, 2> activeNoteMask{}; // notes 0..63, 64..127

    // Under stateMutex (a state save on the host's thread reads them while a patch load
    // replaces them).
    juce::String presetName{"Init Clean Sampler"};
    juce::String presetCategory{"init"};
    juce::String editorUiState;

private:
    static BusesProperties makeOutputBuses();
    void cacheParameterPointers();

    /** The processor's background jobs; stopped and joined first by the destructor. */
    deze::platform::WorkerGroup workers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DezeSamplerAudioProcessor)
};
