#pragma once

#include "loops/engine/lane/LoopSeam.h"
#include "loops/engine/lane/OfflineSampleMemory.h"
#include "loops/engine/lane/PlaybackGeometry.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace deze::loops
{
/** What an offline render needs of one lane, copied under the decode mutex so the render
    can run without any lock while the live engine goes on. */
struct LaneRenderCopy
{
    juce::AudioBuffer<float> audio;
    LoopSeamEdges seamEdges;           // of `audio`
    int seamSamples = loopSeamSamples; // the seam blend's width at the rate of `audio`
    bool isLoop = true;
    double phaseOffsetBeats = 0.0;
    float hpfHz = 20.0f;
    float lpfHz = 20000.0f;
    float lowGainDb = 0.0f;
    float highGainDb = 0.0f;
    float driveAmt = 0.0f;
    float punchAmt = 0.0f;
    float pan = 0.0f;
    float gain = 0.85f;
    float loudnessGain = 1.0f;
};

/** Fills a copy from a lane (a full copy of its audio). With `memory`, the copy's audio is
    held there instead of in a buffer of its own (the copy must not outlive it). The caller
    holds the decode mutex. */
void copyLaneForRender (const Lane& lane, LaneRenderCopy& copy, OfflineSampleMemory* memory = nullptr);

/** Output samples of one pass of the region at `g.rate` (at least 1). */
int renderPassLength (const PlaybackGeometry& g) noexcept;

/** Whether a lane with this geometry renders through a time stretcher (it is transposed or
    plays at another rate); otherwise it is read straight from its source, which costs little
    more than a copy. Any thread. */
bool rendersThroughStretcher (const PlaybackGeometry& g) noexcept;

/** Window and hop of an offline render's stretcher, in samples. */
struct OfflineStretcherSizes
{
    int blockLength = 0;
    int hopLength = 0;
};

/** The offline stretcher's window at `rate` for a lane transposed by `pitchSemitones`. A pure
    time stretch keeps the short 40 ms window (10 ms hop), which smears transients least. A
    transposed lane gets the 120 ms window (30 ms hop) of real-time playback: the frequency map
    places each partial from its own peak, and only a window that long resolves harmonics 40 Hz
    and more apart, so a short one moves partials that share a peak off their targets. Sizes
    are computed with the rate in single precision. Any thread; no allocation. */
OfflineStretcherSizes offlineStretcherSizes (double rate, float pitchSemitones) noexcept;

/** Adds the processed lane into samples 0 .. count - 1 of both channels of `out`: from its
    phase offset, straight from the source when neither pitch nor rate change it, otherwise
    through a private time stretcher (offlineStretcherSizes) that is primed and flushed so the first
    output sample is the start phase; then through a private lane strip with the copy's
    values at rate `rate` and its gain at once. A one-shot ends in silence. The stretcher's
    random phase spreading starts from the same seed every call, so the same copy always
    renders the same samples. After each block, `progress` (when set) is told how many
    samples of `out` are final. Render workers; allocates its stretcher and strip. */
void renderLaneCopy (const LaneRenderCopy& copy, const PlaybackGeometry& g, double rate, juce::AudioBuffer<float>& out,
                     int count, const std::function<void (int done)>& progress = {});
} // namespace deze::loops
