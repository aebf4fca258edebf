/*
 * Derives a lane's playback values in one pass, each stage feeding the next. Loop length, beats
 * and tempo come first; the region is then cut from them in beats and converted to samples. The
 * tempo and speed settings finally combine into a rate. Lane settings are read one at a time from
 * atomics, so a concurrent change can show up in some of them and not in others.
 */
#include "loops/engine/lane/PlaybackGeometry.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
PlaybackGeometry computePlaybackGeometry (const Lane& lane, bool smartLoop, bool bpmSync, double hostBpm,
                                          double sampleRate, float globalPitch) noexcept
{
    PlaybackGeometry g;
    const int n = lane.audio.getNumSamples();
    // Returns the defaults, an empty region at rate 1. Past this point n is at least 2, which the
    // clamp to 2..n below relies on.
    if (n <= 1)
        return g;

    // Loop facts.
    const bool oneShot = lane.isOneShot || !lane.isLoop.load();
    double beats = 4.0, tempo = 0.0, loopLength = n;
    if (!oneShot)
    {
        if (smartLoop)
        {
            const double analysedBeats = lane.loopBeats.load();
            beats = analysedBeats < 1.0 ? 4.0 : analysedBeats;
            tempo = lane.inferredBpm.load();
            const double analysedLength = lane.loopLengthSamples.load();
            // An analysed length of 1000 samples or fewer, or beyond the buffer, gives way to the
            // whole buffer.
            loopLength = analysedLength > 1000.0 && analysedLength <= n ? analysedLength : static_cast<double> (n);
            if (tempo <= 20.0)
                tempo = hostBpm > 20.0 ? hostBpm : 120.0;
        }
        else
        {
            beats = std::max (1.0, lane.taggedBeats.load());
            tempo = lane.taggedBpm;
        }
    }

    // Written as a negated comparison so that a NaN tempo also counts as missing.
    g.bpmMissing = oneShot || !(tempo > 20.0);
    g.bpm = g.bpmMissing ? 0.0 : tempo;

    g.sourceLength = std::max (2.0, std::min (static_cast<double> (n), loopLength));
    const auto t = std::clamp (static_cast<std::int32_t> (std::round (g.sourceLength)), 2, n);
    g.sourceBeats = std::max (beats, 0.25);

    // Region.
    const double loopStart = lane.loopStartBeats.load();
    const double loopLengthBeats = lane.loopLengthBeats.load();
    // A negative start means the loop's beginning. In a 4-beat loop a start of 3.9 becomes 3.75,
    // leaving a quarter beat to play.
    const double w = loopStart < 0.0 ? 0.0 : std::min (std::max (g.sourceBeats - 0.25, 0.0), loopStart);
    if (oneShot || (w <= 0.0001 && loopLengthBeats <= 0.001))
    {
        g.startSample = 0;
        g.endSample = t;
        g.regionBeats = g.sourceBeats;
    }
    else
    {
        double remaining = std::max (g.sourceBeats - w, 0.25);
        if (loopLengthBeats > 0.001)
            remaining = loopLengthBeats < 0.25 ? 0.25 : std::min (remaining, loopLengthBeats);
        // For 96000 samples over 4 beats this is 24000, so a start of 1 beat and a length of 2
        // give samples 24000 to 72000.
        const double samplesPerBeat = g.sourceLength / g.sourceBeats;
        auto start = std::min (static_cast<std::int64_t> (std::round (samplesPerBeat * w)),
                               static_cast<std::int64_t> (std::max (t - 2, 0)));
        start = std::max<std::int64_t> (start, 0);
        // The limit t is applied last, so the end stays within the loop.
        const auto end = std::min<std::int64_t> (
            t, std::max<std::int64_t> (start + 64,
                                       static_cast<std::int64_t> (std::round (samplesPerBeat * (w + remaining)))));
        g.startSample = static_cast<std::int32_t> (start);
        g.endSample = static_cast<std::int32_t> (end);
        g.regionBeats = std::max (remaining, 0.25);
    }
    g.regionLength = static_cast<double> (g.endSample - g.startSample);

    // Tempo ratio, folded by octaves so a loop stays within half an octave of its own tempo.
    double ratio = 1.0;
    if (bpmSync && !g.bpmMissing && hostBpm > 20.0)
    {
        ratio = hostBpm / g.bpm;
        // Host 174 against a loop at 87 gives 2.0, halved to 1.0: the loop plays at its own speed,
        // not doubled.
        while (ratio > 1.41421356)
            ratio *= 0.5;
        while (ratio < 0.70710678)
            ratio *= 2.0;
        ratio = std::clamp (ratio, 0.5, 2.0);
    }

    const float speed = lane.speedMultiplier.load();
    g.speed = speed < 0.4f || speed > 2.1f || !std::isfinite (speed) ? 1.0f : speed;
    g.rate = std::clamp (static_cast<double> (g.speed) * ratio, 0.25, 4.0);
    // Applied after the clamp, so the 0.25..4 range limits the musical rate only. A 44100 Hz
    // buffer at 48000 Hz output multiplies it by 0.91875.
    if (lane.audioSampleRate > 1000.0 && sampleRate > 1000.0)
        g.rate *= lane.audioSampleRate / sampleRate;

    g.pitch = std::clamp (lane.pitchSemitones.load() + globalPitch, -24.0f, 24.0f);
    g.reverse = lane.reversePlayback.load();
    return g;
}
} // namespace deze::loops
