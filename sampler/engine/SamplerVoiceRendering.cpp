/*
 * Turns one voice into sound and adds it to the outputs. The stretch is cut into sub-blocks of up
 * to 16 samples: glide, pitch ramp and filter settings are worked out once for each, while
 * envelopes, reads and gains follow per sample. The samples come from a general per-sample loop
 * or, for grain loops that qualify, from renderRun, which works stage by stage. Both paths end a
 * voice by resetting it before it is counted; a surviving voice that is no tail reports its note
 * and read position.
 */
#include "sampler/engine/SamplerVoices.h"

#include "sampler/engine/SamplerVoiceInternals.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
using voice_detail::wrap01;

void SamplerVoiceEngine::renderVoice (const BlockValues& b, SamplerVoice& v, bool isTail) noexcept
{
    if (!v.active)
        return;
    const auto& snap = b.snap;
    if (!snap[0].active && !snap[1].active)
    {
        resetVoiceDsp (v);
        return;
    }

    const auto& ctx = *b.ctx;
    const double rate = b.rate;

    // With a count of 0 the audio part is skipped and the voice is only reported.
    if (b.count > 0)
    {
        for (int L = 0; L < 2; ++L)
        {
            const auto& s = snap[L];
            // Recomputed on each call so that changed envelope settings reach notes already
            // sounding.
            computeEnvelopeCoefficients (v.ampEnvelope[L], rate, s.ampAttackMs, s.ampDecayMs, s.ampSustain,
                                         s.ampReleaseMs);
            computeEnvelopeCoefficients (v.filterEnvelope[L], rate, s.filterAttackMs, s.filterDecayMs, s.filterSustain,
                                         s.filterReleaseMs);
        }

        float splitGain[2] = {1.0f, 1.0f};
        if (b.splitMode == 1)
        {
            // With the split at 0.65, f is 0 at velocity 0.5, 0.5 at 0.65 and 1 at 0.8, the span
            // in which one layer hands over to the other.
            const float f = std::clamp ((v.velocity - (b.splitVelocity - 0.15f)) / 0.3f, 0.0f, 1.0f);
            splitGain[0] = equalPowerCurve (f);
            splitGain[1] = equalPowerCurve (1.0f - f);
        }
        else if (b.splitMode == 2)
        {
            splitGain[0] = v.note < b.splitNote ? 1.0f : 0.0f;
            splitGain[1] = v.note < b.splitNote ? 0.0f : 1.0f;
        }

        float velGain[2], filterOffset[2];
        for (int L = 0; L < 2; ++L)
        {
            // velToVol blends between ignoring velocity and following it: velocity 0.5 with
            // velToVol 0.5 gives 0.75. filterOffset is in octaves, so with key tracking at 1, note
            // 72 raises the cutoff by one.
            velGain[L] = v.velocity * snap[L].velToVol + (1.0f - snap[L].velToVol);
            filterOffset[L] = static_cast<float> (v.note - 60) / 12.0f * snap[L].keyTrack +
                              (v.velocity - 0.5f) * 2.0f * snap[L].velToFilter;
        }

        if (!b.glideOn)
            v.currentPitch = v.targetPitch;
        // When nothing moves the pitch, ratioStep stays 0 and the pow calls of each sub-block are
        // saved.
        const bool moving = (b.glideOn && std::abs (v.targetPitch - v.currentPitch) > 0.00001) ||
                            b.analogDrift > 0.001f || b.modWheel > 0.0005f || (b.lfoTarget == 1 && b.lfoDepth > 0.001f);

        // Looping grain layers on the wide reads render a sub-block head by head (renderRun):
        // their heads never finish, so the voice goes on while an envelope sounds.
        bool runReads = true;
        for (int L = 0; L < 2; ++L)
        {
            const auto& plan = b.plan[L];
            if (!snap[L].active)
                continue;
            runReads = runReads && plan.wide && plan.playable && plan.pitchMode == pitchByGrains &&
                       plan.loopMode != loopOneShot;
            for (int k = 0; k < b.unison; ++k)
                runReads = runReads && !v.readers[L][k].finished;
        }

        // Taken before the phases advance, so the first ramp starts from the drift and vibrato the
        // last call ended on. A pitch 12 semitones above the root gives a ratio of 2.
        const double mod = computePitchModulation (b, v, ctx.lanes[0][0]);
        double ratio[2] = {1.0, 1.0};
        for (int L = 0; L < 2; ++L)
            if (snap[L].active)
                ratio[L] =
                    std::pow (2.0, (v.currentPitch - snap[L].rootNote + snap[L].pitchOffset + b.bend + mod) / 12.0);

        for (int start = 0; start < b.count; start += 16)
        {
            const int len = std::min (16, b.count - start);
            v.vibratoPhase = wrap01 (v.vibratoPhase + 5.6 / rate * len);
            if (b.analogDrift > 0.001f)
                v.driftPhase = wrap01 (v.driftPhase + v.driftRate / rate * len);
            if (b.glideOn)
            {
                // A short last sub-block needs its own coefficient, or the glide would speed up
                // whenever the stretch is not a multiple of 16. With the exponential, two steps of
                // 8 cover as much as one of 16.
                const double coef =
                    len == 16 ? b.glideCoef16 : 1.0 - std::exp (-len / std::max (b.glideTime * 0.001 * rate, 1.0));
                v.currentPitch += (v.targetPitch - v.currentPitch) * coef;
            }

            double ratioStep[2] = {0.0, 0.0};
            if (moving)
            {
                const double endMod = computePitchModulation (b, v, ctx.lanes[0][start + len - 1]);
                for (int L = 0; L < 2; ++L)
                    if (snap[L].active)
                    {
                        const double target = std::pow (
                            2.0, (v.currentPitch - snap[L].rootNote + snap[L].pitchOffset + b.bend + endMod) / 12.0);
                        // The ratio runs in a straight line to its value at the sub-block's last
                        // sample: going from 1.0 to 1.016 over 16 samples adds 0.001 each time.
                        ratioStep[L] = (target - ratio[L]) / len;
                    }
            }

            for (int L = 0; L < 2; ++L)
            {
                if (!snap[L].active || v.ampEnvelope[L].stage == 0)
                    continue;
                // The sum is in octaves: 4.5 for a full envelope at an amount of 1, 1.2 for a full
                // wheel and 2.6 for an LFO at 1. One octave takes 1000 Hz to 2000 Hz. Values at
                // the first sample hold for the whole sub-block.
                const float octaves = snap[L].envAmount * v.filterEnvelope[L].level * 4.5f + filterOffset[L] +
                                      b.modWheel * 1.2f + (b.lfoTarget == 0 ? ctx.lanes[0][start] * 2.6f : 0.0f);
                float cutoff = ctx.layerLanes[0][L][start];
                if (std::abs (octaves) > 0.00001f)
                    cutoff = std::clamp (cutoff * std::exp2 (octaves), 20.0f, 20000.0f);
                v.filter[L].update (rate, snap[L].filterMode, cutoff, ctx.layerLanes[1][L][start],
                                    ctx.layerLanes[2][L][start]);
            }

            if (runReads)
            {
                // False means the voice has ended and been reset, so it must be neither rendered
                // further nor counted.
                if (!renderRun (b, v, isTail, start, len, ratio, ratioStep, velGain, splitGain))
                    return;
                continue;
            }

            for (int t = start; t < start + len; ++t)
            {
                for (int L = 0; L < 2; ++L)
                {
                    v.ampEnvelope[L].next();
                    v.filterEnvelope[L].next();
                }

                bool running = false;
                for (int L = 0; L < 2; ++L)
                    running = running || (snap[L].active && v.ampEnvelope[L].stage != 0);
                // Only active layers count here: the envelope of an inactive one may still be
                // running but has nothing to play.
                if (!running)
                {
                    resetVoiceDsp (v);
                    return;
                }

                float layerGain[2];
                if (b.splitMode == 0)
                {
                    layerGain[0] = ctx.lanes[2][t];
                    layerGain[1] = ctx.lanes[3][t];
                }
                else
                {
                    layerGain[0] = splitGain[0];
                    layerGain[1] = splitGain[1];
                }

                float outL = 0.0f, outR = 0.0f;
                float layerOut[2][2] = {};
                bool heard[2] = {false, false};
                bool anyReader = false;
                for (int L = 0; L < 2; ++L)
                {
                    const auto& s = snap[L];
                    if (!s.active || v.ampEnvelope[L].stage == 0)
                        continue;
                    ratio[L] += ratioStep[L];
                    if (layerGain[L] <= 0.0002f)
                    {
                        // A layer muted by the mix or split still moves its heads, so it comes
                        // back at the right place when its gain returns. Its unfinished heads also
                        // keep the voice alive.
                        for (int k = 0; k < b.unison; ++k)
                        {
                            auto& r = v.readers[L][k];
                            if (r.finished)
                                continue;
                            const double rk = std::clamp (ratio[L] * b.detune[k], 1.0 / 16.0, 16.0);
                            // In pitch mode 0 the reading speed makes the pitch, so the ratio goes
                            // into the step. Otherwise it is left out, and the note's pitch does
                            // not change how fast the sample passes. The clamp allows four octaves
                            // either way.
                            const double inc = s.pitchMode == 0 ? rk * s.rateRatio : s.rateRatio;
                            r.advance (inc, s.reverse, s.loopMode, s.regionStart, s.regionEnd, s.loopStart, s.loopEnd,
                                       s.length);
                            anyReader = true;
                        }
                        continue;
                    }
                    if (readHeads (b.plan[L], v.readers[L], b.unison, ratio[L], b.detune, b.slotGainLeft,
                                   b.slotGainRight, layerOut[L][0], layerOut[L][1]))
                        anyReader = true;
                    // The layer's gain goes in ahead of the filter, while envelope, velocity and
                    // mix gains come after it, so what still rings in the filter fades with the
                    // note.
                    layerOut[L][0] *= ctx.layerLanes[3][L][t];
                    layerOut[L][1] *= ctx.layerLanes[4][L][t];
                    heard[L] = true;
                }
                // The layers' filters (independent of each other) run together when both sound.
                if (heard[0] && heard[1])
                    VoiceFilter::processPair (v.filter[0], v.filter[1], layerOut[0][0], layerOut[0][1], layerOut[1][0],
                                              layerOut[1][1]);
                else
                    for (int L = 0; L < 2; ++L)
                        if (heard[L])
                            v.filter[L].process (layerOut[L][0], layerOut[L][1]);
                for (int L = 0; L < 2; ++L)
                    if (heard[L])
                    {
                        const float gain = v.ampEnvelope[L].level * velGain[L] * layerGain[L];
                        outL += gain * layerOut[L][0];
                        outR += gain * layerOut[L][1];
                    }

                // Once no head is left running, the voice ends even with its envelope open, as
                // when a one-shot sample runs out under a held key.
                if (!anyReader)
                {
                    resetVoiceDsp (v);
                    return;
                }

                const float lfo = ctx.lanes[0][t];
                if (b.lfoTarget == 3 && std::abs (lfo) > 0.001f)
                {
                    const float p = std::clamp (lfo * 0.9f, -1.0f, 1.0f) * 0.5f + 0.5f;
                    outL *= 1.41421356f * equalPowerCurve (p);
                    outR *= 1.41421356f * equalPowerCurve (1.0f - p);
                }

                if (!isTail)
                {
                    b.outLeft[t] += outL;
                    b.outRight[t] += outR;
                }
                else
                {
                    // Smoothstep of the fade level: 0.5 gives 0.5 and 0.25 gives about 0.16. The
                    // curve is flat at both ends, so a tail starts and stops without a corner.
                    const float s = std::clamp (v.fadeLevel, 0.0f, 1.0f);
                    const float w = (3.0f - 2.0f * s) * s * s;
                    b.outLeft[t] += w * outL;
                    b.outRight[t] += w * outR;
                    v.fadeLevel -= v.fadeStep;
                    // The fade is counted in float steps of 1 / length: allow for the rounding
                    // left after the last one, so the tail ends on its last step.
                    if (v.fadeLevel <= 1.0e-5f)
                    {
                        resetVoiceDsp (v);
                        return;
                    }
                }
            }
        }
    }

    if (isTail || !v.active)
        return;
    ++b.activeCount;
    // The clamp keeps the shifts in range. Note 60 sets bit 60 of the low mask, note 64 sets bit 0
    // of the high one.
    const int note = std::clamp (v.note, 0, 127);
    if (note < 64)
        b.maskLow |= std::uint64_t{1} << note;
    else
        b.maskHigh |= std::uint64_t{1} << (note - 64);
    // Only the first unison slot is reported, and each voice overwrites the one before, so the
    // last voice in the pool with a running head sets the playhead.
    for (int L = 0; L < 2; ++L)
        if (snap[L].active && snap[L].length > 1 && !v.readers[L][0].finished)
            b.playhead[L] = static_cast<float> (std::clamp (v.readers[L][0].position / snap[L].length, 0.0, 1.0));
}
// Renders one sub-block in stages over whole arrays: a plan for each sample, the grain reads, the
// filters, then gains and output. ratio is advanced in place, so the next sub-block continues from
// it. Returns false after resetting a voice that has ended, and the caller must then leave it.
bool SamplerVoiceEngine::renderRun (const BlockValues& b, SamplerVoice& v, bool isTail, int start, int len,
                                    double* ratio, const double* ratioStep, const float* velGain,
                                    const float* splitGain) noexcept
{
    static_assert (maxGrainRun >= 16, "a run is one 16-sample sub-block");
    const auto& snap = b.snap;
    const auto& ctx = *b.ctx;

    // The envelopes, mix gains, pitch ratios and tail fade of every sample first, up to where
    // the voice ends (no envelope sounds, or the tail has faded).
    HeadStep steps[2][maxGrainRun];
    double ratios[2][maxGrainRun];
    float levels[2][maxGrainRun], layerGains[2][maxGrainRun], fades[maxGrainRun];
    int stop = len;
    bool ends = false;
    for (int i = 0; i < len; ++i)
    {
        const int t = start + i;
        for (int L = 0; L < 2; ++L)
        {
            v.ampEnvelope[L].next();
            v.filterEnvelope[L].next();
        }
        bool running = false;
        for (int L = 0; L < 2; ++L)
            running = running || (snap[L].active && v.ampEnvelope[L].stage != 0);
        if (!running)
        {
            // No envelope sounds at this sample, so it is left out and stop is i. A tail that
            // fades out below still plays its last sample, hence i + 1 there.
            stop = i;
            ends = true;
            break;
        }
        for (int L = 0; L < 2; ++L)
        {
            layerGains[L][i] = b.splitMode == 0 ? ctx.lanes[2 + L][t] : splitGain[L];
            levels[L][i] = v.ampEnvelope[L].level;
            if (!snap[L].active || v.ampEnvelope[L].stage == 0)
            {
                // A resting step leaves ratios[L][i] unset, so only the other two kinds of step
                // may use it.
                steps[L][i] = HeadStep::rest;
                continue;
            }
            ratio[L] += ratioStep[L];
            ratios[L][i] = ratio[L];
            steps[L][i] = layerGains[L][i] <= 0.0002f ? HeadStep::advance : HeadStep::read;
        }
        if (isTail)
        {
            const float s = std::clamp (v.fadeLevel, 0.0f, 1.0f);
            fades[i] = (3.0f - 2.0f * s) * s * s;
            v.fadeLevel -= v.fadeStep;
            // The fade is counted in float steps of 1 / length: allow for the rounding left
            // after the last one, so the tail ends on its last step.
            if (v.fadeLevel <= 1.0e-5f)
            {
                stop = i + 1;
                ends = true;
                break;
            }
        }
    }

    float reads[2][2][maxGrainRun];
    for (int L = 0; L < 2; ++L)
        if (snap[L].active)
            readGrainRunWide (b.plan[L], v.readers[L], b.unison, ratios[L], steps[L], stop, b.detune, b.slotGainLeft,
                              b.slotGainRight, reads[L][0], reads[L][1]);

    // Each layer's read at its mix gain, through the layers' filters, then into the outputs.
    float layerOut[maxGrainRun][4];
    // Bit L is set when layer L was read, so 1 and 2 mean one layer and 3 means both. The filters
    // and the mixing loop go by it.
    unsigned char heard[maxGrainRun] = {};
    for (int i = 0; i < stop; ++i)
    {
        const int t = start + i;
        heard[i] = 0;
        for (int L = 0; L < 2; ++L)
        {
            float outLeft = 0.0f, outRight = 0.0f;
            if (snap[L].active && steps[L][i] == HeadStep::read)
            {
                outLeft += reads[L][0][i];
                outRight += reads[L][1][i];
                outLeft *= ctx.layerLanes[3][L][t];
                outRight *= ctx.layerLanes[4][L][t];
                heard[i] |= (unsigned char) (1 << L);
            }
            layerOut[i][2 * L] = outLeft;
            layerOut[i][2 * L + 1] = outRight;
        }
    }
    // The filters carry their state from sample to sample, so they run in order over the samples
    // up to stop and no further.
    VoiceFilter::processPairRun (v.filter[0], v.filter[1], layerOut, heard, stop);

    for (int i = 0; i < stop; ++i)
    {
        const int t = start + i;
        float outL = 0.0f, outR = 0.0f;
        for (int L = 0; L < 2; ++L)
            if ((heard[i] & (1 << L)) != 0)
            {
                // The levels come from the array of the first loop, because the envelopes
                // themselves have already moved on to the end of the run.
                const float gain = levels[L][i] * velGain[L] * layerGains[L][i];
                outL += gain * layerOut[i][2 * L];
                outR += gain * layerOut[i][2 * L + 1];
            }

        const float lfo = ctx.lanes[0][t];
        if (b.lfoTarget == 3 && std::abs (lfo) > 0.001f)
        {
            const float p = std::clamp (lfo * 0.9f, -1.0f, 1.0f) * 0.5f + 0.5f;
            outL *= 1.41421356f * equalPowerCurve (p);
            outR *= 1.41421356f * equalPowerCurve (1.0f - p);
        }
        if (isTail)
        {
            b.outLeft[t] += fades[i] * outL;
            b.outRight[t] += fades[i] * outR;
        }
        else
        {
            b.outLeft[t] += outL;
            b.outRight[t] += outR;
        }
    }

    if (ends)
    {
        // The reset waits until the samples before the end have been read, filtered and added,
        // since those stages still use the voice's heads and filters.
        resetVoiceDsp (v);
        return false;
    }
    return true;
}
} // namespace deze::sampler
