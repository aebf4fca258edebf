/*
 * Renders a stretch of audio for the voice engine. Long requests are cut into pieces; each piece
 * gathers its settings, layer snapshots and per-sample control lanes, then runs renderVoice over
 * the playing voices and the fading tails. That order matters, because renderVoice relies on the
 * lanes and BlockValues prepared here. The LFO's phase and random state carry over between pieces
 * in the render context. Voices add into the output buffers, which are not cleared here.
 */
#include "sampler/engine/SamplerVoices.h"

#include "sampler/engine/SamplerVoiceInternals.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
using voice_detail::pi;

// Returns the pitch offset in semitones that renderVoice adds to the note before dividing by 12.
// It reads the voice's phases without moving them, so renderVoice can ask for a value before and
// after its own phase updates.
double SamplerVoiceEngine::computePitchModulation (const BlockValues& b, const SamplerVoice& v,
                                                   float lfoValue) const noexcept
{
    double drift = 0.0;
    // The two sine weights add up to 1, so full drift moves the pitch by about 0.22 semitones at
    // most. One sine runs at twice the speed with an offset, which makes the wander less regular.
    if (b.analogDrift > 0.001f)
        drift = (fastSine (static_cast<float> (2.0 * v.driftPhase + 0.17507043)) * 0.35 +
                 fastSine (static_cast<float> (v.driftPhase)) * 0.65) *
                b.analogDrift * 0.22;
    double vibrato = 0.0;
    if (b.modWheel > 0.0005f)
        vibrato = fastSine (static_cast<float> (v.vibratoPhase)) * b.modWheel * 0.28;
    return vibrato + (b.lfoTarget == 1 ? lfoValue : 0.0) + drift;
}

void SamplerVoiceEngine::renderLayersChunked (SamplerVoice* pool, SamplerVoice* tails, double rate, int count,
                                              float* outLeft, float* outRight, bool publish, bool smooth,
                                              const SamplerLayerInput* offlineLayers,
                                              SamplerRenderContext* ctx) noexcept
{
    // An empty request still has to refresh the published voice count, note masks and playheads,
    // which renderLayers does with a count of 0.
    if (count <= 0)
    {
        if (publish)
            renderLayers (pool, tails, rate, 0, outLeft, outRight, true, smooth, offlineLayers, ctx);
        return;
    }
    int done = 0;
    while (done < count)
    {
        const int n = std::min (maxRenderStretch, count - done);
        // Only the piece that reaches count publishes, so readers get the state at the end of the
        // whole request.
        renderLayers (pool, tails, rate, n, outLeft + done, outRight + done, publish && done + n >= count, smooth,
                      offlineLayers, ctx);
        done += n;
    }
}

void SamplerVoiceEngine::renderLayers (SamplerVoice* pool, SamplerVoice* tails, double sampleRateIn, int count,
                                       float* outLeft, float* outRight, bool publish, bool smooth,
                                       const SamplerLayerInput* offlineLayers, SamplerRenderContext* ctxIn) noexcept
{
    auto& ctx = ctxIn != nullptr ? *ctxIn : *renderContext;
    count = std::clamp (count, 0, maxRenderStretch);

    BlockValues b;
    b.rate = std::max (sampleRateIn, 8000.0);
    b.count = count;
    b.outLeft = outLeft;
    b.outRight = outRight;
    b.ctx = &ctx;
    b.glideTime = params.get (VoiceValue::glideTime);
    b.glideOn = b.glideTime > 0.5f;
    // Share of the remaining glide distance covered in 16 samples, worked out once for the full
    // sub-blocks of renderVoice. A glide time of 100 ms at 48 kHz is 4800 samples, giving 1 -
    // exp(-16 / 4800), about 0.0033.
    b.glideCoef16 = b.glideOn ? 1.0 - std::exp (-16.0 / std::max (b.glideTime * 0.001 * b.rate, 1.0)) : 1.0;

    b.unison = std::clamp (settings->unisonVoices.load (std::memory_order_relaxed), 1, 4);
    const float detuneAmount = params.get (VoiceValue::unisonDetune);
    const float spread = params.get (VoiceValue::unisonSpread);
    for (int k = 0; k < b.unison; ++k)
    {
        // Slots sit evenly around 0: -1 and 1 for two, and -1, -1/3, 1/3 and 1 for four. Other
        // counts stay in the centre without detune.
        double pos = 0.0;
        if (b.unison == 2)
            pos = k == 0 ? -1.0 : 1.0;
        else if (b.unison == 4)
            pos = -1.0 + k * (2.0 / 3.0);
        b.detune[k] = std::pow (2.0, detuneAmount * pos * 0.38 / 12.0);
        // The position becomes an angle, so the squares of the left and right gains keep the same
        // sum wherever a slot sits. Two slots at full spread get 0 and pi / 2: hard left and hard
        // right, at 0.707 each.
        const double a = (spread * pos * 0.5 + 0.5) * pi / 2.0;
        b.slotGainLeft[k] = static_cast<float> (std::cos (a) / std::sqrt (static_cast<double> (b.unison)));
        b.slotGainRight[k] = static_cast<float> (std::sin (a) / std::sqrt (static_cast<double> (b.unison)));
    }

    for (int L = 0; L < 2; ++L)
    {
        // An offline render brings whole layer records of its own: the live ones belong to
        // the audio thread.
        const auto& layer = offlineLayers != nullptr ? offlineLayers[L] : layers[L];
        b.snap[L] = makeLayerSnapshot (layer, params, L, b.rate);
        const auto& s = b.snap[L];
        b.plan[L] = makeLayerReadPlan (s.left, s.right, s.length, s.sourceRate, b.rate, s.pitchMode, s.loopMode,
                                       s.reverse, s.regionStart, s.regionEnd, s.loopStart, s.loopEnd, s.loopCrossfade);
    }

    const float abMix = params.get (VoiceValue::abMix);
    const float lfoRate = params.get (VoiceValue::lfoRate);
    b.lfoDepth = params.get (VoiceValue::lfoDepth);
    b.analogDrift = params.get (VoiceValue::analogDrift);
    b.modWheel = settings->modWheelValue.load (std::memory_order_relaxed);
    // The stored range comes down to two choices, 12 semitones or 2, so a half bend is 6 semitones
    // or 1.
    const int bendRange = settings->pitchBendRange.load (std::memory_order_relaxed) >= 12 ? 12 : 2;
    b.bend = static_cast<double> (settings->pitchBendValue.load (std::memory_order_relaxed)) * bendRange;
    b.splitMode = settings->splitMode.load (std::memory_order_relaxed);
    b.splitNote = settings->splitMidiNote.load (std::memory_order_relaxed);
    b.splitVelocity = settings->splitVelocity.load (std::memory_order_relaxed);
    b.lfoTarget = settings->lfoTarget.load (std::memory_order_relaxed);
    const int lfoShape = settings->lfoShape.load (std::memory_order_relaxed);

    // Patch-wide lanes: LFO, A/B mix and the mix gains.
    const bool lfoOn = b.lfoDepth > 0.001f;
    const double lfoStep = std::clamp (static_cast<double> (lfoRate), 0.05, 25.0) / ctx.sampleRate;
    for (int t = 0; t < count; ++t)
    {
        float lfo = 0.0f;
        if (lfoOn)
        {
            ctx.lfoPhase += lfoStep;
            if (ctx.lfoPhase >= 1.0)
            {
                // Each wrap of the phase draws a new random target by xorshift, whatever the
                // shape. The low 16 bits map 0 to -1 and 65535 to 1. A state of 0 would stay 0, so
                // it has to start nonzero.
                ctx.lfoPhase -= std::floor (ctx.lfoPhase);
                auto x = ctx.randomState;
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                ctx.randomState = x;
                ctx.randomTarget = static_cast<float> (x & 0xFFFFu) / 32767.5f - 1.0f;
            }
            const auto p = static_cast<float> (ctx.lfoPhase);
            float shape = 0.0f;
            switch (lfoShape)
            {
                case 1:
                    shape = p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
                    break;
                case 2:
                    shape = 1.0f - 2.0f * p;
                    break;
                case 3:
                    ctx.randomValue += (ctx.randomTarget - ctx.randomValue) * ctx.randomSmoothing;
                    shape = ctx.randomValue;
                    break;
                default:
                    shape = fastSine (p);
                    break;
            }
            lfo = shape * b.lfoDepth;
        }
        ctx.lanes[0][t] = lfo;

        float mix = abMix;
        if (smooth)
        {
            smoothed->smoothedMix += (abMix - smoothed->smoothedMix) * smoothed->smoothingCoeff;
            mix = smoothed->smoothedMix;
        }
        ctx.lanes[1][t] = mix;
        if (b.splitMode == 0)
        {
            // With a mix of 0.5 and the wheel fully up, m is 0.7, and an LFO at 1 would take it to
            // 1.18, hence the clamp. Lanes 2 and 3 are filled only without a split; otherwise
            // renderVoice works out gains per voice.
            const float m = std::clamp (b.modWheel * 0.2f + mix + (b.lfoTarget == 2 ? lfo * 0.48f : 0.0f), 0.0f, 1.0f);
            ctx.lanes[2][t] = equalPowerCurve (m);
            ctx.lanes[3][t] = equalPowerCurve (1.0f - m);
        }
    }

    // Per-layer lanes: cutoff, resonance, drive and the two gains.
    for (int L = 0; L < 2; ++L)
    {
        const auto& s = b.snap[L];
        // An inactive layer's lanes are not written, so voices must check the layer's active flag
        // before reading them.
        if (!s.active)
            continue;
        // This order fixes the first index of layerLanes: voices read 0 to 2 for the filter and 3
        // and 4 for the gains.
        const float targets[5] = {s.cutoff, s.resonance, s.drive, s.gainLeft, s.gainRight};
        auto& sm = smoothed->layers[static_cast<std::size_t> (L)];
        float* state[5] = {&sm.smoothedCutoff, &sm.smoothedResonance, &sm.smoothedDrive, &sm.smoothedGainLeft,
                           &sm.smoothedGainRight};
        const float coeff = smoothed->smoothingCoeff;
        for (int kind = 0; kind < 5; ++kind)
        {
            float* lane = ctx.layerLanes[static_cast<std::size_t> (kind)][static_cast<std::size_t> (L)].data();
            if (smooth)
            {
                float value = *state[kind];
                const float target = targets[kind];
                for (int t = 0; t < count; ++t)
                {
                    value += (target - value) * coeff;
                    lane[t] = value;
                }
                *state[kind] = value;
            }
            else
                std::fill (lane, lane + count, targets[kind]);
        }
    }

    for (int i = 0; i < numPlayingVoices; ++i)
        renderVoice (b, pool[i], false);
    if (tails != nullptr)
        for (int i = 0; i < numTailVoices; ++i)
            renderVoice (b, tails[i], true);

    // The stores come last because the voices fill these values while rendering. A playhead that
    // no voice has set stays at -1.
    if (publish)
    {
        published.activeVoices->store (b.activeCount);
        published.noteMaskLow->store (b.maskLow);
        published.noteMaskHigh->store (b.maskHigh);
        published.playheadA->store (b.playhead[0]);
        published.playheadB->store (b.playhead[1]);
    }
}
} // namespace deze::sampler
