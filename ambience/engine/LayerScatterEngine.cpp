/*
 * Plays overlapping one-shot events cut from a layer's sound, each a voice with its own segment,
 * pitch, pan, level and envelope. For every output sample, process first decides whether an event
 * is due, either at random intervals or timed so that the sound's loudest moment lands on a bar
 * period, and triggerScatter then sets up a voice. Afterwards process advances and sums the active
 * voices, including one started in the same call. Random values come from one generator seeded by
 * reset, so the order of the draws is part of the result.
 */
#include "ambience/engine/LayerScatterEngine.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Eases from 0 at x = 0 through 0.5 at x = 0.5 to 1 at x = 1, flat at both ends, so the fades
// built on it start and stop without a corner. Input outside 0..1 is clamped.
double raisedCosine (double x) noexcept
{
    return (1.0 - std::cos (pi * std::clamp (x, 0.0, 1.0))) * 0.5;
}

// Root mean square of the mono mix at 32 points spaced `spacing` apart from `from`.
double probeLevel (const juce::AudioBuffer<float>& buffer, double from, double spacing, double last) noexcept
{
    double sum = 0.0;
    for (int k = 0; k < 32; ++k)
    {
        float left = 0.0f, right = 0.0f;
        readCatmullRomStereo (buffer, std::clamp (from + k * spacing, 0.0, last), left, right);
        const double mono = 0.5 * (static_cast<double> (left) + right);
        sum += mono * mono;
    }
    return std::sqrt (sum / 32.0);
}
} // namespace

// Returns the engine to a repeatable start: the same layer number gives the same random sequence.
// Positions and segments of the voices are left alone because triggerScatter rewrites them before
// a voice becomes active.
void LayerScatterEngine::reset (int layerNumber) noexcept
{
    for (auto& voice : voices)
    {
        voice.active = false;
        voice.releasing = false;
        voice.fadeGain = 1.0f;
        voice.envelope = 0.0f;
        voice.prevLeft = 0.0f;
        voice.prevRight = 0.0f;
    }
    // The first free-running event starts after 1024 output samples.
    samplesToNextEvent = 1024.0;
    // Bar numbers in process are never negative, so this value matches none of them and the first
    // bar reached can trigger.
    lastBar = -999999;
    playhead = 0.0f;
    rng.seed (static_cast<std::uint32_t> (layerNumber) * 104729u + 1554480640u);
}

// Claims a voice, picks a segment, then draws pitch, pan, level and stereo offset in that order.
// The draws happen even when their range is 0, so a zero pitchRange does not shift the later
// values. anchorSec is given in source seconds and skips that far into the segment, counted from
// its end when reversed.
void LayerScatterEngine::triggerScatter (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate,
                                         double trimStart, double trimEnd, double pitchSemitones, double pitchRange,
                                         double panWidth, bool reverse, double anchorSec, bool loudSegment,
                                         bool fastAttack) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 32 || buffer.getNumChannels() < 1)
        return;
    const double fs = std::max (hostRate, 8000.0);
    if (!(sourceRate > 0.0))
        sourceRate = fs;

    int freeCount = 0;
    int chosen = -1;
    for (int i = 0; i < maxVoices; ++i)
    {
        if (!voices[static_cast<size_t> (i)].active)
        {
            ++freeCount;
            if (chosen < 0)
                chosen = i;
        }
    }
    // With every slot busy, the voice that is quietest right now is overwritten at once, without a
    // fade.
    if (chosen < 0)
    {
        chosen = 0;
        for (int i = 1; i < maxVoices; ++i)
        {
            const auto& v = voices[static_cast<size_t> (i)];
            const auto& best = voices[static_cast<size_t> (chosen)];
            if (v.envelope * v.gain < best.envelope * best.gain)
                chosen = i;
        }
    }

    const float fadeStep = static_cast<float> (1.0 / std::max (0.022 * fs, 64.0));
    // The new event is about to take the last idle slot, so the longest-sounding voice that is not
    // yet fading begins its fade, which frees a slot for a later event. At 48000 Hz the fade lasts
    // 1056 samples, or 22 ms.
    if (freeCount == 1)
    {
        int oldest = -1;
        for (int i = 0; i < maxVoices; ++i)
        {
            const auto& v = voices[static_cast<size_t> (i)];
            if (v.active && !v.releasing && (oldest < 0 || v.age > voices[static_cast<size_t> (oldest)].age))
                oldest = i;
        }
        if (oldest >= 0)
        {
            voices[static_cast<size_t> (oldest)].releasing = true;
            voices[static_cast<size_t> (oldest)].fadeStep = fadeStep;
        }
    }

    auto& voice = voices[static_cast<size_t> (chosen)];

    const double s = std::clamp (trimStart, 0.0, 0.9);
    const double last = static_cast<double> (numSamples - 1);
    const double start = last * s;
    const double end = last * std::max (s + 0.05, std::min (trimEnd, 1.0));

    double segmentStart = start;
    double segmentEnd = end;
    const double regionSec = std::max (end - start, 32.0) / sourceRate;
    // In regions longer than 3 seconds, a free-running event plays a random stretch of 0.45 to 2.4
    // seconds; shorter regions are played whole. This branch uses seven extra draws, one for the
    // length and six for the candidates.
    if (loudSegment && regionSec > 3.0)
    {
        const double g = std::max (std::min (0.45 + 1.95 * rng.uniform(), 0.85 * regionSec) * sourceRate, 128.0);
        const double spacing = std::max (g / 32.0, 1.0);
        // The latest start at which a stretch of length g still ends inside the region.
        const double latest = std::max (end - g, start);
        // Starting below zero lets the first candidate win even in silence; on a tie the earlier
        // candidate stays.
        double bestLevel = -1.0;
        for (int c = 0; c < 6; ++c)
        {
            const double candidate = start + rng.uniform() * (latest - start);
            const double level = probeLevel (buffer, candidate, spacing, last);
            if (level > bestLevel)
            {
                bestLevel = level;
                segmentStart = candidate;
            }
        }
        segmentEnd = std::min (segmentStart + g, last);
    }
    segmentEnd = std::max (segmentEnd, segmentStart + 32.0);

    const double semitones = std::clamp (pitchSemitones + (2.0 * rng.uniform() - 1.0) * pitchRange, -36.0, 36.0);
    const double speed = std::pow (2.0, semitones / 12.0) * sourceRate / fs;

    const double offset = std::max (anchorSec * sourceRate, 0.0);
    double remaining = 0.0;
    if (reverse)
    {
        voice.position = std::max (segmentEnd - offset, segmentStart);
        voice.step = -speed;
        remaining = voice.position - segmentStart;
    }
    else
    {
        voice.position = std::min (segmentStart + offset, segmentEnd);
        voice.step = speed;
        remaining = segmentEnd - voice.position;
    }
    voice.segmentStart = segmentStart;
    voice.segmentEnd = segmentEnd;

    voice.age = 0.0;
    // The output samples the event lasts. A low-rate source in a fast host reads far less than
    // a frame per output sample (1 kHz at 96 kHz, 3 octaves down: 1/768), so the floor on the
    // speed only keeps the division finite.
    voice.duration = std::max (std::max (remaining, 1.0) / std::max (speed, 1.0e-6), 64.0);
    // The caps of 35% and 48% leave at least 17% of the event between attack and release, so the
    // two never overlap. At 48000 Hz an event of 2000 samples gets a 576-sample attack and a
    // 960-sample release.
    voice.attack = std::min (0.35 * voice.duration, (fastAttack ? 0.003 : 0.012) * fs);
    voice.release = std::min (0.48 * voice.duration, 0.045 * fs);

    // The angle runs from 0 to pi/2 at full width and stays at pi/4 at width 0, where both gains
    // are about 0.707. Cosine and sine keep the summed power constant across the pan.
    const double angle = ((2.0 * rng.uniform() - 1.0) * std::clamp (panWidth, 0.0, 1.0) + 1.0) * pi * 0.25;
    voice.panLeft = static_cast<float> (std::cos (angle));
    voice.panRight = static_cast<float> (std::sin (angle));

    // One draw sets both level and brightness, so quieter scattered events are also duller: u =
    // 0.5 gives gain 0.71 and a cutoff of 9750 Hz.
    const double u = rng.uniform();
    double cutoffHz = 16000.0;
    if (loudSegment)
    {
        voice.gain = static_cast<float> (0.42 + 0.58 * u);
        cutoffHz = 3500.0 + 12500.0 * u;
    }
    else
    {
        voice.gain = static_cast<float> (0.88 + 0.12 * u);
    }
    voice.smoothCoef = static_cast<float> (1.0 - std::exp (-2.0 * pi * cutoffHz / fs));

    voice.stereoOffset = (2.0 * rng.uniform() - 1.0) * (loudSegment ? 0.0015 : 0.0004) * sourceRate;

    // Clears the filter memory and envelope left by the slot's previous event, which would
    // otherwise leak into the new one.
    voice.prevLeft = 0.0f;
    voice.prevRight = 0.0f;
    voice.releasing = false;
    voice.fadeGain = 1.0f;
    voice.envelope = 0.0f;
    voice.active = true;
    voice.fadeStep = fadeStep;
}

void LayerScatterEngine::process (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate,
                                  int loudestSample, int barSyncMode, double minSec, double maxSec, double pitchRange,
                                  double panWidth, double trimStart, double trimEnd, double pitchSemitones,
                                  bool reverse, double beatPosition, double bpm, float& outLeft,
                                  float& outRight) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 32 || buffer.getNumChannels() < 1)
    {
        outLeft = 0.0f;
        outRight = 0.0f;
        return;
    }
    const double last = static_cast<double> (numSamples - 1);
    const double fs = std::max (hostRate, 8000.0);

    if (barSyncMode > 0)
    {
        const double period = barSyncMode == 1 ? 16.0 : (barSyncMode == 2 ? 32.0 : 64.0);
        const double start = last * std::clamp (trimStart, 0.0, 0.9);
        // Source samples from where playback enters the region to the loudest sample, measured
        // back from the region's end when reversed.
        const double distance =
            reverse ? std::clamp (trimEnd * last, start + 16.0, last) - loudestSample : loudestSample - start;
        const double pitchRatio = std::pow (2.0, std::clamp (pitchSemitones, -36.0, 36.0) / 12.0);
        // Converts that distance to output seconds; an octave up halves it.
        const double lead = std::max (distance, 0.0) / (pitchRatio * (sourceRate > 0.0 ? sourceRate : fs));
        // A host position that is not finite reads as 0, and the bar number is held within
        // the counter's range: converting either to an integer would be undefined.
        const double beat = std::isfinite (beatPosition) ? std::max (beatPosition, 0.0) : 0.0;
        const auto bar = static_cast<std::int32_t> (std::min (std::floor (beat / period), 2147483646.0));

        if (lead <= 0.1)
        {
            // The loudest moment comes almost at once, so the event simply starts on the bar. The
            // quarter-beat window stops a transport started mid-period from firing late, and
            // lastBar limits it to one event per period.
            if (lastBar != bar && beat - bar * period < 0.25)
            {
                lastBar = bar;
                triggerScatter (buffer, sourceRate, hostRate, trimStart, trimEnd, pitchSemitones, 0.0, panWidth * 0.25,
                                reverse, 0.0, false, true);
            }
        }
        else
        {
            const std::int32_t next = bar + 1;
            if (lastBar != next)
            {
                const double until = (next * period - beat) * 60.0 / std::clamp (bpm, 30.0, 300.0);
                // Starts the event early enough for its peak to meet the next period. With a
                // 2-second lead at 120 bpm and a 16-beat period, it fires at beat 12; if playback
                // begins at beat 14, it fires at once, 1 output second into the sound. With 20 ms
                // or less to go, nothing starts.
                if (lead >= until && until > 0.02)
                {
                    lastBar = next;
                    // The event starts (lead - until) output seconds into its way to the
                    // loudest moment; in source seconds that is this times the pitch ratio.
                    triggerScatter (buffer, sourceRate, hostRate, trimStart, trimEnd, pitchSemitones, 0.0,
                                    panWidth * 0.2, reverse, (lead - until) * pitchRatio, false, false);
                }
            }
        }
    }
    else
    {
        if (samplesToNextEvent <= 0.0)
        {
            triggerScatter (buffer, sourceRate, hostRate, trimStart, trimEnd, pitchSemitones, pitchRange, panWidth,
                            reverse, 0.0, true, false);
            // Swapped limits are accepted. The gap is measured from one start to the next, so long
            // events can overlap: limits of 1 and 3 seconds with a draw of 0.5 give 2 seconds.
            const double lo = std::clamp (std::min (minSec, maxSec), 0.15, 8.0);
            const double hi = std::clamp (std::max (minSec, maxSec), lo, 8.0);
            samplesToNextEvent = (lo + rng.uniform() * (hi - lo)) * fs;
        }
        samplesToNextEvent -= 1.0;
    }

    const int rightChannel = buffer.getNumChannels() > 1 ? 1 : 0;
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    for (auto& voice : voices)
    {
        if (!voice.active)
            continue;
        // Forward and reversed voices both end here, once the read point has left the segment on
        // either side.
        if (voice.position < voice.segmentStart || voice.position > voice.segmentEnd)
        {
            voice.active = false;
            voice.envelope = 0.0f;
            continue;
        }

        double e = 1.0;
        if (voice.age < voice.attack)
            e = raisedCosine (voice.age / std::max (voice.attack, 1.0));
        const double remaining = std::max (voice.duration - voice.age, 0.0);
        if (remaining < voice.release)
            e *= raisedCosine (remaining / std::max (voice.release, 1.0));

        if (voice.releasing)
        {
            // fadeGain falls linearly and is shaped by raisedCosine below, multiplying whatever
            // attack or release is in progress.
            voice.fadeGain -= voice.fadeStep;
            if (voice.fadeGain <= 0.0f)
            {
                voice.active = false;
                voice.envelope = 0.0f;
                continue;
            }
            e *= raisedCosine (std::min (voice.fadeGain, 1.0f));
        }

        // Stored because triggerScatter compares envelope times gain when it has to take over a
        // busy voice.
        voice.envelope = static_cast<float> (e);
        float left = readCatmullRom (buffer.getReadPointer (0), numSamples, voice.position);
        // Only the right channel is shifted, which gives width even to a mono sound; the clamp
        // keeps the shifted read inside the segment.
        float right =
            readCatmullRom (buffer.getReadPointer (rightChannel), numSamples,
                            std::clamp (voice.position + voice.stereoOffset, voice.segmentStart, voice.segmentEnd));
        left = voice.prevLeft + (left - voice.prevLeft) * voice.smoothCoef;
        right = voice.prevRight + (right - voice.prevRight) * voice.smoothCoef;
        voice.prevLeft = left;
        voice.prevRight = right;

        // With several voices sounding, the one in the highest slot sets the reported position;
        // with none, the last value stays.
        playhead = static_cast<float> (voice.position / last);
        voice.position += voice.step;
        voice.age += 1.0;

        sumLeft += voice.envelope * voice.gain * left * voice.panLeft;
        sumRight += voice.envelope * voice.gain * right * voice.panRight;
    }
    outLeft = sumLeft;
    outRight = sumRight;
}
} // namespace deze::ambience
