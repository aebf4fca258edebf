#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::loops
{
/** How far a loop's seam blend reaches on each side of the seam, in samples at 48 kHz (2 ms). */
constexpr int loopSeamSamples = 96;

/** The longest seam blend, in samples: 2 ms at 384 kHz. */
constexpr int maxLoopSeamSamples = 8 * loopSeamSamples;

/** How far the seam blend of a sound at `sampleRate` reaches on each side of the seam: the same
    2 ms at every rate (96 samples at 48 kHz, 384 at 192 kHz), at most maxLoopSeamSamples; 96
    without a rate. A fixed count of samples would blend over a quarter of the time at 192 kHz
    and tick at every wrap. Any thread; pure. */
int loopSeamSamplesAt (double sampleRate) noexcept;

/** The longest lead-in of a sound's start, in samples (3 file samples at 48 times the file's
    rate, an 8 kHz file at 384 kHz). */
constexpr int maxLoopLeadIn = 160;

/** What a resampled sound rings into just before its first sample: interpolated at the new
    rate, each of its first file samples spreads over the three file samples either side of
    it, and the part before the first sample lies outside the buffer. A hit on the first
    sample lacks that part (up to 1.9 dB of a one-sample click's energy at four times the
    file's rate), while the same hit later in the sound has it; a reader that plays what
    leads into the start (a stretcher's history) takes it from here. Empty for a sound that
    was not resampled. Plain data. */
struct LoopLeadIn
{
    int length = 0;
    /** samples[ch][k] is the sample at index -1 - k. */
    float samples[2][maxLoopLeadIn]{};
};

/** A sound's continuation past both ends of its buffer, predicted from the sound itself
    (linear prediction over its first and last few hundred samples): what would have been
    recorded just before its first sample and just after its last. A loop region that
    reaches an end of the buffer blends its seam with these where it has no real neighbour.

    The edges belong to one buffer: `matches` tells whether they were computed for the
    buffer as it is now (its storage, length and a few samples at both ends). Plain data,
    copied and swapped without allocating. */
struct LoopSeamEdges
{
    bool valid = false;
    const float* storage = nullptr;
    int samples = 0;
    int channels = 0;
    float fingerprint = 0.0f;
    /** before[ch][k] is the sample at index -1 - k; after[ch][k] the one at index samples + k. */
    float before[2][maxLoopSeamSamples]{};
    float after[2][maxLoopSeamSamples]{};
    /** The lead-in of the buffer's start (see LoopLeadIn) where its resampling left one: a
        loop with a hit on its start after a quiet end plays it ahead of the start, after its
        faded end, and a read before the start of a sound that is not looping returns it. */
    LoopLeadIn leadIn;

    bool matches (const juce::AudioBuffer<float>& audio) const noexcept;

    /** Sample `index` of channel `ch` (0 or 1) of the buffer extended by the edges; false
        when the index lies beyond the edges. */
    bool sampleAt (const juce::AudioBuffer<float>& audio, int ch, long long index, float& value) const noexcept;
};

/** Computes the edges of `audio` (invalid for fewer than 64 samples or no channels), with
    `leadIn` as its start's lead-in (none without). Any thread; never allocates (about 0.1 ms
    of arithmetic, once per sound). */
void computeLoopSeamEdges (const juce::AudioBuffer<float>& audio, LoopSeamEdges& edges,
                           const LoopLeadIn* leadIn = nullptr) noexcept;

/** What a loop region's wrap needs, in playback direction. */
enum class LoopSeam
{
    meets, // the end already runs into the start: played as it stands
    onset, // a quiet end runs into a sounding start (a hit on the downbeat): the end fades out
    blend  // sound on both sides that does not meet: crossfaded
};

/** How the region [start, end) of `audio` wraps. It meets when the step from its last
    samples into its first is no larger than the steps around it (its second difference
    across the wrap stays within four times the RMS of the second differences over 32
    samples on either side) in every channel: a periodic sound cut at whole periods, noise.
    Otherwise it is an onset when the last 32 samples played are below a quarter of the
    level of the first 32, and else a blend. Reverse playback crosses the same pair of
    samples with its ends swapped. Any thread; pure. */
LoopSeam loopSeamKind (const juce::AudioBuffer<float>& audio, int start, int end, bool reverse) noexcept;
} // namespace deze::loops
