#pragma once

#include "drums/engine/DrumBusUnits.h"
#include "drums/engine/EngineLock.h"
#include "drums/engine/KitModel.h"
#include "drums/engine/KitParameters.h"
#include "drums/engine/KitValue.h"
#include "drums/engine/LaneVoices.h"
#include "drums/engine/MasterValues.h"
#include "drums/engine/StepSequencer.h"
#include "platform/workers/WorkerGroup.h"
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
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

/** The audio processor of "Deze Drums": no inputs, 13 stereo outputs ("Master" and "Lane 1"
    to "Lane 12"), MIDI in, the 125 host parameters, the kit of twelve lanes, the transport
    and master values, the browser audition voice and the locks that guard them. The kit
    model and the DSP live in drums/engine; this class stays a thin shell around them.

    Threads: the host constructs it and calls prepareToPlay on a thread of its choosing and
    processBlock on its audio thread (one try of engineLock per block, a silent block when it
    fails, never a wait). Every scalar of the kit is a KitValue (an atomic store by writers,
    a lock-free read on the audio thread). Lane sounds, overviews, voices, the audition buffer
    and the master units change only under engineLock. Lock order: decodeMutex before
    engineLock; a lane's text lock and the page state's mutex are never held with another
    lock taken inside them. Background jobs (reloads, loads, downloads) run in `workers`,
    which the destructor stops and waits for, after clearing `alive`, before anything those
    jobs use is destroyed. */
class DezeKitsAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numLanes = deze::drums::numLanes;
    static constexpr int numOutputBuses = 1 + numLanes;

    /** Builds the kit, the parameters and the bridge and reads the loudness mode and display
        latency from the module's settings. Message thread (or the host's creating thread). */
    DezeKitsAudioProcessor();

    /** Clears `alive` first, then stops and waits for every job of `workers` and lets a
        decode still holding decodeMutex finish, so no job touches a destroyed processor.
        Message thread; may wait for a load in progress. */
    ~DezeKitsAudioProcessor() override;

    const juce::String getName() const override { return "Deze Drums"; }

    /** Rate = sampleRate above 8000, else 44100; send lists of max(2 x block, 8192) samples.
        Holds engineLock (taken with its non-audio way in) for the whole preparation of the
        reverb, the master units and the send lists; voices, patterns and the clock are not
        touched. The host's preparing thread; allocates; may wait for engineLock. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    /** Audio thread; never waits, allocates or does I/O (ProcessorBlock.cpp). */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 1.5; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** "Default": hosts and validators refuse a program without a name. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    /** The plug-in state (ProcessorState.cpp). Any thread the host chooses. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** False without an output bus, with a main bus that is not stereo, or with any further
        enabled output bus that is not stereo. Input layouts are not examined. Any thread. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Parameters.

    /** The 125 host parameters: the 21 master ones, then the 13 of each pad 1..8. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Adds one float parameter (id version 1, linear range without steps unless `skew`
        is not 1) whose value reads in the unit of `unitKey` (the master id or pad suffix). */
    static void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                                   const juce::String& name, float minValue, float maxValue, float defaultValue,
                                   float skew, const juce::String& unitKey);

    /** Fills masterParamPointers and padParamPointers from the tree (null where an id is
        missing). Constructor. */
    void bindParameterPointers();

    /** Moves host parameter `id` to a value the page (or a preset, `fromPreset`) has just
        stored in a field: a preset moves it only when its normalised value differs by more
        than 1e-6; a page edit sends nothing when no page gesture is open and the parameter is
        already within 1e-5 of the value, else sets it (inside its own gesture unless the page
        holds one). A non-finite value or an unknown id changes nothing. Message thread (or
        the thread applying a preset); takes the bridge's mutex; the host's listeners run on
        this thread. */
    void mirrorToHostParameter (const juce::String& id, float value, bool fromPreset);

    /** The pad setting of lane 0..11 that block processing uses: for lanes 0..7 the bound
        host parameter's value, otherwise (or when unbound) the lane's field. Any thread,
        lock-free. */
    float effectiveLaneValue (int lane, deze::drums::PadParam param) const noexcept;
    /** effectiveLaneValue for "Pitch". */
    float effectiveLanePitch (int lane) const noexcept { return effectiveLaneValue (lane, deze::drums::padPitch); }
    /** A master value: the bound host parameter's value, else `field`. Any thread. */
    float effectiveMasterValue (deze::drums::MasterParam param, float field) const noexcept;

    /** The lane gain for a loudness under the current `luftsMode`. Any thread. */
    float loudnessNormalisationGain (float loudnessLufs) const noexcept;

    /** Takes the loudness mode ("-14" 1, "-18" 2, else 0) and the display latency (clamped
        0..250) of the settings. Any thread (atomic stores). */
    void applyStartSettings (const deze::PluginSettings& settings);

    //==============================================================================
    // --- voices, block, sequencer (drums-units) ---
public:
    // Voices (ProcessorBlock.cpp, engine in drums/engine/LaneVoices).

    /** Starts a voice of lane 0..11 (velocity, semitones, sample offset in the current block,
        the rate it renders at, the firing step or null for MIDI and page triggers). The audio
        thread inside its block, or a thread holding engineLock. */
    void triggerLaneVoice (int lane, float velocity, int semitoneOffset, int startOffset, double sampleRate,
                           const deze::drums::DrumStep* step) noexcept;
    /** triggerLaneVoice at offset 0 without a step, at the host rate, on a lane that is
        heard (a muted or solo-silenced lane drops it). Message thread (or a worker); waits for
        engineLock. */
    void triggerLaneFromUi (int lane, float velocity);
    /** Stops the sequencer, the audition and every voice and clears the master units' state;
        keeps clockBeat and the patterns. Any thread but the audio thread; waits for engineLock. */
    void stopAllSounds();
    /** Starts (`play`) or stops the internal sequencer for the page. A start while it is
        stopped asks for a fresh clock (beat 0, no previous window, a new run) and shows step
        0; the next block applies that before it reads the clock, so the pattern starts from
        its first step; a start while it runs leaves the clock alone. A stop shows step -1,
        also when it was stopped. Returns the running flag. Message thread; never waits (the
        audio thread owns the clock fields and takes the request through an atomic flag). */
    bool setSequencerPlaying (bool play);
    /** After a state restore: every voice ends and the reverb, the master units and the send
        buses are cleared; the sequencer and the audition go on. The restoring thread; waits
        for engineLock. */
    void resetAudioStateAfterRestore();
    /** The 13 effective pad values of lane 0..11 (host parameters for lanes 0..7). Any thread,
        lock-free. */
    deze::drums::LanePadValues effectiveLanePadValues (int lane) const noexcept;
    /** The rate blocks render at: hostSampleRate above 8000, else 44100. Any thread. */
    double blockSampleRate() const noexcept;
    /** The master chain's values now: host parameters where bound, else the stored values.
        Any thread, lock-free. */
    deze::drums::MasterValues currentMasterValues() const noexcept;
    /** Sizes and clears the master units for `rate`. Allocates (the delay's buffers): called
        under engineLock by prepareToPlay. */
    void prepareMasterUnits (double rate);
    // Ends every voice and clears the master units and send buses; the caller holds engineLock.
    void silenceVoicesAndUnitsLocked();

    // The master units after the lanes and the reverb; under engineLock.
    deze::drums::TempoDelay tempoDelay;
    deze::drums::PunchShaper punchShaper;
    deze::drums::BusEq busEq;
    deze::drums::LofiCrusher lofiCrusher;
    deze::drums::GlueCompressor glueCompressor;

private:
    /** What a block read of the host transport. */
    struct BlockTransport
    {
        double rate = 44100.0;
        double bpm = 120.0;
        bool playing = false;
        bool hasPpq = false;
        double ppq = 0.0; // at the start of the slice being rendered
    };

    using AudibleLanes = std::array<bool, numLanes>;

    // One slice of a block (the whole block unless it is longer than the send lists or
    // LaneHitQueue::maxSliceSamples): MIDI, sequencer, lanes, audition and master chain.
    // MIDI notes and steps are kept in laneHits and start their voices at their own samples
    // while the lanes render; a lane that is not heard takes none and its voices end.
    // Audio thread, under engineLock.
    void renderSlice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int sliceStart, int length,
                      int blockLength, const BlockTransport& transport) noexcept;
    void handleMidiTriggers (const juce::MidiBuffer& midi, int sliceStart, int length, int blockLength,
                             const AudibleLanes& audible) noexcept;
    void runSequencer (const BlockTransport& transport, int length, double blockBeats, double beatsPerSecond,
                       const AudibleLanes& audible) noexcept;
    /** Keeps a hit of an audible lane for the slice being rendered. */
    void queueLaneHit (int lane, float velocity, int semitoneOffset, int offset, int step) noexcept;
    AudibleLanes audibleLanes() const noexcept;
    void renderLanes (juce::AudioBuffer<float>& buffer, int sliceStart, int length, double rate, float* mainLeft,
                      float* mainRight, const AudibleLanes& audible) noexcept;
    void renderAudition (int length, double rate, float* mainLeft, float* mainRight) noexcept;
    void runMasterChain (int length, double blockBpm, float* mainLeft, float* mainRight) noexcept;
    // --- end voices, block, sequencer ---

public:
    //==============================================================================
    // --- loading, edits, snapshots (drums-frame) ---
public:
    // Lane sample loading (ProcessorLoading.cpp).

    /** Decodes `bytes` (at least 64; any format of the format manager, with a direct MP3
        attempt when `tryMp3` and nothing recognises them) into lane 0..11: at most 25 s, two
        channels (a mono source on both, a wider one's first two), at the source's own rate,
        an MP3's encoder and decoder delays cut so it starts where its WAV does; loudness,
        attack start and overview measured before the swap. A header beyond the
        suite's limits (channels, rate, frames its bytes cannot hold) or a failed allocation
        fails the load. The optional outputs (the 64-value overview, the duration, the attack
        start) are written only when decoding succeeded. Texts are stored as given, except that
        an empty role keeps the lane's role; unless `preserveTrim`, the trim becomes the attack
        start and 1. Returns true when the lane holds the new sound; on false the lane is
        untouched. A load of a restore's reload (`onlyForRestore` not 0) installs nothing, and
        returns false, once a newer restore has raised the restore generation (checked under
        engineLock just before the swap); so does a load whose `stillWanted` (when given)
        answers false there, which it asks under engineLock and must answer without waiting.
        Worker or message thread, never the audio thread:
        holds decodeMutex throughout and engineLock only for the swap; the old sound is freed
        after it. */
    bool loadLaneFromAudio (int laneIndex, const juce::MemoryBlock& bytes, bool tryMp3, const juce::String& soundId,
                            const juce::String& title, const juce::String& role, const juce::String& audioUrl,
                            const juce::String& localWavPath, int rootMidiNote, bool isExternalWav,
                            std::array<float, 64>* overview64 = nullptr, double* durationOut = nullptr,
                            bool preserveTrim = false, float* autoStartOut = nullptr, std::uint64_t onlyForRestore = 0,
                            const std::function<bool()>& stillWanted = {});

    /** Reads a regular file (not a folder, FIFO or device; at most 256 MiB, at least 64 bytes)
        and loads it with the MP3 attempt for ".mp3" files, `audioUrl` as "audioUrl" (the
        address a catalog sound's file was downloaded from, so that a project can fetch it
        again where the file is missing), the file's path as "localWavPath" and the trim kept
        (`onlyForRestore` and `stillWanted` as for loadLaneFromAudio). False for anything
        else, the lane untouched.
        Worker or message thread; blocks on disk, then as loadLaneFromAudio. */
    bool loadLaneFromFile (int laneIndex, const juce::File& file, const juce::String& soundId,
                           const juce::String& title, const juce::String& role, int rootMidiNote, bool isExternalWav,
                           std::uint64_t onlyForRestore = 0, const std::function<bool()>& stillWanted = {},
                           const juce::String& audioUrl = {});

    /** Empties lane 0..11 (any other index does nothing): sound, overview, duration, texts
        other than the role, the external flag; voices stopped. Role, root note, trim, rate,
        loudness, settings and steps stay. Worker or message thread; waits for engineLock; the
        sound is freed after it is left. */
    void clearLane (int laneIndex);

    // Kit edits from the page and the kit preset reader (ProcessorEdits.cpp). Message thread
    // or the thread applying a preset; scalar writes are single atomic stores, so a block may
    // see a multi-field edit half applied. Mirrored values go through mirrorToHostParameter.

    /** The lane keys present in `settings`, in their fixed order, clamped; pad values of
        lanes 0..7 mirrored to their host parameter. Not an object or a bad lane: nothing. */
    void applyLaneParams (int laneIndex, const juce::var& settings, bool fromPreset);
    /** The step keys present in `step` (lane 0..11, step 0..63), clamped; "pLocks" through
        parsePLocks. */
    void applyStepJson (int laneIndex, int stepIndex, const juce::var& step);
    /** Locks parameter 0..11 of a step to `value` (clamped), or clears only its bit. */
    void setStepPLock (int laneIndex, int stepIndex, int paramIndex, bool locked, float value);
    /** Clears one lock bit (0..11) on all 64 steps of a lane, or every lock and value (< 0). */
    void clearLanePLock (int laneIndex, int paramIndex);
    /** Replaces a lane's pattern from an array: element k (an object) goes to step k with its
        locks cleared unless it carries "pLocks"; steps without an object element are switched
        off with their locks cleared, keeping their other values. Not an array: nothing. */
    void setLaneSteps (int laneIndex, const juce::var& steps);
    /** Every step of every lane back to its default. */
    void clearAllSteps();
    /** The master and transport keys present in `values`, in their fixed order, clamped;
        "bpm" only while the host is not playing; "luftsMode" recomputes every lane's loudness
        gain. The preset flag is `fromPreset` or, when false, the object's "_fromPreset". */
    void applyMasterParams (const juce::var& values, bool fromPreset);
    /** Points every lane whose sound id equals `soundId` exactly at `path` (a non-empty one).
        Any thread but the audio thread; waits for engineLock. */
    void setLaneLocalWavPath (const juce::String& soundId, const juce::String& path);

    // Snapshots for the page (ProcessorSnapshots.cpp).

    /** LaneInfo of lane 0..11 ({"ok": false} for any other index): copied under engineLock
        (waiting for it), built outside it. Any thread but the audio thread. */
    juce::var buildLaneInfoJson (int laneIndex);
    /** TransportSnapshot: lock-free reads of the transport and lanes, the inspected lane's
        playhead as the last block published it. Message thread; never takes engineLock. */
    juce::var buildTransportSnapshot();
    /** Where the inspected lane's newest sounding voice is in its sound (0..1, from the end
        for a reversed voice), or -1 when none sounds: what each block publishes in
        inspectedPlayhead. Audio thread, under engineLock (or a test with no blocks running). */
    float inspectedLanePlayhead() const noexcept;

private:
    /** Stops the lane's voices and puts them back to idle. Holds engineLock. */
    void resetLaneVoices (deze::drums::DrumLane& lane) noexcept;
    /** Stores a pad value of a lane and, for lanes 0..7, mirrors it to its host parameter. */
    void storePadValue (int laneIndex, deze::drums::PadParam param, float value, bool fromPreset);
    // --- end loading, edits, snapshots ---

public:
    //==============================================================================
    // --- preset and state (drums-frame) ---
public:
    // Kit preset JSON (ProcessorPreset.cpp): the one JSON form of a whole kit, used by the
    // plug-in state, the page's snapshots and user kit files.

    /** The kit format's name and version, written into every kit. */
    static constexpr const char* kitPresetFormat = "DezeDrumsPreset";
    static constexpr const char* kitPresetVersion = "2.3.3";
    /** The name and genre of the kit kept in the plug-in state. */
    static constexpr const char* stateKitName = "DAW Session Kit";
    static constexpr const char* stateKitGenre = "Custom";

    /** A new KitPreset object: format, version, name, genre, the master values (host
        parameters where bound), then the twelve lanes with their settings (pad values from
        the host parameters for lanes 0..7) and the steps that differ from a default step in
        more than velocity, probability or nudge. Reads atomics and the lanes' texts; no
        engineLock; changes nothing. Any thread but the audio thread. */
    juce::var buildKitJson (const juce::String& name, const juce::String& genre) const;

    /** Applies a KitPreset object (anything else does nothing): punch, bus EQ and lo-fi back
        to their defaults, the master keys present, every step of every lane cleared, then each
        lane entry in array order (its region reset, its keys, its steps). Host parameters
        follow the values stored. Loads and clears no sound. No engineLock (atomic stores);
        the caller's thread: the message thread or the host's state thread. */
    void applyKitJson (const juce::var& kit);

    /** Writes the sound keys of a lane's pending restored entry (void: none) over those of
        `laneObject` (a lane of buildKitJson). */
    static void writePendingSound (const juce::var& pending, juce::DynamicObject& laneObject);

    // Plug-in state (ProcessorState.cpp).

    /** Stores the page's state text as given. Any thread; takes uiStateMutex only. */
    void setUiState (const juce::String& text);
    /** A copy of the page's state text. Any thread; takes uiStateMutex only. */
    juce::String getUiState() const;

    /** The body of a restore's reload job (one per lane, side by side): loads, in array
        order, every entry of `lanes` (the job's own copy) that is marked loaded and names its
        sound: from the
        saved file when it exists (loadLaneFromFile), else from the samples folder's file, the
        cache or the catalog's media host (fetchSavedSound); a lane whose sound cannot be
        had keeps its saved record, marked failed. Before each lane it stops when `aliveFlag` is false,
        the job's group is stopping or a newer restore than `generation` has applied its kit;
        a load in progress installs its sound only if no newer restore has started meanwhile,
        and a download in progress ends at once then. A worker of `workers`; blocks on disk,
        the network and decoding. */
    void reloadLanesInBackground (const juce::var& lanes, const std::shared_ptr<std::atomic<bool>>& aliveFlag,
                                  std::uint64_t generation, const deze::platform::WorkerStop& stop);

    /** Lanes a reload has started to load (past its checks), for tests that must know a
        reload has reached its first lane. Any thread. */
    std::atomic<int> reloadLanesStarted{0};

private:
    /** setStateInformation once the block's size is known to be usable; may throw
        (allocation). */
    void restoreState (const void* data, int sizeInBytes);

    // The number of the newest restore that applied a kit: raised under engineLock; a
    // reload installs its sounds only while it is still its own.
    std::atomic<std::uint64_t> restoreGeneration{0};

public:
    /** The saved entries of the restored lanes the reload has not reached yet: buildKitJson
        writes their sound keys meanwhile. Set by a restore, cleared lane by lane by its
        reload, and by any load or clear of the lane. */
    deze::PendingSounds pendingSounds{numLanes};

    /** Starts the reload again for every lane whose saved sound could not be brought back
        (and for any still under way). False when there is nothing to reload. Any thread but
        the audio thread. */
    bool retryFailedReloads();

    /** After a user kit was applied: brings back, in the background and as a restore does,
        the sounds its lanes name. Returns the lanes it names no sound for (they keep
        theirs). Any thread but the audio thread. */
    juce::Array<int> reloadKitSounds (const juce::var& kit);

    /** Counts the reload jobs in and out: a block the host renders offline waits for them. */
    deze::OfflineLoadGate loadGate{"Deze Drums"};

private:
    /** Raises the restore generation under engineLock and returns it. */
    std::uint64_t raiseRestoreGeneration();
    /** Hands each entry of `byLane` (void where none) to a reload job of `generation` of its
        own, each counted by `loadGate`. */
    void startLaneReload (const std::vector<juce::var>& byLane, std::uint64_t generation);

public:
    // --- end preset and state ---

public:
    //==============================================================================
    // --- exports (ProcessorExports.cpp) ---

    /** Writes the pattern as a Standard MIDI File (drums/engine/PatternMidi) to `target`,
        creating its folder: an existing file or link of that name is removed and the new
        file is created afresh without following links, so a link planted under the name
        never redirects the write. True when the whole file was written. Message thread
        (reads the kit lock-free); blocks on disk. */
    bool writeMidiPattern (const juce::File& target);

    /** Writes lane 0..11 as a 24-bit stereo WAV at the sound's own rate, replacing `target`
        only once the new file is complete: the sound as it is, or (`processed`) one hit
        through the lane's voice processing (drums/engine/LaneHitRender), which fails under
        64 frames. False for a lane out of range, unloaded or under 3 frames, or a failed
        write. Message thread; never takes engineLock. */
    bool renderLaneToWav (int lane, const juce::File& target, bool processed);

    /** The loop render (drums/engine/LoopRender) of the current pattern at the host rate,
        tempo and bars, on lanes of its own: the live lanes' settings and sound references
        are read without engineLock (so no live block is ever silent because of it) and
        their voices start idle; the hits then count as triggers of the live lanes
        (`renderedHits`). Message thread; allocates. */
    juce::AudioBuffer<float> renderLoopBuffer (double* rateOut = nullptr);

    /** renderLoopBuffer written as a 24-bit stereo WAV at the host rate, replacing `target`
        only once the new file is complete. Message thread; blocks on disk. */
    bool renderLoopToWav (const juce::File& target);

    /** A lane's sound reference with its source rate and loaded flag, read without
        engineLock (the sound with an atomic load). Any thread but the audio thread. */
    struct TakenSound
    {
        deze::drums::LaneSound sound;
        double rate = 44100.0;
        bool loaded = false;
    };
    static TakenSound takeLaneSound (const deze::drums::DrumLane& lane);

    /** Hits of loop renders per lane, which the page's trigger counts add to the audio
        thread's (`triggerCount`). Any thread. */
    std::array<std::atomic<std::uint32_t>, numLanes> renderedHits{};
    // --- end exports ---

public:
    //==============================================================================
    // The kit and the engine state.

    juce::AudioProcessorValueTreeState parameterTree;
    deze::ParameterBridge parameterBridge;
    deze::drums::EngineLock engineLock;
    // Real-time blocks left silent because another thread held engineLock at that moment.
    std::atomic<std::uint32_t> blocksSkippedForLock{0};
    // The inspected lane's playhead (inspectedLanePlayhead) as the last block left it: the
    // pushes read it here, so they never take engineLock and never leave a block silent.
    std::atomic<float> inspectedPlayhead{-1.0f};
    std::mutex decodeMutex; // serialises all sound decoding; taken before engineLock
    juce::AudioFormatManager formatManager;

    std::array<deze::drums::DrumLane, numLanes> lanes;

    // Transport and sequencer.
    deze::drums::KitValue<double> hostSampleRate{44100.0}; // above 8000, else 44100
    deze::drums::KitValue<double> bpm{120.0};
    deze::drums::KitValue<bool> hostIsPlaying{false};
    deze::drums::KitValue<bool> syncToHost{true};
    deze::drums::KitValue<bool> seqPlaying{false};
    deze::drums::KitValue<std::int32_t> patternBars{1}; // 1..4
    deze::drums::KitValue<float> globalSwing{0.14f};    // host parameter "swing"
    deze::drums::KitValue<std::int32_t> visualLatencyMs{95};
    deze::drums::KitValue<std::int32_t> currentStep{-1};
    deze::drums::KitValue<double> clockBeat{0.0};
    deze::drums::KitValue<double> lastBlockEndBeat{-1.0};
    deze::drums::KitValue<double> runAnchorBeat{0.0};
    deze::drums::KitValue<double> runElapsedBeats{0.0};
    deze::drums::KitValue<bool> clockRunning{false};
    // Set by setSequencerPlaying, taken by the next block's sequencer, which then starts the
    // clock afresh before reading it.
    std::atomic<bool> sequencerRestartPending{false};
    deze::drums::KitValue<std::int32_t> chromaticLane{-1};
    deze::drums::KitValue<std::int32_t> midiLearnLane{-1};
    deze::drums::KitValue<std::int32_t> learnedLane{-1};
    deze::drums::KitValue<std::int32_t> learnedNote{-1};
    deze::drums::KitValue<std::int32_t> fxPadIndex{-1};

    // Master values (those with a host parameter are read through effectiveMasterValue).
    deze::drums::KitValue<std::int32_t> reverbMode{0}; // 0..5
    deze::drums::KitValue<float> reverbRoomSize{0.48f};
    deze::drums::KitValue<float> reverbDamping{0.42f};
    deze::drums::KitValue<float> reverbReturn{0.28f};
    deze::drums::KitValue<std::int32_t> delayDivision{2}; // 0..3
    deze::drums::KitValue<float> delayFeedback{0.35f};
    deze::drums::KitValue<float> delayReturn{0.22f};
    deze::drums::KitValue<float> punchAttack{0.0f};
    deze::drums::KitValue<float> punchSustain{0.0f};
    deze::drums::KitValue<float> punchMix{1.0f};
    deze::drums::KitValue<float> eqLowDb{0.0f};
    deze::drums::KitValue<float> eqMidDb{0.0f};
    deze::drums::KitValue<float> eqHighDb{0.0f};
    deze::drums::KitValue<bool> eqMonoSub{false};
    deze::drums::KitValue<bool> lofiEnabled{false};
    deze::drums::KitValue<float> lofiBits{12.0f};
    deze::drums::KitValue<float> lofiRate{0.0f};
    deze::drums::KitValue<float> lofiTone{0.85f};
    deze::drums::KitValue<float> lofiMix{0.5f};
    deze::drums::KitValue<std::int32_t> masterSatMode{1}; // 0..3
    deze::drums::KitValue<float> masterSatDrive{0.0f};
    deze::drums::KitValue<float> masterSatMix{1.0f};
    deze::drums::KitValue<float> masterCompAmount{0.0f};
    deze::drums::KitValue<float> masterCompMix{1.0f};
    deze::drums::KitValue<float> masterVolume{0.92f};
    deze::drums::KitValue<std::int32_t> luftsMode{0}; // 0 off, 1 -14 LUFS, 2 -18 LUFS

    deze::drums::BrowserAuditionVoice browserAudition;        // under engineLock
    std::array<deze::drums::LaneHitQueue, numLanes> laneHits; // the slice's hits; under engineLock
    deze::SuiteReverb reverb;                                 // under engineLock
    std::array<std::vector<float>, 2> reverbSendBus;          // left, right; under engineLock
    std::array<std::vector<float>, 2> delaySendBus;           // left, right; under engineLock

    std::mt19937 stepRandom{0xC0FFEE16u}; // seeded once, never reseeded; audio thread

    // Raw values of the host parameters, in host order; null where the tree has no such id.
    std::array<std::atomic<float>*, deze::drums::numMasterParams> masterParamPointers{};
    std::array<std::array<std::atomic<float>*, deze::drums::numPadParams>, deze::drums::numPads> padParamPointers{};

    juce::String uiState; // the page's own state text, under uiStateMutex
    mutable std::mutex uiStateMutex;

    /** True from construction until the destructor starts; background jobs hold a copy and
        stop when it is false. */
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    /** The newest lane-load request number of each lane: a page load takes the next one for
        its lane when it is asked for and installs its sound only while it is still the
        newest, so an older, slower load never replaces a newer one. Any thread. */
    std::array<std::atomic<std::uint64_t>, numLanes> laneLoadRequests{};

    /** Ends the downloads of the page's loads, previews and kit downloads when the processor
        goes: raised by the destructor before it waits for `workers`. */
    deze::TransferCanceller pageTransfers;

    /** The processor's background jobs (reloads, loads, downloads). Stopped and joined by the
        destructor before anything they use is destroyed. Declared last, so it also goes
        first. */
    deze::platform::WorkerGroup workers;

private:
    static BusesProperties makeOutputBuses();
    void clearPadParamPointers() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DezeKitsAudioProcessor)
};
