#pragma once

#include "sampler/engine/Arpeggiator.h"
#include "sampler/engine/MasterEffects.h"
#include "sampler/engine/SamplerFrameRecords.h"
#include "sampler/engine/SamplerVoices.h"
#include "suite/dsp/SuiteReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace deze::sampler
{
/** One note from the page's on-screen keyboard. */
struct UiNoteEvent
{
    std::int32_t type = 0; // 0 note on, 1 note off
    std::int32_t note = 60;
    float velocity = 0.85f;
};

/** The hand-over of page notes to the audio thread: a ring of 128 events with one writer
    (the page's note functions, message thread) and one reader (the audio block). At most
    127 events wait; the writer stores the event first and the index last. */
struct UiNoteQueue
{
    static constexpr int capacity = 128;

    UiNoteEvent events[capacity];
    std::atomic<std::int32_t> writeIndex{0};
    std::atomic<std::int32_t> readIndex{0};

    /** Queues one event; false (and nothing queued) when 127 already wait. Message thread
        (the one writer); never waits. */
    bool push (int type, int note, float velocity) noexcept;

    /** Hands every waiting event to `fn` in order. Audio thread (the one reader). */
    template <typename Fn> void drain (Fn&& fn) noexcept
    {
        auto read = readIndex.load (std::memory_order_relaxed);
        const auto write = writeIndex.load (std::memory_order_acquire);
        while (read != write)
        {
            const UiNoteEvent event = events[read];
            read = (read + 1) % capacity;
            readIndex.store (read, std::memory_order_release);
            fn (event);
        }
    }
};

/** Sets every event of the queue to {note on, 60, 0.85}. Construction only. */
void initUiNoteQueue (UiNoteQueue& queue) noexcept;

/** Channel messages of blocks that found the engine lock held, kept (in a fixed array) with
    their places for the next block that gets it, so a note-off or a pedal lift is never lost
    and a note lands where it was played. Audio thread only. */
struct MidiCarryOver
{
    static constexpr int capacity = 512;
    /** The longest stretch of skipped blocks made up for (about 0.17 s at 48 kHz): of a
        longer one, only its end is. */
    static constexpr int maximumSkipped = 8192;
    struct Entry
    {
        std::uint8_t bytes[3];
        std::int32_t size;
        std::int32_t position; // from the start of the skipped stretch
    };
    Entry entries[capacity];
    int count = 0;
    int skipped = 0; // samples of the skipped blocks, at most maximumSkipped

    /** Keeps every message of up to 3 bytes (the ones the voices act on) of a skipped block
        of `blockLength` samples; when the store is full, a note-on is dropped before anything
        else. */
    void keep (const juce::MidiBuffer& midi, int blockLength) noexcept;
};

/** Patch-wide host parameters the audio block reads once per block. */
enum class MasterValue : int
{
    arpSwing,
    arpGate,
    masterDrive,
    masterCrush,
    masterTone,
    stereoWidth,
    chorusMix,
    chorusRate,
    chorusDepth,
    delayMix,
    delayFeedback,
    reverbMix,
    reverbSize,
    reverbDamp,
    reverbShimmer,
    masterVolume,
    count
};

float masterParameterDefault (MasterValue value) noexcept;

/** Sets the output limiter's rise and fall for the rate and empties its envelope. */
void prepareOutputLimiter (SamplerOutputLimiter& limiter, double rate) noexcept;

/** The end of the master chain on one stereo sample: the soft clip above 0.82 (which never
    passes 0.96605) and the limiter at 0.96605. Any thread, on its own limiter. */
void clipAndLimitOutput (float& left, float& right, SamplerOutputLimiter& limiter) noexcept;

/** The host's transport as the block sees it. */
struct SamplerHostPosition
{
    bool present = true; // false: the host gave no position for this block
    bool hasTempo = false;
    double bpm = 120.0;
    bool isPlaying = false;
    bool hasPpq = false;
    double ppq = 0.0;
};

/** The sampler's audio block without the plug-in shell: page notes, sample-accurate MIDI,
    the arpeggiator clock, the voices and the master chain (colour, chorus, delay, reverb,
    volume, audition, soft clip, limiter).

    `process` runs on the audio thread while the caller holds the engine lock; it never
    allocates, waits or does I/O. `prepare` runs with the audio thread kept out and may
    allocate. The linked records (reverb, limiter, audition, tempo fields, requests) belong
    to the processor; alone, the block uses records of its own. */
class SamplerAudioBlock
{
public:
    explicit SamplerAudioBlock (SamplerVoiceEngine& voiceEngine);

    SamplerVoiceEngine& voices;
    ArpState* arp = nullptr; // the voice engine's, set by the constructor when it has one
    const std::atomic<float>* master[static_cast<int> (MasterValue::count)] = {};

    UiNoteQueue uiNotes;
    MidiCarryOver carryOver;

    // Linked records. The master units linked here are prepared by their owner; those the
    // block falls back on, its own, by `prepare`.
    ColourStage* colour = nullptr;
    StereoChorus* chorus = nullptr;
    SyncedDelay* delay = nullptr;
    SuiteReverb* reverb = nullptr;
    SamplerOutputLimiter* limiter = nullptr;
    SamplerAuditionVoice* audition = nullptr;
    std::atomic<double>* hostBpm = nullptr;
    std::atomic<bool>* hostIsPlaying = nullptr;
    std::atomic<bool>* arpResetRequest = nullptr;
    std::atomic<bool>* arpUnlatchRequest = nullptr;

    float masterValue (MasterValue v) const noexcept;

    /** Prepares its own effect units and reverb (linked ones are their owner's) and the
        limiter for the rate and starts the smoothed master values at the parameters. Call
        after the voice engine's prepare, with the audio thread kept out; allocates (delay
        lines, reverb). */
    void prepare (double hostRate);

    /** Stores the host's tempo (above 20 only) and play state and returns whether the block
        runs on the host's beat (playing with a position), setting its start beat. Without a
        position nothing is stored and the block runs on the arpeggiator's own clock. Audio
        thread, before the lock is tried. */
    bool takeHostPosition (const SamplerHostPosition& position) noexcept;

    /** A block of `blockLength` samples that found the lock held: keeps its MIDI, with its
        places, for the next block. */
    void keepBlockMidi (const juce::MidiBuffer& midi, int blockLength = 0) noexcept
    {
        carryOver.keep (midi, blockLength);
    }

    /** Renders one block into left and right (cleared by the caller), with the engine lock
        held by the caller. `synced` and the start beat come from takeHostPosition. Blocks
        that found the lock held before it are made up for first: everything is rendered
        through them as if they had been heard, their MIDI at its places, and their sound is
        dropped, so a note played in one is heard from the place it would have reached (a
        sound starts where it was played, whichever thread held the lock then). */
    void process (float* left, float* right, int numSamples, const juce::MidiBuffer& midi) noexcept;

    /** Renders the voices from the block's rendered mark up to `sample` (at most the block
        length) in stretches of at most 4096, smoothing on, not publishing. */
    void renderPendingUpTo (int sample) noexcept;

private:
    void renderSkippedBlocks() noexcept;
    // One block, or a slice of the skipped ones; `withKept` hands on the kept messages the
    // skipped blocks had no place for (at the start of the block).
    void renderBlock (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, bool withKept) noexcept;
    void applyCarryOver() noexcept;
    void runArpeggiator (int numSamples, const juce::MidiBuffer& midi, double beatsPerSample) noexcept;
    void releaseSoundingNotes() noexcept;
    void fireStep (int t, std::int64_t stepIndex, double stepBeats, double beatsPerSample) noexcept;
    void runMasterChain (float* left, float* right, int numSamples, double bpm) noexcept;

    bool synced = false;
    double startBeat = 0.0;
    float* blockLeft = nullptr;
    float* blockRight = nullptr;
    int blockLength = 0;
    int renderedMark = 0;

    // What the skipped blocks are rendered into and dropped, a slice at a time, and their MIDI
    // for each slice (room for every kept message, reserved when constructed).
    static constexpr int skippedSlice = 256;
    float skippedLeft[skippedSlice] = {};
    float skippedRight[skippedSlice] = {};
    juce::MidiBuffer skippedMidi;

    ColourStage ownColour;
    StereoChorus ownChorus;
    SyncedDelay ownDelay;
    std::unique_ptr<SuiteReverb> ownReverb;
    SamplerOutputLimiter ownLimiter;
    SamplerAuditionVoice ownAudition;
    std::atomic<double> ownHostBpm{122.0};
    std::atomic<bool> ownHostIsPlaying{false};
    std::atomic<bool> ownArpReset{false};
    std::atomic<bool> ownArpUnlatch{false};
    ArpState ownArp;
};
} // namespace deze::sampler
