#pragma once

#include "loops/engine/lane/LoopSeam.h"
#include "loops/engine/lane/PathCrossfade.h"
#include "loops/engine/strip/LaneStrip.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace deze::loops
{
class TimeStretcher;

/** The nine DSP slots of a lane, in host-parameter order: the index into the lane's host
    parameters ("lane1Hpf" .. "lane1Gain") and into `Lane::dspField`.
*/
namespace LaneSlot
{
enum : int
{
    hpf = 0,
    lpf,
    lowShelf,
    highShelf,
    drive,
    punch,
    pitch,
    pan,
    gain,
    count
};
} // namespace LaneSlot

/** One loop lane, or the audition voice: the decoded sound at the host rate, play state,
    loop region, tempo analysis, DSP values, output-bus mode, meters, sound metadata and its
    own time stretcher.

    Fields the audio thread reads while other threads write them are atomics. `audio` and the
    stretcher are changed only under the processor's engine spin lock; the metadata texts and
    `peaks` only under its metadata mutex.
*/
struct Lane
{
    Lane();
    ~Lane();

    Lane (const Lane&) = delete;
    Lane& operator= (const Lane&) = delete;

    juce::AudioBuffer<float> audio;
    std::atomic<double> audioSampleRate{44100.0};
    std::atomic<bool> isLoaded{false};
    std::atomic<bool> isPlaying{false};
    std::atomic<bool> isLoop{true};
    std::atomic<float> gain{0.85f};
    std::atomic<bool> muted{false};
    std::atomic<bool> solo{false};
    std::atomic<double> regionPhase{0.0};
    std::atomic<double> readPosition{0.0};
    std::atomic<bool> hasWrapped{false};
    std::atomic<float> pitchSemitones{0.0f};
    std::atomic<bool> needsReset{false};
    std::atomic<bool> isQueued{false};
    std::atomic<double> queuedAtPpq{-1.0};
    // A queued start that waits for the next bar line whatever the start quantization (a
    // restored lane that finished loading while the host played), and a lane whose next
    // start fades in from silence, as one returning after a rate change does.
    std::atomic<bool> queuedToBar{false}, fadesInOnStart{false};
    std::atomic<double> anchorPpq{-1.0e9};
    std::atomic<float> loudnessGain{1.0f};
    std::atomic<float> loudnessLufs{-14.0f};
    std::atomic<float> peakLevel{0.0f};
    std::atomic<double> durationSeconds{0.0};
    std::atomic<double> playableLength{0.0};
    float smoothedGain = 0.0f;
    bool smoothedGainReady = false;

    juce::String soundId;
    juce::String title;
    double bpm = 0.0;
    double taggedBpm = 0.0;
    std::atomic<double> inferredBpm{0.0};
    std::atomic<double> loopLengthSamples{0.0};
    std::atomic<double> loopBeats{4.0};
    std::atomic<double> taggedBeats{4.0};
    std::atomic<bool> isOneShot{false}; // written with the sound, read by the page's snapshot
    std::atomic<double> loopStartBeats{0.0};
    std::atomic<double> loopLengthBeats{0.0};
    std::atomic<double> phaseOffsetBeats{0.0};
    std::atomic<float> speedMultiplier{1.0f};
    std::atomic<bool> reversePlayback{false};
    std::atomic<bool> locked{false};
    std::atomic<int> outputBusMode{0};

    std::atomic<float> hpfHz{20.0f};
    std::atomic<float> lpfHz{20000.0f};
    std::atomic<float> lowGainDb{0.0f};
    std::atomic<float> highGainDb{0.0f};
    std::atomic<float> driveAmt{0.0f};
    std::atomic<float> punchAmt{0.0f};
    std::atomic<float> pan{0.0f};
    std::atomic<float> meterLeft{0.0f};
    std::atomic<float> meterRight{0.0f};

    LaneStrip strip;

    juce::String productId, packTitle, labelName, key, artwork, audioUrl, localWavPath;
    juce::Array<float> peaks;

    std::unique_ptr<TimeStretcher> stretcher;
    float stretcherRate = 0.0f;
    float stretcherPitch = 0.0f;
    bool stretcherReady = false;

    /** Source samples by which `regionPhase` runs ahead of what is heard: the delay the
        stretcher was primed for, 0 on the direct path. When the delay drifts a little (a tempo
        ramp), the renderer feeds the stretcher slightly more or less input and moves this
        value with it until it matches the new delay. Written by the audio thread; read by
        host sync and by controls that fall in step with what a lane plays. */
    std::atomic<double> stretcherLead{0.0};

    /** How often the stretcher was primed (after a seek, a start or a delay step). Written by
        the audio thread; any thread may read it. */
    std::atomic<juce::uint32> stretcherPrimes{0};

    /** The old path's output while a re-primed stretcher fades in (audio thread only). */
    PathCrossfade pathCrossfade;

    /** Where the loaded sound came from, kept so that it can be decoded again when the host
        rate changes: the file it was read from (with a hash of its bytes, so a changed file is
        noticed), or its bytes when it came as bytes; `sourceTrimBpm` is the tempo the MP3
        encoder-delay trim was judged with (0: no trim). Written and read only by loading,
        clearing and rate-change threads, under the processor's decode mutex. */
    juce::String sourcePath;
    juce::uint64 sourceFileHash = 0;
    juce::MemoryBlock sourceBytes;
    bool sourceIsMp3 = false;
    double sourceTrimBpm = 0.0;

    /** What the sound's analysis was judged with: the tempo hint and title it was loaded with
        and the host tempo it fell back to. A sound decoded again at a new rate is analysed
        with them, so it plays exactly as a load at that rate would have made it play. Same
        threads and mutex as the source above. */
    double sourceBpmHint = 0.0;
    double sourceReferenceBpm = 0.0;
    juce::String sourceTitle;

    /** Counts changes of the sound this slot holds (a load, a clear, lanes moving up, a rate
        change), under the processor's decode mutex: a sound decoded for the slot without
        that mutex lands only while the count is the one it started from. Stays with the
        slot when lanes move. */
    juce::uint64 soundVersion = 0;

    /** The DSP value of one `LaneSlot`; null for an index outside the slots.
     */
    std::atomic<float>* dspField (int index) noexcept;

    /** The predicted continuation of `audio` past both its ends, which seams at the ends of
        the buffer blend with (see readLoopFrameFrom). Computed by `refreshSeamEdges`; used
        only while it still belongs to `audio`. Changed with `audio`, under the engine spin
        lock or on the audio thread. */
    LoopSeamEdges seamEdges;

    /** What `audio` rings into before its first sample (see LoopLeadIn), as its resampling
        left it; the seam edges carry it to the readers. Set with `audio`, under the engine
        spin lock. */
    LoopLeadIn leadIn;

    /** Reads one stereo frame of the region [startSample, endSample) at `phase` samples into
        it (in playback direction), as readLoopFrameFrom with the lane's seam edges and the
        seam width of its sound's rate. Audio
        thread and renders; never allocates.
    */
    void readLoopFrame (int startSample, int endSample, double phase, bool looping, bool reverse, float& left,
                        float& right) const noexcept;

    /** `seamEdges` when they belong to the current `audio`, else null. */
    const LoopSeamEdges* seamEdgesForAudio() const noexcept;

    /** Computes `seamEdges` for the current `audio` unless they already belong to it. Loaders
        after a swap, and the audio thread before it reads a lane; never allocates. */
    void refreshSeamEdges() noexcept;

    /** The phase of a region of `regionLength` samples that is heard now: `regionPhase`
        less `stretcherLead` (unless a reset is pending, which primes the stretcher to play
        `regionPhase`), wrapped into the region for a loop, never below 0 for a one-shot. Any thread; each field is read
       once, so a value may be one block old.
    */
    double heardPhase (double regionLength) const noexcept;

    /** Asks for the stretcher to be reset and primed where the lane is heard now: the phase
        moves back by the lead the stretcher was primed for (wrapped in `regionLength`), so a
        reset never makes a stretched lane skip ahead. Audio thread, or any thread holding the
        engine spin lock. */
    void resetAtHeardPosition (double regionLength) noexcept;

    /** The loop's beats, length in samples and tempo as the audition voice aligns it: a
        one-shot or an empty lane is 4 beats of all its samples with no tempo; with smart loop
        the analysed loop (tempo falling back to `referenceBpm` above 20, else 120); without
        it the tagged beats over all samples at the tagged tempo.
    */
    void describeLoop (bool smartLoop, double referenceBpm, double& beats, double& lengthSamples,
                       double& loopBpm) const noexcept;
};

/** Reads one stereo frame of the region [startSample, endSample) of `audio` at `phase`
    samples into it (in playback direction; the offline renders read their own copies). A
    mono sound gives the same sample on both sides. Outside the region without looping, or
    with no audio, the frame is silent. When looping, the phase wraps; in a region of 400
    samples or more (at the width of 96; in proportion to `seamSamples`) the seam
    (loopSeamKind) is read as it stands where it meets, fades the quiet end out over its last
    `seamSamples` samples before a hit at the start, and otherwise crossfades with equal power
    over `seamSamples` on each side, with the sound that leads into the start and the sound
    that follows the end: from the buffer, or past the buffer's ends from `edges` (without
    edges such a seam is read as it stands). `seamSamples` is loopSeamSamplesAt of the
    sound's rate, so the blend lasts 2 ms at every rate. Audio thread and renders; never
    allocates. */
void readLoopFrameFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double phase,
                        bool looping, bool reverse, float& left, float& right, const LoopSeamEdges* edges = nullptr,
                        int seamSamples = loopSeamSamples) noexcept;

/** readLoopFrameFrom for the `count` phases first, first + 1, ... into left[0..count) and
    right[0..count): frame for frame the same values, with runs in the plain middle of a
    forward region (no seam blend, no wrap) copied at once. */
void readLoopFramesFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double first, int count,
                         bool looping, bool reverse, float* left, float* right, const LoopSeamEdges* edges = nullptr,
                         int seamSamples = loopSeamSamples) noexcept;

/** Source frames readInterpolatedFramesFrom reads for `count` phases from `first` on,
    `step` apart, in one piece. */
int interpolationSpan (double first, double step, int count) noexcept;

/** The frames at phases first + i * step (i = 0 .. count - 1), each interpolated with 6-point
    Lagrange weights from the six whole frames around it as readLoopFramesFrom gives them (so
    the seam blend and the wrap are read through smoothly). A step of exactly 1 from a whole
    phase reads the frames as they are. The scratch holds `scratchSize` frames (at least 64);
    longer reads are done in pieces. Audio thread and renders; never allocates. */
void readInterpolatedFramesFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double first,
                                 double step, int count, bool looping, bool reverse, const LoopSeamEdges* edges,
                                 float* scratchLeft, float* scratchRight, int scratchSize, float* left, float* right,
                                 int seamSamples = loopSeamSamples) noexcept;
} // namespace deze::loops
