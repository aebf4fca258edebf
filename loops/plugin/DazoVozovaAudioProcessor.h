#pragma once

#include "loops/engine/lane/EngineSnapshot.h"
#include "loops/engine/lane/Lane.h"
#include "loops/engine/lane/OfflineLaneRender.h"
#include "loops/engine/lane/PlaybackGeometry.h"
#include "loops/engine/strip/MasterChain.h"
#include "platform/workers/WorkerGroup.h"
#include "suite/plugin/OfflineLoadGate.h"
#include "suite/plugin/ParameterBridge.h"
#include "suite/plugin/PendingSounds.h"
#include "suite/state/CatalogTransfer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** The audio processor of "Deze Loops": output buses, host parameters, the parameter
    bridge, the locks and the plain parameter snapshot the audio thread reads. The engine
    itself lives in loops/engine; this class stays a thin shell around it.

    Threads: the host constructs it and calls prepareToPlay on a thread of its choosing,
    processBlock on its audio thread (which takes no mutex), state calls on any thread; the
    editor and the workers of its native functions call the public members.
*/
class DazoVozovaAudioProcessor : public juce::AudioProcessor
{
public:
    DazoVozovaAudioProcessor();
    ~DazoVozovaAudioProcessor() override;

    const juce::String getName() const override { return "Deze Loops"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    /** Writes the state blob: version 3, the page's instance-state JSON and the parameter
        tree as XML. Any thread the host chooses. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a blob of version 1, 2 or 3: keeps the page's JSON, applies what the engine
        needs of it (seed, flags, master values, each lane's mix, region, effects, routing and
        lock), then restores the parameter tree, and leaves the lanes' sounds to the background
        reload (startLaneReloads): nothing is decoded on the calling thread. Anything that is
        not such a blob changes nothing. Any thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Copies the host parameters' current values into the plain fields the engine reads.
        A parameter whose pointer is missing keeps its field. Audio thread and renders.
    */
    void readParameterSnapshot();

    /** Sends a lane's current DSP settings to its host parameters (only values that moved). */
    void republishLaneToHost (int laneIndex);

    //==============================================================================
    // Lanes and sound loading (ProcessorLoading.cpp). Lane indices are 0..3; any other index
    // does nothing and returns false. Lock order everywhere: decodeMutex, then
    // engineSpinLock; metadataMutex only after the spin lock has been released.

    /** Decodes sound bytes (WAV, AIFF, FLAC, Ogg Vorbis, MP3) into `out`, resampled to the
        current host rate when that is known and differs by more than 1 Hz (see
        deze::loops::decodeSound for what is refused). `outSampleRate` is the rate of `out`.
        Loading threads; allocates.
    */
    bool decodeAudio (const void* data, size_t size, juce::AudioBuffer<float>& out, double& outSampleRate);

    /** Decodes the bytes (at their file's rate: the outline and the length need no
        conversion) and returns `pointCount` (10..1000) normalised waveform points and the
        duration in seconds; false once the processor is going away, which stops the decode
        and the points within a few milliseconds. Worker threads.
    */
    bool computeWaveformPeaks (const juce::MemoryBlock& bytes, int pointCount, juce::Array<float>& peaks,
                               double& durationSeconds);

    /** Decodes, analyses and measures a sound and swaps it into a lane, which starts, queues
        or stays stopped (see setLanePlaying). On failure the lane is untouched. With both
        `peaksOut` and `durationOut`, 500 waveform points and the duration are returned.
        Worker threads and the state restore; decodes without holding decodeMutex (loads of
        other lanes and prepareToPlay never wait for it), then takes it to swap the sound in,
        the engine spin lock only for the swap itself.
    */
    bool loadLaneFromBytes (int lane, const juce::MemoryBlock& bytes, bool isMp3, const juce::String& soundId,
                            const juce::String& title, float volume, bool isLoop, double bpmHint, bool autoPlay,
                            juce::Array<float>* peaksOut, double* durationOut);

    /** Why the lane's last load failed when the cause is worth telling the person (a sound
        too large for the memory still free), else empty. Any thread; the metadata mutex. */
    juce::String loadFailureOf (int lane);

    /** Numbers a new load of a lane from the page (message thread). A load that carries
        an older number than the lane's newest is dropped before it reaches the lane, so a
        slow load that ends last cannot replace a newer one. 0 for an index outside 0..3. */
    juce::uint64 beginLaneLoadRequest (int lane);

    /** Whether `request` is still the newest load of the lane asked for. Any thread. */
    bool isNewestLaneLoad (int lane, juce::uint64 request) const noexcept
    {
        return lane >= 0 && lane < numLanes && laneLoadRequests[(size_t) lane].load() == request;
    }

    /** The number of the lane's newest load, without asking for a new one: a page's restore
        of the lane's own saved sound runs under it beside the project's reload, and gives way
        to any load the person asks for later. 0 for an index outside 0..3. Any thread. */
    juce::uint64 currentLaneLoadRequest (int lane) const noexcept
    {
        return lane >= 0 && lane < numLanes ? laneLoadRequests[(size_t) lane].load() : 0;
    }

    /** loadLaneFromBytes for the load numbered `request` by beginLaneLoadRequest: false
        without touching the lane when a newer load of the lane was requested meanwhile
        (checked under decodeMutex, just before the sound is swapped in). With `keepIfHeld`,
        a lane that already holds `soundId` when the load gets the decode mutex keeps it and
        the load counts as done (true, no peaks): the page's restore and the project's reload
        of one saved sound load it once. Worker threads. */
    bool loadLaneFromBytesForRequest (int lane, juce::uint64 request, const juce::MemoryBlock& bytes, bool isMp3,
                                      const juce::String& soundId, const juce::String& title, float volume, bool isLoop,
                                      double bpmHint, bool autoPlay, juce::Array<float>* peaksOut, double* durationOut,
                                      bool keepIfHeld = false);

    /** Loads a file as a loop (MP3 when named ".mp3"; a WAV is read as it decodes): only a
        regular file of at most 256 MiB, opened without blocking (false for an empty or relative
        path, a folder, a device, a FIFO, a larger or unreadable file). Worker threads. */
    bool loadLaneFromFile (int lane, const juce::String& path, const juce::String& soundId, const juce::String& title,
                           float volume, double bpmHint, bool autoPlay);

    /** Reloads every loaded lane whose sound id equals `soundId` exactly (case-sensitive)
        from `file`, the sound's newly downloaded WAV: the lane keeps playing (or stays
        stopped), keeps its gain, mute, solo, pitch, loop region and effects, title and tempo,
        and shows `file` as its local WAV. A lane whose reload fails keeps its sound. Returns
        the number of lanes reloaded. Worker threads; holds decodeMutex only to swap each
        lane's sound in, the engine spin lock only for each swap.
    */
    int swapSoundIntoLanes (const juce::String& soundId, const juce::File& file);

    /** Removes a lane's sound; the lanes behind it move up so loaded lanes stay contiguous
        from lane 0, and the host parameters of the moved lanes follow them. Message thread.
    */
    void clearLane (int lane);

    /** Empties every lane and returns its controls (not mute and solo) to their defaults. */
    void clearAllLanes();

    /** The loudness-normalisation gain of a lane's sound under the current loudness mode. */
    float loudnessNormalisationGain (const deze::loops::Lane& lane) const;

    //==============================================================================
    // Lane and master controls (ProcessorControls.cpp). Values with a host parameter are
    // written to it through parameterBridge as well as to the engine field. Out-of-range
    // values are clamped; lane indices outside 0..3 do nothing. Message thread, the state
    // restore or the downloader's worker; none of them waits for the audio thread.

    /** Stops (`play` false), or starts, queues or seeks a loaded lane. `seekRatio` < 0 keeps
        the start rules (queued to the next boundary when synced with the host playing,
        aligned to the host at division 3, else in step with a playing lane); 0..1 jumps to
        that share of the loop and plays at once. Starting a lane with the audition's sound
        stops the audition; starting a muted lane unmutes it. With `joinsMidSong` (a restored
        lane whose sound came in while the host plays) a synced start waits for the next bar
        line whatever the start quantization, and the lane fades in from silence as one
        returning after a rate change does.
    */
    void setLanePlaying (int lane, bool play, double seekRatio, bool joinsMidSong = false);

    /** Stops every lane (not the audition voice). */
    void stopAllLanes();

    /** Loop region in beats, phase offset, speed (snapped to 0.5, 1 or 2) and direction. A
        loaded lane whose region or direction changed is re-phased. */
    void setLaneRegion (int lane, double loopStartBeats, double loopLengthBeats, double phaseOffsetBeats,
                        float speedMultiplier, bool reversePlayback);

    /** Every lane's speed, snapped to 0.5 (below 0.7), 2 (above 1.4) or 1; play positions
        are not re-aligned. */
    void setAllLaneSpeeds (float speedMultiplier);

    void setLanePitch (int lane, float semitones);
    void setLaneMix (int lane, float volume, bool mute, bool solo, bool fromPreset);

    /** Any of "hpfHz", "lpfHz", "lowGainDb", "highGainDb", "driveAmt", "punchAmt", "pitch",
        "pan", "volume"; absent keys and non-objects change nothing. */
    void setLaneDsp (int lane, const juce::var& values, bool fromPreset);

    /** All nine DSP values at once; with `mirrorToHost` also to the host parameters. */
    void applyLaneDsp (int lane, float hpfHz, float lpfHz, float lowGainDb, float highGainDb, float driveAmt,
                       float punchAmt, float pan, float gain, float pitch, bool mirrorToHost);

    /** Replaces the lane's sound metadata under metadataMutex; an empty `localWavPath` and a
        null or empty `peaks` keep the previous ones. */
    void setLaneMetadata (int lane, const juce::String& productId, const juce::String& packTitle,
                          const juce::String& labelName, const juce::String& key, const juce::String& artwork,
                          const juce::String& audioUrl, const juce::String& localWavPath,
                          const juce::Array<float>* peaks);

    /** Rounded to whole semitones, -12..12. */
    void setGlobalPitch (float semitones, bool fromPreset);

    /** Any of "glue", "djFilter", "width", "gain", "reverbMix", "reverbMode". */
    void setMasterDsp (const juce::var& values, bool fromPreset);
    void applyMasterValues (float glue, float djFilter, float width, float output, float reverb, int reverbMode);

    /** "-14", "-14dB", "-14 LUFS" select -14 LUFS; "-18", "-18dB", "-18 LUFS" -18 LUFS;
        any other text turns normalisation off. Every lane's gain follows. */
    void setLoudnessMode (const juce::String& mode);

    /** Turning sync off starts queued lanes and a queued audition at once. */
    void setSyncEnabled (bool enabled);

    /** Start quantization: 0 a bar, 1 half a bar, 2 a quarter bar, 3 at once. Division 3
        starts whatever waits for a boundary. */
    void setQuantizeDivision (int division);

    /** Starts at once the lanes and the audition voice that wait for a boundary. */
    void releaseQueuedStarts();

    /** Refits every loaded lane and the audition voice to the new loop lengths, under the
        engine spin lock so all positions change between two blocks. */
    void setSmartLoopEnabled (bool enabled);

    //==============================================================================
    // Engine snapshot: read-only queries for the editor and the renders. Message thread or
    // a render worker; they take only the metadata mutex, never the engine lock.

    /** Copies the state the page shows into a new record. */
    deze::loops::EngineSnapshot getEngineSnapshot();

    /** A lane's loop length in beats by the loop-beats rule; 4 for an index outside 0..3. */
    double getLaneLoopBeats (int laneIndex) const;

    /** Whether a lane would sound different from its plain file (its region, speed,
        direction, pitch, filters, EQ, drive, punch, pan, gain or tempo differ from neutral).
    */
    bool laneNeedsProcessing (int laneIndex);

    //==============================================================================
    // Real-time rendering of one lane (ProcessorLaneRender.cpp).

    /** Advances `lane` by `numSamples` output samples and adds its audio into `out` from
        `startSample` on: with `withStrip` a loop lane through its strip and the global
        transposition, without it the audition voice with a smoothed gain and its own pitch.
        `advanceOnly` moves the position without audio; `gainScale` multiplies the lane's gain
        (1 audible, 0 fading out). When the delay of the lane's path steps (a move between
        the direct and the stretched path, or another rate moving it by more than half a
        millisecond), the stretcher is re-primed at the position heard so far and the old
        path fades out over 5 ms (at most `delayPrimesLeft` such primes); a smaller drift is
        absorbed by steering the stretcher's input by up to 1 %. Audio thread (or a
        test standing in for it), with the engine spin lock held; never allocates unless the
        sample rate changed since the stretcher was configured.
    */
    void renderLane (deze::loops::Lane& lane, juce::AudioBuffer<float>& out, int startSample, int numSamples,
                     bool withStrip, bool advanceOnly, float gainScale);

    /** Renders the next `length` samples of `lane`'s current playback path into its path
        crossfade, before the stretcher is re-primed for another delay. Audio thread, engine
        spin lock held; never allocates. */
    void renderOldPath (deze::loops::Lane& lane, const deze::loops::PlaybackGeometry& geometry, int length) noexcept;

    /** Blocks left silent because a loader or control held the engine spin lock. Any thread. */
    std::atomic<juce::int64> lockedOutBlocks{0};

    /** Stretcher primes that `renderLane` may still run for a delay step: processBlock allows
        one per real-time block, none once a start or seek primed a stretcher in it (a lane
        then waits for a later block on its old path), and no limit outside processBlock or
        when the host renders offline. Audio thread only. */
    int delayPrimesLeft = std::numeric_limits<int>::max();

    //==============================================================================
    // Audition voice (ProcessorAudition.cpp).

    /** Decodes and analyses a sound, loads it into the audition voice and starts, queues or
        aligns it with the host or the playing lanes. False (voice unchanged) when the bytes
        cannot be decoded. Worker threads; holds decodeMutex throughout, the engine spin lock
        only for the swap.
    */
    bool startAudition (const juce::MemoryBlock& bytes, bool isMp3, const juce::String& soundId,
                        const juce::String& title, bool isLoop, float volume, double bpmHint, bool isOneShot);

    /** startAudition for a page request that a newer request, stop or pause may overtake:
        `stillWanted` is asked under the engine spin lock just before the swap (so a stop
        that came first cannot be undone by this start); false, voice unchanged, when it
        says no. `stillWanted` must be quick and must not lock. Worker threads. */
    bool startAudition (const juce::MemoryBlock& bytes, bool isMp3, const juce::String& soundId,
                        const juce::String& title, bool isLoop, float volume, double bpmHint, bool isOneShot,
                        const std::function<bool()>& stillWanted);

    /** Keeps the voice loaded at its position but neither playing nor queued. Takes the
        engine spin lock, so the block being rendered cannot start it again afterwards.
        Message thread. */
    void pauseAudition();

    /** Moves a loaded voice to `progress` (0..1) of its length; nothing when none is
        loaded. Message thread; atomic stores only. */
    void seekAudition (double progress);

    /** Stops and unloads the voice; its buffer stays allocated until the next start. Message
        thread; takes the engine spin lock. */
    void stopAudition();

    /** Continues a loaded voice, queued to the next boundary when synced with the host
        playing. Message thread; atomic stores only. */
    void resumeAudition();

    //==============================================================================
    // Offline rendering (ProcessorOfflineRender.cpp). Render workers of the editor; the
    // lanes are copied under decodeMutex, the render takes no lock, never touches the
    // engine spin lock, and the audio thread keeps running. On failure `error` (when not
    // null) receives the reason and the destination keeps its previous contents.

    /** One pass of a lane's loop region with its stretch, pitch and effects, soft-clipped,
        as a 24-bit stereo WAV file at the host rate (at most 120 s). */
    bool renderLaneToWav (int lane, const juce::File& destination, juce::String* error);

    /** Every audible lane for the length of the longest one, through a fresh master chain,
        as a 24-bit stereo WAV file (at most 120 s). The lanes render side by side on up to
        setMixRenderThreads threads (started and joined inside the call) while the calling
        thread sums them in lane order and runs the master chain block by block behind them,
        so the file is the same bit for bit whatever the thread count. */
    bool renderMixToWav (const juce::File& destination, juce::String* error);

    /** Threads a mix render may use for its lanes: 1 renders them one after another on the
        calling thread; 0 (the default) one per stretched or transposed lane when there are at
        least two (at most four and at most the cores), else one. Any thread; an atomic store
        read by the next render. */
    void setMixRenderThreads (int threads) noexcept { mixRenderThreads = std::max (0, threads); }

    /** Adds the processed lane copy into samples 0 .. count - 1 of both channels of `out`. */
    void renderLaneOffline (deze::loops::LaneRenderCopy& copy, const deze::loops::PlaybackGeometry& geometry,
                            double rate, juce::AudioBuffer<float>& out, int count);

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    deze::ParameterBridge parameterBridge;

    std::mutex instanceStateMutex;
    juce::String instanceStateJson;
    std::atomic<int> instanceSeed{1337}; // page, state restore and snapshot: any thread

    std::atomic<double> currentSampleRate{44100.0};
    std::atomic<int> currentBlockSize{512};
    std::atomic<double> hostBpm{120.0};
    std::atomic<int> timeSigNumerator{4}, timeSigDenominator{4};
    std::atomic<double> hostPpq{0.0};
    std::atomic<bool> hostIsPlaying{false}, isNonRealtime{false};
    std::atomic<double> lastBlockPpq{-1.0}, auditionAnchorPpq{-1.0e9}, auditionQueuedAtPpq{-1.0};
    std::atomic<bool> syncEnabled{true}, bpmSyncEnabled{true}, smartLoopEnabled{true};
    std::atomic<int> quantizeDivision{0};
    std::atomic<bool> auditionQueued{false};
    std::atomic<int> loudnessMode{0};

    // Plain master values; written by the snapshot, read by the audio thread.
    std::atomic<float> globalPitchSemitones{0.0f}, masterGlue{0.0f}, masterDjFilter{0.0f}, masterWidth{1.0f},
        masterOutput{1.0f}, masterReverb{0.0f};
    std::atomic<int> masterReverbMode{0};

    std::atomic<float> masterMeterLeft{0.0f}, masterMeterRight{0.0f}, loudnessEstimateLufs{-70.0f};
    double loudnessMeanSquare = 0.0; // audio thread only

    deze::loops::MasterChain masterChain;
    deze::loops::Lane auditionLane;
    std::array<deze::loops::Lane, 4> lanes;

    juce::AudioBuffer<float> stretcherInputBuffer, stretcherOutputBuffer, mixBuffer, laneBuffer;
    juce::AudioFormatManager formatManager;
    // Held while a lane's or the audition voice's sound, or the rate, changes: loads swap in
    // what they decoded without it, prepareToPlay never waits for a decode.
    std::mutex decodeMutex;
    std::mutex metadataMutex;
    // Held while a load or the rate worker converts a sound to the engine's rate: one sound at
    // a time is held at two rates. Taken with no other lock but, at most, decodeMutex.
    std::mutex conversionMutex;
    juce::SpinLock engineSpinLock;
    juce::String hostName{"Bitwig Studio"};

    /** Set by clearLane while lanes move and their host parameters are republished. */
    std::atomic<bool> laneParametersMoving{false};

    /** The worker threads of the editor's native functions that use this processor (loading,
        peaks, renders). Stopped first by the destructor (before the rate worker), which waits
        for every worker to return before anything they use is destroyed. */
    deze::platform::WorkerGroup workers;

    static constexpr int numLanes = 4;

    /** Counts in and out the lanes a restore brings back in the background and the decodes
        for a new rate: a block the host renders offline waits for them. */
    deze::OfflineLoadGate loadGate{"Deze Loops"};

    /** The saved lane records of a restore whose sounds are fetched in the background, and
        of those that could not be brought back (marked failed with the reason). */
    deze::PendingSounds pendingSounds{numLanes};

    /** An offline render gave up on loads that stopped moving on: each lane still loading its
        saved sound is marked failed with that reason (the page's notice names it), and the
        lanes the render goes on without are logged. The offline block's thread (the gate's
        onStall); takes decodeMutex, the metadata mutex and the pending records' mutex. */
    void reportLanesMissingFromRender();

    /** Starts the background reload again for every lane whose saved sound could not be
        brought back and every lane still loading: all the records kept. False when none has
        failed. Any thread but the audio thread. */
    bool retryFailedReloads();

    /** The restore's lanes that name a sound (records with their "index"), one job of
        `workers` each, side by side: the saved local file, else the samples folder's file, the
        cache or the media host, decoded and loaded with the saved region and texts. Reloads of
        an earlier restore are superseded (downloads and decodes stop). Host's thread; reads
        and decodes nothing itself. */
    void startLaneReloads (const std::vector<juce::var>& byLane);
    std::atomic<std::uint64_t> laneReloadGeneration{0};

private:
    /** What loading learns of a decoded sound: its tempo and loop analysis, loudness and the
        length that counts as the loop. */
    struct SoundAnalysis
    {
        double rate = 44100.0;
        double taggedBpm = 0.0, inferredBpm = 0.0, loopLengthSamples = 0.0, loopBeats = 4.0, taggedBeats = 4.0;
        float lufs = -14.0f, peak = 0.0f, normalisation = 1.0f;
        double playable = 0.0;
    };

    /** A sound's `bytes`, or else its `file` (a WAV is read as it decodes); `cancelled`, asked
        before every block of frames, stops a load no longer wanted within one block. */
    struct SoundInput
    {
        const juce::MemoryBlock* bytes = nullptr;
        const juce::File* file = nullptr;
        bool isMp3 = false;
        std::function<bool()> cancelled;
    };

    /** `request` with a cancel that also says yes once the processor is going away: every
        stage of a load looks at it within a few milliseconds of work. */
    SoundInput stoppable (const SoundInput& request);

    /** Decodes a sound for a lane or the audition voice: at the file's rate an MP3 loses its
        encoder delay (from its header; without one, an MP3 loop with smart loop on is cut to
        its whole beats), then the sound is resampled to `targetRate` (the caller's reading of the
        engine's rate; nothing here reads it again), a loop with its start following its end.
        `trimBpm` below 0 lets the load judge the whole-beat cut and
        returns the tempo it used (0: none); 0 or a tempo repeats an earlier load's cut.
        `leadIn` receives what the resampled sound rings into before its first sample;
        `fileRate`, when given, the rate the sound was decoded at; `failure`, why a sound too
        large for the memory still free was refused. Loading threads, with or
        without decodeMutex; allocates.
    */
    bool decodeSoundAtHostRate (const SoundInput& input, bool isLoop, const juce::String& title, double bpmHint,
                                double targetRate, juce::AudioBuffer<float>& out, double& outSampleRate,
                                double& trimBpm, deze::loops::LoopLeadIn& leadIn, double* fileRate = nullptr,
                                juce::String* failure = nullptr);

    /** Whether converting `audio` from `sourceRate` to `targetRate` fits in the memory still
        free (the converted copy is held beside it for a moment); else `failure` (when given)
        receives the words for it. True when nothing is converted. Loading threads. */
    static bool convertsInMemory (const juce::AudioBuffer<float>& audio, double sourceRate, double targetRate,
                                  juce::String* failure);

    /** Analyses a sound decoded at `rate`, a tempo it cannot tell falling back to
        `referenceBpm` (no lock needed). `cancelled` is asked every few milliseconds of work; a
        cancelled analysis is the caller's to discard. */
    SoundAnalysis analyseSound (const juce::AudioBuffer<float>& audio, double rate, double bpmHint,
                                const juce::String& title, bool isLoop, bool isOneShot, double referenceBpm,
                                const std::function<bool()>& cancelled = {}) const;

    /** A sound decoded and analysed for a load, at the rate the engine ran at meanwhile. */
    struct DecodedSound
    {
        juce::AudioBuffer<float> audio;
        deze::loops::LoopLeadIn leadIn;
        double trimBpm = -1.0, referenceBpm = 0.0;
        SoundAnalysis analysis;
        juce::Array<float> peaks; // waveform points, when asked for
        juce::String failure;     // why it failed, when the cause is worth telling (memory)
    };

    /** Decodes (see decodeSoundAtHostRate, `periodic` for a loop that repeats) and analyses a
        sound without holding decodeMutex, then takes it and returns holding it. A rate change
        that prepareToPlay made in between is caught under the mutex and the sound resampled
        to the new rate (when still at its file's rate) or decoded again, so what the caller
        swaps in is at the engine's rate. With `peakPoints` above 0
        the waveform's points come too. An empty lock: not decodable, or cancelled. Loading
        threads; allocates. */
    std::unique_lock<std::mutex> decodeForLoad (const SoundInput& input, bool periodic, bool isLoop, bool isOneShot,
                                                const juce::String& title, double bpmHint, DecodedSound& out,
                                                int peakPoints = 0);

    /** Swaps `audio` (with its lead-in) into a lane or the audition voice and sets the fields
        every load sets; the caller holds the engine spin lock and frees what `audio` holds
        afterwards. */
    static void installSound (deze::loops::Lane& lane, juce::AudioBuffer<float>& audio,
                              const deze::loops::LoopLeadIn& leadIn, const SoundAnalysis& analysis, bool isLoop,
                              bool isOneShot) noexcept;

    /** Every lane load (see loadLaneFromBytes), remembering the sound's file, else its bytes;
        one cancelled before its swap leaves the lane untouched (false). */
    bool loadLane (int lane, const SoundInput& input, const juce::String& soundId, const juce::String& title,
                   float volume, bool isLoop, double bpmHint, bool autoPlay, juce::Array<float>* peaksOut,
                   double* durationOut, juce::uint64 request = 0, const juce::String* replacingSoundId = nullptr,
                   bool keepIfHeld = false);

    /** Supersedes every running reload: a new generation and a new canceller, the current
        downloads cancelled. Any thread but the audio thread; never waits for a load. */
    std::pair<std::uint64_t, std::shared_ptr<deze::TransferCanceller>> supersedeLaneReloads();

    /** Hands the lanes of `byLane` (records with their "index") to one reload job each. */
    void launchLaneReloads (const std::vector<juce::var>& byLane, std::uint64_t generation,
                            const std::shared_ptr<deze::TransferCanceller>& canceller);

    /** One lane's reload (a worker of `workers`): see startLaneReloads. */
    void reloadLane (const juce::var& entry, juce::uint64 request, std::uint64_t generation,
                     const deze::TransferCanceller& canceller, const juce::String& mediaEndpoint,
                     const deze::platform::WorkerStop& stop);

    std::mutex reloadMutex; // reloadCanceller
    // Held while a restore or "Try again" starts its reloads: from its generation to its
    // lanes' load numbers, one start is never interleaved with another's (a restore on the
    // host's thread beside a retry on the page's numbered the lanes' loads out of order, so
    // each gave way to the other and the lane stayed empty).
    std::mutex reloadStartMutex;
    std::shared_ptr<deze::TransferCanceller> reloadCanceller; // under reloadMutex

    /** Loads `path` into a lane only while the lane still holds `soundId`: checked under the
        decode mutex just before the swap, so a lane cleared, moved or given another sound
        while the file was read and decoded keeps what it has. The lane stays playing (or
        queued again) or stopped as it is at the swap, whatever it was when the reload was
        asked for. Takes no load number, so a page load asked for meanwhile still wins. */
    bool reloadLaneFromFile (int lane, const juce::String& path, const juce::String& soundId, const juce::String& title,
                             float volume, double bpmHint);

    // Why each lane's last load failed, when worth telling (loadFailureOf); under metadataMutex.
    std::array<juce::String, 4> laneLoadFailures;

    // The newest page load of each lane (beginLaneLoadRequest).
    std::array<std::atomic<juce::uint64>, 4> laneLoadRequests{};

    //==============================================================================
    // Following a change of the host rate (ProcessorRateChange.cpp). A sound decoded for
    // another rate than the engine's stays silent (its position keeps running) until it has
    // been decoded again at the engine's rate and swapped in with its position scaled.

    /** Whether a lane's sound is at the engine's rate. Audio thread with the engine spin lock
        held, or any thread under decodeMutex. */
    bool soundAtEngineRate (const deze::loops::Lane& lane) const noexcept;

    /** Remembers where a lane's newly installed sound came from (its `file`, whose bytes hash
        to `fileHash`, else its `bytes`) and what its analysis was judged with (the tempo hint,
        title and reference tempo); frees the previous source. Loading threads, decodeMutex
        held; allocates. */
    static void keepSoundSource (deze::loops::Lane& lane, const juce::MemoryBlock* bytes, const juce::File* file,
                                 juce::uint64 fileHash, bool isMp3, double trimBpm, double bpmHint,
                                 const juce::String& title, double referenceBpm);

    /** Forgets a lane's sound source and frees it. decodeMutex held; not under the spin lock. */
    static void forgetSoundSource (deze::loops::Lane& lane);

    /** Decodes a loaded sound again at the engine's rate (from its kept bytes or unchanged
        file, else by resampling what it holds) and swaps it in with its sample positions and
        loop length scaled by the ratio of the rates; with `fadeIn` a playing sound fades in.
        False when the sound is empty or already at the rate. The source is copied under
        decodeMutex and decoded without it; the result lands only while the slot still holds
        the same sound and the rate is the one decoded for (true otherwise as well, so the
        caller looks again). Takes the engine spin lock for the swap. */
    bool bringSoundToEngineRate (deze::loops::Lane& lane, bool isAudition, bool fadeIn);

    /** Brings every loaded lane and the audition voice to the engine's rate, one sound at a
        time. The rate worker (with `fadeIn`), or prepareToPlay when rendering offline. */
    void bringSoundsToEngineRate (bool fadeIn);

    /** Wakes the rate worker (starting its thread on first use); false when no worker can
        run. Any thread but the audio thread; takes only the worker's own mutex. */
    bool requestRateConversion();
    int rateRequestsCounted = 0; // in `loadGate`, under rateWorkerMutex

    /** Stops the rate worker and waits for it (its decode gives up within a block). Destructor. */
    void stopRateWorker();

    void rateWorkerLoop();

    // Lane loading and control helpers (ProcessorLoading.cpp, ProcessorControls.cpp).
    double engineRate() const noexcept;
    deze::loops::PlaybackGeometry geometryOf (const deze::loops::Lane& lane, bool withGlobalPitch) const noexcept;
    void writeHostParameter (const juce::String& paramId, float value, bool fromPreset);
    void writeLaneParameter (int lane, int fieldIndex, float value, bool fromPreset);
    void resetLaneControls (deze::loops::Lane& lane, bool resetGain) noexcept;
    /** Clears every lane's strip, gain smoother and stretcher and the master chain after a
        state restore. The restoring thread; takes `engineSpinLock`. */
    void resetAudioStateAfterRestore();
    /** The page's saved text with the engine's four switches (host sync, follow tempo,
        smart loop, start quantization) as they are now, and without a lane's local file that
        the samples folder's record gives to another sound. The saving thread; reads the
        record. */
    juce::String withEngineSwitches (const juce::String& json) const;
    std::array<float, 9> hostDspValuesOf (int lane);
    void publishLaneValues (int lane, const std::array<float, 9>& values);
    void cacheParameterPointers();
    static BusesProperties makeOutputBuses();

    // Real-time rendering helpers (ProcessorRendering.cpp; host sync in
    // ProcessorHostSync.cpp); audio thread, spin lock held where noted.
    struct BlockTiming
    {
        int numSamples = 0;
        double rate = 44100.0, samplesPerBeat = 22050.0, blockBeats = 0.0, skippedBeats = 0.0;
    };
    void stopEverythingWithHost() noexcept;
    bool pendingHostStop = false; // audio thread only: a host stop seen in a block locked out
    bool masterReverbIsSilent() const noexcept;
    void decayIdleMeters() noexcept;
    void updateLoudnessEstimate() noexcept;
    void catchUpSkippedSamples (double samples) noexcept;
    void syncRunningLanes (bool hostStarted, double startPpq, bool jumped, double drift) noexcept;
    void syncAudition (bool jumped, double drift) noexcept;
    bool fireQueuedStarts (const BlockTiming& timing, bool jumped, juce::AudioBuffer<float>& mainOut,
                           std::array<int, 4>& startOffsets) noexcept;
    bool renderLanesIntoMix (juce::AudioBuffer<float>& buffer, int n, const std::array<int, 4>& startOffsets) noexcept;
    void runMasterChain (juce::AudioBuffer<float>& buffer, int n, double rate, bool haveMix) noexcept;

    // Offline rendering helper: the render rate of a lane whose sound is at `laneRate`.
    double laneRenderRate (double laneRate) const noexcept;
    std::atomic<int> mixRenderThreads{0}; // setMixRenderThreads; any thread
    // Renders the lanes listed in `order` (lane indices, ascending) into `mix` and calls
    // `master` (first, end) on consecutive ranges of the summed mix, in order: after all lanes
    // on one thread, or block by block behind lanes rendering side by side when more than one
    // thread is allowed. A render worker; starts and joins threads.
    void renderMixLanes (std::array<deze::loops::LaneRenderCopy, numLanes>& copies,
                         const std::array<deze::loops::PlaybackGeometry, numLanes>& geometries,
                         const std::vector<size_t>& order, double rate, juce::AudioBuffer<float>& mix,
                         const std::function<void (int first, int end)>& master);

    // Audio thread only: host samples that passed while the engine lock was held elsewhere,
    // made up for in the next rendered block.
    double pendingSkippedSamples = 0.0;
    double skippedHostStartPpq = -1.0; // host position of a start that fell in a skipped block

    std::array<std::array<std::atomic<float>*, 9>, 4> laneSources{};
    std::array<std::atomic<float>*, 6> masterSources{};

    // The rate worker: one thread, started by the first rate change that leaves loaded
    // sounds at another rate, joined by the destructor.
    std::thread rateWorker;
    std::mutex rateWorkerMutex;
    std::condition_variable rateWorkerWake;
    bool rateWorkPending = false; // under rateWorkerMutex
    std::atomic<bool> rateWorkerStopping{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DazoVozovaAudioProcessor)
};
