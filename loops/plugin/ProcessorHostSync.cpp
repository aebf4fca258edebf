// Host sync of the audio thread: host samples skipped while the engine lock was held are
// made up for, running lanes and the audition follow host jumps and drift by re-seeking,
// and queued starts fire on their quantize grid within the block.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/TransportSync.h"
#include "loops/plugin/LanePlayback.h"

#include <cmath>

using deze::loops::Lane;
using deze::loops::PlaybackGeometry;
using namespace deze::loops::lane_playback;

namespace
{
// About 85 ms at 48 kHz. Smaller differences are tolerated, so a running lane is not reset for
// them.
constexpr double reseekThresholdSamples = 4096.0;
} // namespace

//==============================================================================
void DazoVozovaAudioProcessor::catchUpSkippedSamples (double samples) noexcept
{
    for (auto& lane : lanes)
    {
        // Queued lanes are left out: they have not started, so they have missed nothing.
        if (!lane.isLoaded.load() || !lane.isPlaying.load() || lane.isQueued.load() || lane.audio.getNumSamples() < 2)
            continue;
        const auto g = geometryOf (lane, true);
        // A region of a sample or less has no room to advance in.
        if (g.regionLength > 1.0)
            advancePhase (lane, g, samples);
    }
    if (auditionLane.isLoaded.load() && auditionLane.isPlaying.load() && !auditionQueued.load() &&
        auditionLane.audio.getNumSamples() >= 2)
    {
        const auto g = geometryOf (auditionLane, false);
        if (g.regionLength > 1.0)
            advancePhase (auditionLane, g, samples);
    }
}

void DazoVozovaAudioProcessor::syncRunningLanes (bool hostStarted, double startPpq, bool jumped, double drift) noexcept
{
    // Written as a negated comparison so that a NaN tempo also returns here.
    if (!(hostBpm.load() > 20.0))
        return;
    const double ppq = hostPpq.load();
    for (auto& lane : lanes)
    {
        if (!lane.isLoaded.load() || lane.isQueued.load() || lane.audio.getNumSamples() <= 0 ||
            !(lane.audioSampleRate > 0.0))
            continue;
        const auto g = geometryOf (lane, true);
        // A host start seeks each usable lane, stopped ones too, to its offset and starts it
        // unless it is muted. Muted lanes still get the anchor and position.
        if (hostStarted)
        {
            lane.anchorPpq = startPpq;
            seekLane (lane, g, deze::loops::phaseFromOffset (g, lane.phaseOffsetBeats.load()));
            if (!lane.muted.load())
                lane.isPlaying = true;
            continue;
        }
        if (!jumped || !lane.isPlaying.load() || g.regionLength <= 1.0)
            continue;

        const double anchor = deze::loops::movedAnchor (lane.anchorPpq.load(), ppq, drift);
        // Stored even when no seek follows, so the next jump is measured from the corrected
        // anchor.
        lane.anchorPpq = anchor;
        const double expected = deze::loops::anchoredPhase (g, ppq, anchor, g.speed, lane.phaseOffsetBeats.load());
        // The distance goes round the loop: heard at 95000 and expected at 1000 in a region of
        // 96000 is 2000 samples apart, not 94000, so no seek is made.
        if (deze::loops::circularDistance (lane.heardPhase (g.regionLength), expected, g.regionLength) >
            reseekThresholdSamples)
            seekLane (lane, g, expected);
    }
}

void DazoVozovaAudioProcessor::syncAudition (bool jumped, double drift) noexcept
{
    auto& voice = auditionLane;
    const double anchor = auditionAnchorPpq.load();
    // Only a running loop with an anchor can follow the host; one-shots play on undisturbed.
    if (!jumped || anchor <= -1.0e8 || !voice.isLoaded.load() || !voice.isPlaying.load() || !playsAsLoop (voice) ||
        voice.audio.getNumSamples() < 2)
        return;

    const double ppq = hostPpq.load();
    const double moved = deze::loops::movedAnchor (anchor, ppq, drift);
    // Kept before the region check, so the correction is not lost when that check returns.
    auditionAnchorPpq = moved;
    const auto g = geometryOf (voice, false);
    if (g.regionLength <= 1.0)
        return;
    // The preview is followed at speed 1 and without an offset.
    const double expected = deze::loops::anchoredPhase (g, ppq, moved, 1.0, 0.0);
    if (deze::loops::circularDistance (voice.heardPhase (g.regionLength), expected, g.regionLength) >
        reseekThresholdSamples)
    {
        voice.regionPhase = expected;
        voice.readPosition = expected;
        voice.hasWrapped = false;
        voice.needsReset = true;
    }
}

// The lanes and the audition are handled differently: a lane is only placed and given its start
// offset, while the audition is rendered here. The result tells the caller whether that happened
// in this block.
bool DazoVozovaAudioProcessor::fireQueuedStarts (const BlockTiming& timing, bool jumped,
                                                 juce::AudioBuffer<float>& mainOut,
                                                 std::array<int, 4>& startOffsets) noexcept
{
    bool anyQueued = auditionQueued.load();
    for (const auto& lane : lanes)
        anyQueued = anyQueued || (lane.isLoaded.load() && lane.isQueued.load());
    // While the host stands still or has no usable tempo, queued starts keep waiting.
    if (!anyQueued || !hostIsPlaying.load() || !(hostBpm.load() > 10.0) || !(timing.rate > 0.0))
        return false;

    deze::loops::QuantizeRequest request;
    request.ppq = hostPpq.load();
    request.blockBeats = timing.blockBeats;
    // Reaches back over the skipped samples as well, so a boundary that passed during them still
    // counts.
    request.lateWindowBeats = timing.blockBeats + timing.skippedBeats;
    request.samplesPerBeat = timing.samplesPerBeat;
    request.numSamples = timing.numSamples;
    request.jumped = jumped;
    request.gridBeats =
        deze::loops::quantizeGridBeats (timeSigNumerator.load(), timeSigDenominator.load(), quantizeDivision.load());

    bool auditionRendered = false;
    if (auditionQueued.load())
    {
        request.queuedAtPpq = auditionQueuedAtPpq.load();
        const auto start = deze::loops::findQuantizedStart (request);
        if (start.fires && auditionLane.isLoaded.load())
        {
            auditionLane.regionPhase = 0.0;
            auditionLane.readPosition = 0.0;
            auditionLane.hasWrapped = false;
            auditionLane.needsReset = true;
            auditionLane.isPlaying = true;
            auditionQueued = false;
            auditionQueuedAtPpq = -1.0;
            // The anchor is the boundary itself, not the block start, so syncAudition measures
            // from the beat.
            auditionAnchorPpq = start.boundaryPpq;
            // Only the rest of the block is rendered: an offset of 200 in 512 samples leaves 312.
            renderLane (auditionLane, mainOut, start.offset, timing.numSamples - start.offset, false, false, 1.0f);
            auditionRendered = true;
        }
    }

    const double laneGrid = request.gridBeats;
    const double barGrid = deze::loops::quantizeGridBeats (timeSigNumerator.load(), timeSigDenominator.load(), 0);
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        if (!lane.isLoaded.load() || !lane.isQueued.load())
            continue;
        request.queuedAtPpq = lane.queuedAtPpq.load();
        // Set anew for each lane, because the request is shared and the lane before may have used
        // the other grid.
        request.gridBeats = lane.queuedToBar.load() ? barGrid : laneGrid;
        const auto start = deze::loops::findQuantizedStart (request);
        if (!start.fires)
            continue;
        // A boundary the block starts behind (the start was queued in the block before it)
        // fires at the block's first sample, as far into the loop as the host has moved past
        // that boundary, so the lane is on the beat from its first sample.
        const auto g = geometryOf (lane, true);
        const double offsetBeats = lane.phaseOffsetBeats.load();
        // With the boundary at 16 and the block starting at 16.01, the lane enters 0.01 beats past
        // its offset at speed 1. A boundary inside the block starts exactly at the offset.
        seekLane (lane, g,
                  start.boundaryPpq < request.ppq
                      ? deze::loops::anchoredPhase (g, request.ppq, start.boundaryPpq, g.speed, offsetBeats)
                      : deze::loops::phaseFromOffset (g, offsetBeats));
        lane.queuedToBar = false;
        // Raised before isQueued is cleared, so the lane is at no moment neither queued nor
        // playing.
        lane.isPlaying = true;
        lane.isQueued = false;
        lane.queuedAtPpq = -1.0;
        lane.anchorPpq = start.boundaryPpq;
        // Samples into the block at which this lane begins; entries of lanes that do not fire keep
        // the caller's value.
        startOffsets[i] = start.offset;
    }
    return auditionRendered;
}
