/*
 * Renders one lane into a stereo mix from a private copy of its audio and settings. The copy is
 * filled first; the render then starts at the lane's phase offset and reads the source either
 * directly or through a time stretcher. Both paths produce blocks of at most renderBlock samples,
 * which pass through one lane strip and are added to the output, so the caller provides the
 * buffer's starting content. They share a read position counted in source frames from the start of
 * the region in playback direction, advanced by the rate and wrapped for loops.
 */
#include "loops/engine/lane/OfflineLaneRender.h"

#include "loops/engine/stretch/TimeStretcher.h"
#include "loops/engine/strip/LaneStrip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace deze::loops
{
namespace
{
constexpr int renderBlock = 512;
constexpr std::uint32_t offlineRandomSeed = 0x0ff11e5eu;

// A stereo scratch of source frames read from the copy at consecutive integer positions.
struct SourceFrames
{
    // Holds at least one frame, so the pointers handed out refer to real storage even for a
    // capacity of 0.
    explicit SourceFrames (int capacity)
        : left ((size_t) std::max (1, capacity))
        , right ((size_t) std::max (1, capacity))
    {
    }

    const float* const* read (const LaneRenderCopy& copy, const PlaybackGeometry& g, double first, int count)
    {
        if ((size_t) count > left.size())
        {
            left.resize ((size_t) count);
            right.resize ((size_t) count);
        }
        readLoopFramesFrom (copy.audio, g.startSample, g.endSample, first, count, copy.isLoop, g.reverse, left.data(),
                            right.data(), &copy.seamEdges, copy.seamSamples);
        // Set again on every read, because a resize may have moved the vectors. The returned
        // frames last until the next read.
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }

    std::vector<float> left, right;
    const float* pointers[2]{};
};

double wrapForLoop (double p, const LaneRenderCopy& copy, double length)
{
    // The remainder is used instead of one subtraction because a step can span several passes of a
    // short loop: position 1250 in a region of 100 becomes 50. A one-shot's position keeps growing
    // past the end.
    return copy.isLoop && p >= length ? std::fmod (p, length) : p;
}
} // namespace

void copyLaneForRender (const Lane& lane, LaneRenderCopy& copy, OfflineSampleMemory* memory)
{
    const int channels = lane.audio.getNumChannels();
    if (memory != nullptr && channels > 0)
    {
        memory->attach (copy.audio, channels, lane.audio.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::copy (copy.audio.getWritePointer (ch), lane.audio.getReadPointer (ch),
                                               lane.audio.getNumSamples());
    }
    else
    {
        copy.audio.makeCopyOf (lane.audio);
    }
    // Computed from the copy and not taken from the lane, since edges belong to one buffer's
    // storage. The samples must already be in place.
    computeLoopSeamEdges (copy.audio, copy.seamEdges, &lane.leadIn);
    copy.seamSamples = loopSeamSamplesAt (lane.audioSampleRate.load());
    // A one-shot lane is rendered without looping even when its loop flag is set.
    copy.isLoop = lane.isLoop.load() && !lane.isOneShot;
    copy.phaseOffsetBeats = lane.phaseOffsetBeats.load();
    copy.hpfHz = lane.hpfHz.load();
    copy.lpfHz = lane.lpfHz.load();
    copy.lowGainDb = lane.lowGainDb.load();
    copy.highGainDb = lane.highGainDb.load();
    copy.driveAmt = lane.driveAmt.load();
    copy.punchAmt = lane.punchAmt.load();
    copy.pan = lane.pan.load();
    copy.gain = lane.gain.load();
    copy.loudnessGain = lane.loudnessGain.load();
}

int renderPassLength (const PlaybackGeometry& g) noexcept
{
    // A region of 48000 frames at rate 1.5 gives 32000 samples. Rates below 0.1 count as 0.1,
    // which also avoids a division by zero.
    return (int) std::max (1.0, std::round (g.regionLength / std::max (g.rate, 0.1)));
}

bool rendersThroughStretcher (const PlaybackGeometry& g) noexcept
{
    // Differences below a hundredth of a semitone and a thousandth in rate take the direct path,
    // so a rate of 1.0005 is interpolated there.
    return std::abs (g.pitch) >= 0.01f || std::abs (g.rate - 1.0) >= 0.001;
}

OfflineStretcherSizes offlineStretcherSizes (double rate, float pitchSemitones) noexcept
{
    // The products are rounded to float before the cast cuts them off: 0.12f times 48000 gives
    // 5760, while the same product in double would end as 5759.
    const float r = (float) rate;
    if (std::abs (pitchSemitones) >= 0.01f)
        return {(int) (0.12f * r), (int) (0.03f * r)};
    return {(int) (0.04f * r), (int) (0.01f * r)};
}

void renderLaneCopy (const LaneRenderCopy& copy, const PlaybackGeometry& g, double rate, juce::AudioBuffer<float>& out,
                     int count, const std::function<void (int done)>& progress)
{
    count = std::min (count, out.getNumSamples());
    // Returns with out untouched and without any call to progress.
    if (copy.audio.getNumSamples() <= 1 || count <= 0 || g.regionLength <= 1.0 || out.getNumChannels() < 2)
        return;

    const double length = g.regionLength;
    const double offset = copy.phaseOffsetBeats / std::max (g.regionBeats, 0.25);
    // Keeps only the fraction of a pass: with a region of 4 beats, an offset of 5 starts a quarter
    // in, and an offset of -1 starts three quarters in.
    double p = length * (offset - std::floor (offset));

    // The strip runs over whole blocks (the same frames as running it frame by frame, with
    // its coefficients looked up once per block), and the block is then added to out.
    LaneStrip strip;
    strip.reset();
    // The limit applies to the product, so a gain of 0.85 with a loudness gain of 4 gives 2.5, not
    // 3.4.
    const float gain = std::clamp (copy.gain * copy.loudnessGain, 0.0f, 2.5f);
    auto* outL = out.getWritePointer (0);
    auto* outR = out.getWritePointer (1);
    std::vector<float> blockL (renderBlock), blockR (renderBlock);
    auto emitBlock = [&] (int first, int k)
    {
        // Works in place on the block buffers. The one strip serves the whole render, so blocks
        // must come here in order, each once.
        strip.processBlock (blockL.data(), blockR.data(), k, rate, copy.hpfHz, copy.lpfHz, copy.lowGainDb,
                            copy.highGainDb, copy.driveAmt, copy.punchAmt, copy.pan, gain);
        for (int i = 0; i < k; ++i)
        {
            outL[first + i] += blockL[(size_t) i];
            outR[first + i] += blockR[(size_t) i];
        }
        // Reported after the addition, so whoever follows the progress reads only finished
        // samples.
        if (progress)
            progress (first + k);
    };

    if (!rendersThroughStretcher (g))
    {
        // Frame for frame at a rate of exactly 1, interpolated at any other.
        const int scratchSize = interpolationSpan (0.5, g.rate, renderBlock) + 1;
        std::vector<float> scratchL ((size_t) scratchSize), scratchR ((size_t) scratchSize);
        for (int done = 0; done < count;)
        {
            const int k = std::min (renderBlock, count - done);
            readInterpolatedFramesFrom (copy.audio, g.startSample, g.endSample, p, g.rate, k, copy.isLoop, g.reverse,
                                        &copy.seamEdges, scratchL.data(), scratchR.data(), scratchSize, blockL.data(),
                                        blockR.data(), copy.seamSamples);
            // Frames at or past the region's end are silenced before the strip, which still
            // processes them, so its output may ring on after the sound.
            if (!copy.isLoop)
                for (int i = 0; i < k; ++i)
                    if (p + i * g.rate >= length)
                        blockL[(size_t) i] = blockR[(size_t) i] = 0.0f;
            p = wrapForLoop (p + k * g.rate, copy, length);
            emitBlock (done, k);
            done += k;
        }
        return;
    }

    auto stretcher = std::make_unique<TimeStretcher>();
    // The same phase spreading every time: a render (and so a mix rendered on one thread or
    // on several) is reproducible bit for bit.
    stretcher->seedRandom (offlineRandomSeed);
    const auto sizes = offlineStretcherSizes (rate, g.pitch);
    stretcher->configure (sizes.blockLength, sizes.hopLength, false);
    // The second argument is 8000 Hz as a fraction of the rate, about 0.167 at 48 kHz.
    if (std::abs (g.pitch) >= 0.01f)
        stretcher->setPitchSemitones (g.pitch, (float) (8000.0 / rate));
    else
        stretcher->setPitchRatio (1.0f, 0.0f);

    // The input latency is converted to output samples before it is added. With 960 frames on each
    // side and a rate of 2, latencyOut is 960 + 480 = 1440 and latencyIn is 2880 source frames.
    const int latencyOut = stretcher->outputLatency() + (int) std::lround (stretcher->inputLatency() / g.rate);
    const int latencyIn = (int) std::lround (latencyOut * g.rate);

    const int history = stretcher->blockLength() + stretcher->hopLength();
    // Sized for the largest of the three kinds of read below, so the block loop need not grow it.
    SourceFrames source (std::max ({history, latencyIn, (int) std::ceil (renderBlock * g.rate) + 2}));
    std::vector<float> discardL ((size_t) std::max (1, latencyOut)), discardR ((size_t) std::max (1, latencyOut));
    float* discard[] = {discardL.data(), discardR.data()};

    // Feeds the frames just before the start position, so the stretcher's first windows have
    // material behind them.
    stretcher->prime (source.read (copy, g, std::floor (p) - history, history), history, g.rate);
    // Drops the stretcher's delay: latencyIn frames go in and latencyOut samples are thrown away,
    // so the next sample out belongs to the start position.
    stretcher->process (source.read (copy, g, std::floor (p), latencyIn), latencyIn, discard, latencyOut);
    // From here on p is where the source is read, latencyIn frames ahead of what comes out.
    p = wrapForLoop (p + latencyIn, copy, length);

    float* block[] = {blockL.data(), blockR.data()};
    for (int done = 0; done < count;)
    {
        const int k = std::min (renderBlock, count - done);
        // Taking the difference of two floors keeps whole-frame reads from drifting. At rate 1.3 a
        // full block advances 665.6 frames: from position 0 the first block reads 665 and the
        // second 666, together the floor of 1331.2. It is counted before p wraps, since a wrapped
        // end would lie behind the start.
        const int needed = std::max (0, (int) (std::floor (p + k * g.rate) - std::floor (p)));
        stretcher->process (source.read (copy, g, std::floor (p), needed), needed, block, k);
        emitBlock (done, k);
        p = wrapForLoop (p + k * g.rate, copy, length);
        done += k;
    }
}
} // namespace deze::loops
