#pragma once

#include "ambience/engine/LayerVoice.h"
#include "ambience/engine/MorphOrbit.h"
#include "ambience/engine/WaveformOverview.h"
#include "ambience/engine/ZevirLayer.h"
#include "ambience/engine/ZevirMasterChain.h"
#include "ambience/plugin/ZevirParameters.h"
#include "platform/workers/WorkerGroup.h"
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
#include <utility>
#include <vector>

namespace deze::ambience
{
/** The preview voice of the page's sound browser. Written by the audition worker and read
    by block processing, both under the processor's engine spin lock. */
struct ZevirAuditionVoice
{
    juce::AudioBuffer<float> buffer; // 1 or 2 channels, at `sampleRate`
    double sampleRate = 44100.0;
    double position = 0.0; // read position in source samples
    float gain = 0.85f;    // the page's volume, 0..1.2
    bool active = false;

    /** Starts `incoming` from its beginning at `rate` and `gain` and hands the previous
        samples back in `incoming`: the buffers are swapped, so nothing is copied, allocated
        or freed. The caller holds the engine spin lock and lets what comes back go after
        leaving it. */
    void swapIn (juce::AudioBuffer<float>& incoming, double rate, float newGain) noexcept
    {
        std::swap (buffer, incoming);
        sampleRate = rate;
        position = 0.0;
        gain = newGain;
        active = buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0;
    }
};

/** The 51 value pointers of one layer: its gain, its cutoff, then its 49 per-layer
    parameters in host order ("Pitch" first, "VoidMix" last). */
struct LayerParameterValues
{
    static constexpr int count = 2 + kLayerParameterCount;
    std::array<std::atomic<float>*, count> values{};
};

/** Pointers to the raw values of the host parameters, looked up once at construction so
    the audio thread reads them without a search. A pointer whose id is missing stays null. */
struct ZevirParameterValues
{
    std::array<std::atomic<float>*, 9> global{}; // morphX .. masterVolume
    std::array<std::atomic<float>*, 4> layerGain{};
    std::array<std::atomic<float>*, 4> layerCutoff{};
    std::array<LayerParameterValues, 4> layers{};
};
} // namespace deze::ambience

/** The audio processor of "Deze Zevir": five stereo outputs (the main mix and one per
    layer), MIDI in, the 213 host parameters, the four layers, the master chain, the browser
    audition voice and the locks that guard them. The engines live in ambience/engine; this
    class stays a thin shell around them.

    Threads: the host constructs it and calls prepareToPlay on a thread of its choosing and
    processBlock on its audio thread (one try of engineLock per block, never a wait). Lock
    order: decodeMutex before engineLock (layer loads); stateMutex before engineLock (state
    writes); nothing takes decodeMutex or stateMutex while holding engineLock. Work the
    editor or a state restore starts on other threads runs in `workers`, which the
    destructor stops and waits for before anything those jobs use is destroyed.
*/
class DezeZevirAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numLayers = 4;

    DezeZevirAudioProcessor();

    /** Supersedes the restore's reload (its load in progress stops at its next read block or
        analysis step, its download at the next network slice), stops and waits for the
        workers (each looks at its stop flag before every load and between download chunks),
        lets a decode still holding decodeMutex finish, then
        destroys the members in reverse order (the layers D to A). Message thread. */
    ~DezeZevirAudioProcessor() override;

    const juce::String getName() const override { return "Deze Zevir"; }

    /** Runs at the host rate, or 44100 Hz for one of 8000 Hz or less; waits for engineLock
        (spinning, then yielding) and prepares the master chain and every layer's effect
        units, with the per-layer seeds. The layer engines keep their state. The host's
        preparing thread; allocates. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    /** After a state restore: the master chain and every layer's effect units start again
        from rest at the prepared rate, as prepareToPlay leaves them. The restoring thread;
        waits for engineLock. */
    void resetAudioStateAfterRestore();

    /** Renders one block: records the transport and the MIDI notes, decides the gate, then
        (with one try of engineLock; a busy lock leaves the block silent) plays the layers
        through their chains into the master chain, the main mix and the layer buses, rings
        out void and reverb tails while the gate is closed, adds the audition and publishes
        meters and the morph point. Audio thread; never waits, allocates or does I/O. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 6.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    /** Writes the plug-in state: the scene document (stored name and mood, reduced peaks)
        with "savedEditorStateJson" and "scenePlaying", as UTF-8 JSON text and one zero byte.
        Any thread the host chooses; holds stateMutex throughout and engineLock inside it
        only while the scene's values are copied. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a state written by getStateInformation and returns before any sound is
        reloaded: every older restore's job is superseded (its load in progress stops at its
        next read block and installs nothing), the layers the state holds no sound for are
        cleared, the page text goes in under stateMutex alone, the scene through the setters,
        then at most one reload job starts in `workers`. A block over 64 MiB, nested deeper
        than 64 levels, or not holding a JSON object changes nothing. Any thread the host
        chooses; never waits for a decode, only briefly on engineLock and the setters' locks. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The linear gain that brings a sound of integrated loudness `measuredLufs` to the
        loudness target of `luftsMode` (1: -14 LUFS, 2: -18 LUFS, 0: off gives 1), limited to
        -14..+10 dB; a measurement at or below -65 LUFS gives 1. Any thread. */
    float loudnessNormalisationGain (float measuredLufs) const;

    /** The loudness mode of a settings text: "-14" gives 1, "-18" gives 2, anything else 0. */
    static int loudnessModeFromSetting (const juce::String& text);

    /** Takes what the processor keeps of the settings: the loudness mode of its text and the
        display latency clamped to 0..250 ms. The constructor calls it with the module
        state's settings. Any thread (atomic stores only). */
    void applyStartSettings (const deze::PluginSettings& settings);

    //==============================================================================
    // Layer loading, clearing, stopping and the browser audition (ProcessorLoading.cpp).

    /** Decodes `bytes` (at least 64; WAV, AIFF, FLAC, Ogg Vorbis or MP3, with a direct MP3
        attempt when `tryMp3`) into layer 0..3: at most 60 s, two channels, leading silence
        trimmed, loudness, loudest moment and overview measured; with `minAudibleSeconds` above
        0.05 a sound too short or too sparse is refused after `durationOut` and `overviewOut`
        (either may be null) are filled. A header beyond the suite's limits (channels, rate,
        frames the bytes cannot hold) is refused before anything is allocated. Returns true
        when the layer holds the new sound; on false the layer is untouched. A load of a
        restore's reload (`onlyForRestore` not 0) gives up, and returns false, as soon as a
        newer restore or the teardown has raised the restore generation: between read blocks
        of the decode, between the analysis steps, and under engineLock just before the swap.
        The engines play the sound converted to the engine's rate (see convertLayerSoundsTo).
        Worker or message thread, never the audio thread: holds decodeMutex throughout and
        engineLock only for the swap; the old sound is freed after engineLock is left. */
    bool loadLayerFromAudio (int layerIndex, const juce::MemoryBlock& bytes, bool tryMp3, juce::String soundId,
                             juce::String title, juce::String role, juce::String packTitle, juce::String labelName,
                             juce::String audioUrl, juce::String localWavPath, int rootMidiNote, bool isExternalWav,
                             double* durationOut, deze::ambience::WaveformOverview* overviewOut,
                             double minAudibleSeconds, std::uint64_t onlyForRestore = 0, std::uint64_t pageRequest = 0);

    /** Converts each loaded layer's sound from its file's rate to `engineRate` (band-limited)
        and swaps it in, the player keeping its place, the grains and scatter events starting
        again; a layer whose sound a load replaced meanwhile is left to that load, which
        converts for the rate it finds when it swaps. prepareToPlay, after it has set
        `conversionRate`; converts outside engineLock, takes it for each swap; allocates. */
    void convertLayerSoundsTo (double engineRate);

    /** Numbers a new load of layer 0..3 that the page asked for (0 for any other index). A
        load carrying a number (`pageRequest` of loadLayerFromAudio) gives up, installs
        nothing and returns false once the layer's number has moved on: a newer page load,
        a clear or a restore of the layer. Checked after decodeMutex is taken, between
        read blocks and under engineLock just before the swap, so the newest request wins
        whichever finishes last. Any thread; never blocks. */
    std::uint64_t beginLayerLoadRequest (int layerIndex);

    /** Numbers a new preview request, or a stop: a preview decoded under an older number
        is not started. Any thread; never blocks. */
    std::uint64_t beginAuditionRequest() { return ++auditionRequests; }

    /** Decodes the first 30 s of `bytes` (at least 64; MP3 tried directly when `tryMp3`)
        under decodeMutex into two channels (a mono source on both) and starts it as the
        preview at the file's own rate, as playAudition does, unless preview request
        `request` has been overtaken (checked after decodeMutex is taken, between read
        blocks and under engineLock before the swap). True when this preview started.
        Worker threads; holds decodeMutex throughout, engineLock only for the swap. */
    bool playAuditionFromBytes (const juce::MemoryBlock& bytes, bool tryMp3, float volume, std::uint64_t request);
    /** Reads a regular file (not a folder, FIFO or device; at most 256 MiB) and loads it as
        loadLayerFromAudio does with the check off, the MP3 attempt for ".mp3" files and the
        file's path as `localWavPath`. An empty pack, label or address is taken from the layer
        when `soundId` is empty or names the layer's current sound (`onlyForRestore` and
        `pageRequest` as for loadLayerFromAudio). Worker or message thread; blocks on disk,
        briefly on engineLock, then as loadLayerFromAudio. */
    bool loadLayerFromFile (int layerIndex, juce::File file, juce::String soundId, juce::String title,
                            juce::String role, int rootMidiNote, bool isExternalWav, double* durationOut,
                            deze::ambience::WaveformOverview* overviewOut, juce::String packTitle,
                            juce::String labelName, juce::String audioUrl, std::uint64_t onlyForRestore = 0,
                            std::uint64_t pageRequest = 0);
    /** Unloads layer 0..3 (any other index does nothing): sound, texts other than the role,
        overview and duration go; settings and engine states stay. With `onlyForRestore` not
        0, nothing happens once a newer restore has raised the restore generation (checked
        under engineLock); with `onlyWhilePending`, nothing either once that restore's pending
        entry for the layer is gone (the user loaded or cleared the layer since). A clear
        that is not a restore's overtakes the page loads of the layer still under way. Worker
        or message thread; blocks only on engineLock; the sound is freed after it is left. */
    void clearLayer (int layerIndex, std::uint64_t onlyForRestore = 0, bool onlyWhilePending = false);

    /** Stops the scene, the audition (a preview on its way does not start) and held notes,
        and resets the master chain and every layer's engines and effect units (tails cut,
        generators reseeded). Sounds and settings stay. Message or worker thread; blocks only on engineLock. */
    void stopAllSounds();

    /** Starts the browser's preview of a decoded sound (1 or 2 channels at decodedRate) at
        `volume` (clamped to 0..1.2; not finite: 0.85), replacing any preview that plays.
        The buffer is moved into the voice by a swap under engineLock (nothing is copied,
        allocated or freed while it is held); the previous preview's samples are freed
        after it is left. With `request` not 0, nothing starts (false) once a newer preview
        request or stop has been numbered. Worker or message thread; blocks only on
        engineLock. */
    bool playAudition (juce::AudioBuffer<float>&& decoded, double decodedRate, float volume, std::uint64_t request = 0);

    /** Stops the preview and frees its samples outside engineLock; a preview still being
        fetched or decoded does not start. Worker or message thread; blocks only on
        engineLock. */
    void stopAudition();

    //==============================================================================
    // Settings from the page and the scene reader (ProcessorLayerSetters.cpp,
    // ProcessorFxSetters.cpp, ProcessorMasterSetters.cpp; their keys in SettingKeys.h).
    //
    // All of them run on the message thread (page edits) or on the thread that applies a
    // scene (the host's state thread on a project restore). Scalar settings are single atomic
    // stores; the role, filter bands, level arrays, chain order and orbit path are replaced
    // under engineLock, held only for the copy (block processing then skips one block).
    // Mirrored host parameters go through parameterBridge (its own mutex; the host's
    // listeners run on the calling thread): always and inside a gesture when
    // `onlyIfChanged` is false, only when the normalised value moves when it is true.

    /** Applies the keys present in the JSON object `params` to layer 0..3, in a fixed order,
        each clamped into its range, mirroring the automatable ones to the host. Resonator
        levels are taken from "resonatorLevels", derived from the filter curve, or filled from
        a curve preset; "fx" and the effect keys go to setLayerFxBulk. Ignores a layer index
        outside 0..3 and a value that is not an object. May block briefly on engineLock. */
    void applyLayerParams (int layerIndex, const juce::var& params, bool onlyIfChanged);

    /** Stores one setting of effect unit 0..5 (resonator .. void) by its exact key, clamped,
        and mirrors it when it has a host parameter. False for a bad layer or unit, an empty
        key or a key the unit does not know. Takes no lock of the engine. */
    bool setLayerFxParam (int layerIndex, int unit, const juce::String& key, const juce::var& value,
                          bool onlyIfChanged);

    /** Takes a chain order of exactly six elements that are a permutation of the units 0..5;
        anything else is refused (false) and changes nothing. May block briefly on engineLock. */
    bool setLayerFxOrder (int layerIndex, const juce::var& order);

    /** Applies "fxOrder", "selectedFxSlot" and the units' sub-objects ("resonator" .. "void")
        of a JSON object. False only for a bad layer or a value that is not an object. */
    bool setLayerFxBulk (int layerIndex, const juce::var& object, bool onlyIfChanged);

    /** Puts the fracture .. void units, the selected slot and the chain order of a layer back
        to their defaults; host parameters are set only where they differ. The resonator is
        left alone. May block briefly on engineLock. */
    void setLayerFxValues (int layerIndex);

    /** Applies the master keys present in a JSON object: the master host parameters, the
        transport switches, orbit, reverb, tempo, display latency and loudness mode (which
        recomputes every layer's loudness gain). Takes no lock. */
    void applyMasterParams (const juce::var& object, bool onlyIfChanged);

    /** Replaces the custom orbit path by up to 512 points ({"x", "y"} objects or [x, y]
        arrays, coordinates clamped 0..1); anything but an array empties it. Two or more
        points select orbit shape 6. The list is built first; engineLock is held for the
        swap only, and the old list is freed after it. */
    void setCustomOrbitPath (const juce::var& points);

    //==============================================================================
    // Stems, layer analysis and the page's engine snapshot (ProcessorStems.cpp,
    // ProcessorSnapshot.cpp).

    /** Renders the current scene from a snapshot of the live state into a 48 kHz, 24-bit stereo
        WAV file of 8, 16 or 30 seconds (any other duration gives 16) that loops without a
        seam: the 1.5 s rendered past the loop end fade into its start. False, with the target
        untouched, when no layer is included (none loaded, or all muted or soloed away) or the
        file cannot be written completely; the new file replaces the target only once it is
        complete. Runs on the calling thread for a time proportional to the duration (the
        editor renders its stem drags on a worker: takeStemRenderSnapshot, then
        renderStemSnapshotToWav); holds engineLock only while copying settings and
        sound references; allocates. */
    bool renderStemToWav (const juce::File& target, int durationSec);

    /** The stem's plain render before the loop crossfade: N + 72000 stereo samples at 48 kHz
        (N the duration's frames), through the same path as renderStemToWav. False, leaving
        `rendered` as it was, when no layer is included. Same threads and lock as
        renderStemToWav. */
    bool renderStemAudio (int durationSec, juce::AudioBuffer<float>& rendered);

    /** The scene of a stem render, copied from the live state at one moment. */
    struct StemRenderContext;

    /** A copy of the scene as it sounds now, for renderStemSnapshotToWav on another thread:
        null when no layer is included. Holds engineLock only while copying settings and sound
        references; allocates before it. Any thread but the audio thread (the editor takes it
        on the message thread when a stem drag is pressed). */
    std::shared_ptr<StemRenderContext> takeStemRenderSnapshot();

    /** Renders a snapshot into `target` as renderStemToWav does, reading nothing of the
        processor. `keepGoing` (optional) is called with the share rendered so far, about every
        0.1 s of audio; false from it stops the render, which then answers false with the target
        untouched. Any thread but the audio thread; runs for a time proportional to the length;
        allocates. The snapshot belongs to the calling thread while this runs. */
    static bool renderStemSnapshotToWav (StemRenderContext& snapshot, const juce::File& target, int durationSec,
                                         const std::function<bool (double)>& keepGoing = {});

    /** Tunes a layer's resonator bank to its own sound around the play position: the 24 band
        levels become its resonator levels (the previous ones move to flipGhostLevels), the
        slot is switched on and no curve preset is in force. Answers {"success", "levels"
        (rounded to three decimals), "peakBand", "peakFreqHz"} or {"success": false, "error":
        "invalid_layer" | "no_buffer" | "analysis_failed"}. Message thread; holds engineLock
        twice, each time only to copy (a sound reference and settings, then the levels); the
        analysis runs unlocked. */
    juce::var analyzeLayerSpectrum (int layerIndex);

    /** The engine state the editor's timer sends to the page: transport, the pad position
        after the orbit, master values and per-layer meters, never rounded; "hostParams" is
        `hostParams` when it is not void. Message thread; takes no lock (meters of one
        snapshot may come from different blocks). */
    juce::var buildEngineSnapshot (const juce::var& hostParams);

    //==============================================================================
    // Scene document and plug-in state (ProcessorScene.cpp, ProcessorState.cpp).

    /** The scene document of the live processor: "name" and "mood" from the arguments, or
        the stored scene name and mood where they are empty; with `includeFullPeaks` the
        four full overview series of each layer, otherwise at most 96 rounded peaks. Holds
        engineLock only while it copies what the document needs (strings, overviews, level
        arrays, the orbit path and the scalars, without allocating when the overview
        buffers it reserved first suffice), then builds the JSON values outside the lock.
        The host's state thread (inside stateMutex) or the page's native function thread;
        waits for engineLock. */
    juce::var buildSceneJson (const juce::String& name, const juce::String& mood, bool includeFullPeaks);

    /** Puts a scene's settings into the processor through the page's setters (name, mood,
        master values, orbit path, then each layer's effect reset and layer settings); any
        value that is not a JSON object is ignored. Never loads, clears or renames a sound.
        The host's state thread or the page's native function thread; takes engineLock only
        inside the setters and for the name and mood. */
    void applySceneJson (const juce::var& scene);

    /** Whether a reloaded download goes through the MP3 attempt when no format recognises it:
        unless its address ends in ".wav" in any letter case. Any thread. */
    static bool reloadTriesMp3 (const juce::String& audioUrl) { return !audioUrl.endsWithIgnoreCase (".wav"); }

    /** Restore jobs started and finished since construction (for tests and diagnostics). */
    std::atomic<int> layerReloadsStarted{0};
    std::atomic<int> layerReloadsFinished{0};

    /** The saved entries of the restored layers the reload has not reached yet (a download
        can take seconds): buildSceneJson writes their sound keys meanwhile. Set by a restore,
        cleared layer by layer by its reload, and by any load or clear of the layer. */
    deze::PendingSounds pendingSounds{numLayers};

    /** Starts the reload again for every layer whose saved sound could not be brought back
        (and for any still under way). False when there is nothing to reload or no job could
        start. Any thread but the audio thread. */
    bool retryFailedReloads();

    /** Counts the reload jobs in and out: a block the host renders offline waits for them. */
    deze::OfflineLoadGate loadGate{"Deze Zevir"};

    /** Hands each layer `layers` (saved layer objects) names to a reload job of `generation`
        of its own, side by side, each counted by `loadGate`; drops a layer's pending entry
        when its job cannot start. One restore counts once in layerReloadsStarted and, when
        its last job has ended, once in layerReloadsFinished. */
    void startLayerReloadJob (const juce::var& layers, const juce::String& mediaEndpoint, std::uint64_t generation,
                              std::shared_ptr<deze::TransferCanceller> canceller);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameterTree;
    deze::ParameterBridge parameterBridge;
    juce::AudioFormatManager formatManager;
    juce::SpinLock engineLock;
    std::mutex decodeMutex;
    std::mutex stateMutex;
    std::array<deze::ambience::ZevirLayer, numLayers> layers;
    deze::ambience::ZevirMasterChain masterChain;
    deze::ambience::ZevirAuditionVoice audition;
    deze::ambience::ZevirParameterValues parameterValues;
    double sampleRate = 44100.0; // written by prepareToPlay under engineLock
    // The rate layer sounds are converted to: the prepared rate, 0 (the file's rate) before
    // the first prepare. Loads read it before they convert and again under engineLock.
    std::atomic<double> conversionRate{0.0};

    std::atomic<bool> scenePlaying{false};
    std::atomic<bool> syncToHost{true};
    std::atomic<bool> midiGateMode{false};
    std::atomic<bool> morphMacroCoupling{true};
    std::atomic<int> orbitShape{0};       // 0..6
    std::atomic<double> orbitBars{8.0};   // 0.25..32 bars of four beats
    std::atomic<int> reverbMode{1};       // 0..5
    std::atomic<int> luftsMode{1};        // 0 off, 1 -14 LUFS, 2 -18 LUFS
    std::atomic<int> visualLatencyMs{80}; // 0..250, kept for the page
    std::atomic<double> bpm{120.0};       // 30..300
    std::atomic<bool> hostIsPlaying{false};
    std::atomic<float> effectiveX{0.5f}, effectiveY{0.5f};
    std::atomic<int> activeMidiNote{60};
    std::atomic<int> heldNoteCount{0};

    // Audio thread only.
    double beatClock = 0.0;
    double orbitPhase = 0.0;
    bool wasHostPlaying = false;

    std::vector<deze::ambience::OrbitPoint> customOrbitPath; // under engineLock
    juce::String savedEditorStateJson;                       // under stateMutex
    juce::String sceneName{"Cyberpunk Rain"};                // under engineLock
    juce::String sceneMood{"cyberpunk_rain"};                // under engineLock

    /** The processor's worker threads: state reloads and the editor's layer loads,
        auditions and downloads. Stopped and joined first by the destructor. */
    deze::platform::WorkerGroup workers;

    /** Raised by the destructor before it waits for `workers`: the page's sound downloads
        end at their next network slice. */
    deze::TransferCanceller pageTransfers;

    /** The newest page load of each layer and the newest preview request (see
        beginLayerLoadRequest, beginAuditionRequest). */
    std::array<std::atomic<std::uint64_t>, numLayers> layerLoadRequests{};
    std::atomic<std::uint64_t> auditionRequests{0};

private:
    static BusesProperties makeOutputBuses();
    void cacheParameterPointers();

    // Block processing and loading.

    /** What block processing keeps of one layer between the block snapshot and the meters. */
    struct LayerBlockState
    {
        bool audible = false; // loaded, not muted, not silenced by a solo
        bool tail = false;    // its void unit still rings while the gate is closed
        int outputBusMode = 0;
        double energy = 0.0;
        float waveRateHz = 0.32f;
        deze::ambience::LayerPan pan;
        deze::ambience::LayerFxRecords fx;
        deze::ambience::LayerVoiceValues values;
    };
    std::array<LayerBlockState, numLayers> blockLayers; // audio thread only

    /** Samples block processing renders per chunk with the gate open. */
    static constexpr int renderChunk = 256;
    /** One chunk's per-sample values: transport beat, morph weights, filter tilt, and each
        layer's voice after its chain (before gain and pan). Audio thread only. */
    struct ChunkFrames
    {
        std::array<double, renderChunk> beat{};
        std::array<std::array<float, numLayers>, renderChunk> weights{};
        std::array<float, renderChunk> tilt{};
        std::array<std::array<float, renderChunk>, numLayers> left{}, right{};
    };
    ChunkFrames chunkFrames;

    // The steps of processBlock, all on the audio thread, never waiting or allocating.
    /** Counts held notes and takes the last note-on's number. No lock. */
    void recordMidi (const juce::MidiBuffer& midi) noexcept;
    /** Puts the synced wave, gate and sweep phases where the host's start position puts them.
        Holds engineLock (taken by processBlock). */
    void realignSyncedPhases (double position) noexcept;
    /** Plays the layers (gate open) or their void and reverb tails (gate closed) into the
        buses and publishes the morph point and meters. Holds engineLock. */
    void renderLayers (juce::AudioBuffer<float>& buffer, bool gateOpen, double tempo, bool followHost,
                       double hostPosition) noexcept;
    /** Level, wave phase, playhead and grain meters of each layer. Holds engineLock. */
    void updateMeters (int numSamples) noexcept;
    /** Adds the browser's preview to the main bus. Holds engineLock. */
    void mixAudition (juce::AudioBuffer<float>& buffer) noexcept;

    // Setters.

    /** Sets a host parameter to a plain value, always (page edits) or only when it moves
        (scenes). Same threads as the setters; takes the bridge's mutex. */
    void setHostParameter (const juce::String& paramId, float value, bool onlyIfChanged);

    /** Sets the host parameter "layerA".."layerD" + `suffix` to `value`. */
    void mirrorToHostParameter (int layerIndex, const char* suffix, float value, bool onlyIfChanged);

    /** Stores `value` into a layer field, then sets its host parameter; answers true. */
    bool mirrorToHostParameter (int layerIndex, deze::ambience::AtomicSetting<float>& field, const char* suffix,
                                float value, bool onlyIfChanged);

    /** Hands each property of one unit's sub-object to setLayerFxParam, in stored order;
        unknown names are skipped. False when `object` is not an object. */
    bool applyLayerFxObject (int layerIndex, int unit, const juce::var& object, bool onlyIfChanged);

    /** The filter bands, the resonator levels (given, derived or from a curve preset) and the
        ghost levels of one applyLayerParams call, each under engineLock. */
    void applyLayerBandsAndLevels (int layerIndex, const juce::DynamicObject& params, bool onlyIfChanged);

    // Stems, analysis, snapshot.
    // Reads the host parameters, then copies the layers' settings, sounds and the orbit path
    // under engineLock without allocating. False when no layer is included.
    bool takeStemSnapshot (StemRenderContext& context);
    // Seeds and prepares the render's engines, units and master chain for 48 kHz. Allocates.
    static void prepareStemRender (StemRenderContext& context);
    // One stereo sample of the render at a beat position; the render's thread, no allocation.
    static void renderStemSample (StemRenderContext& context, double beat, float& left, float& right);

    // Scene and state.
    struct LayerReloadTask
    {
        juce::var layers;           // the restored "layers" array, read only
        juce::String mediaEndpoint; // the only origin a layer's sound may be downloaded from
        std::uint64_t generation = 0;
        std::shared_ptr<deze::TransferCanceller> canceller;
    };

    /** Body of a restore's reload job (a worker of `workers`): reloads, in array order, each
        loaded layer from its local file, or from its address when that lies on the catalog's
        media host (`mediaEndpoint`). Its loads run under its generation, so a newer restore
        or the teardown stops them at the next read block and no sound of an older restore
        lands after a newer one's settings; a layer whose reload fails is left silent and
        keeps its saved record (marked failed in `pendingSounds`). */
    void reloadLayersInBackground (const LayerReloadTask& task, const deze::platform::WorkerStop& stop);

    /** Supersedes every running reload job: a new generation (raised under engineLock, so a
        load's check-and-swap lies wholly before or after it), and the current download
        cancelled. Returns the generation a new job runs under and the canceller it uses.
        Any thread but the audio thread; blocks only briefly on reloadMutex and engineLock,
        never on a load in progress. */
    std::pair<std::uint64_t, std::shared_ptr<deze::TransferCanceller>> supersedeLayerReloads();

    /** Whether a load or clear of restore generation `onlyForRestore` (0: not a restore's)
        must give up. Any thread. */
    bool isRestoreSuperseded (std::uint64_t onlyForRestore) const noexcept
    {
        return onlyForRestore != 0 && reloadGeneration.load() != onlyForRestore;
    }

    std::mutex reloadMutex;                                   // reloadCanceller; never held during a load
    std::atomic<std::uint64_t> reloadGeneration{0};           // raised under reloadMutex and engineLock
    std::shared_ptr<deze::TransferCanceller> reloadCanceller; // under reloadMutex

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DezeZevirAudioProcessor)
};
