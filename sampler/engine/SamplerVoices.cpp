/*
 * Turns host parameters and layer records into the values the voices render with, and sets up the
 * engine holding them. Parameter reads go through SamplerParamView, which falls back on the
 * default tables. makeLayerSnapshot combines those reads with a layer's record into sample
 * positions, gains and envelope times. prepare starts the smoothed values from the same snapshots,
 * so the parameter pointers, layers and any redirected records have to be in place before it runs.
 */
#include "sampler/engine/SamplerVoices.h"

#include "sampler/engine/SamplerVoiceInternals.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
// Indexed by the enum's integer value, so entries must keep the order of LayerValue; an enumerator
// inserted without its entry shifts every later default.
constexpr float layerDefaults[static_cast<int> (LayerValue::count)] = {
    0.85f, 0.0f, 0.0f, 0.0f,    0.0f, 0.0f,   1.0f,  20000.0f, 0.0f,   0.0f,  0.0f,
    0.0f,  0.0f, 0.5f, 1200.0f, 1.0f, 250.0f, 0.72f, 3.0f,     680.0f, 0.25f, 350.0f};

constexpr float voiceDefaults[static_cast<int> (VoiceValue::count)] = {0.5f, 0.0f, 0.0f, 0.75f, 2.2f, 0.0f, 0.0f};
} // namespace

using voice_detail::pi;

float layerParameterDefault (LayerValue param) noexcept
{
    return layerDefaults[static_cast<int> (param)];
}
float voiceParameterDefault (VoiceValue param) noexcept
{
    return voiceDefaults[static_cast<int> (param)];
}

float SamplerParamView::get (int layerIndex, LayerValue param) const noexcept
{
    // Any index other than 0 reads the second layer. The relaxed load promises no ordering between
    // parameters, so two reads may mix old and new settings.
    const auto* p = layer[layerIndex == 0 ? 0 : 1][static_cast<int> (param)];
    return p != nullptr ? p->load (std::memory_order_relaxed) : layerParameterDefault (param);
}

float SamplerParamView::get (VoiceValue param) const noexcept
{
    const auto* p = voice[static_cast<int> (param)];
    return p != nullptr ? p->load (std::memory_order_relaxed) : voiceParameterDefault (param);
}

void prepareRenderContext (SamplerRenderContext& c, double hostRate) noexcept
{
    c.sampleRate = std::max (hostRate, 8000.0);
    // One-pole coefficient with a 6 ms time constant: at 48 kHz that is 288 samples, giving about
    // 0.0035.
    c.randomSmoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.006 * c.sampleRate)));
    c.lfoPhase = 0.0;
    c.randomTarget = 0.0f;
    c.randomValue = 0.0f;
}

float equalPowerCurve (float t) noexcept
{
    const float x = std::clamp (t, 0.0f, 1.0f);
    const float x2 = x * x;
    // Even polynomial in x, so no cosine call is needed: t = 0 gives 1, t = 0.5 about 0.7071, and
    // at t = 1 the terms cancel to practically 0.
    return 1.0f - 1.2337005f * x2 + 0.2536695f * x2 * x2 - 0.01996896f * x2 * x2 * x2;
}

LayerRenderSnapshot makeLayerSnapshot (const SamplerLayerInput& layer, const SamplerParamView& params, int L,
                                       double hostRate) noexcept
{
    LayerRenderSnapshot s;
    const int n = layer.length;
    // A layer shorter than 8 samples counts as inactive, yet the fields below are still filled in,
    // so they have to cope with a length of 0.
    s.active = layer.loaded && !layer.muted && layer.left != nullptr && n >= 8;
    s.left = layer.left;
    s.right = layer.right != nullptr ? layer.right : layer.left;
    s.length = n;
    s.sourceRate = layer.sourceRate;
    s.rateRatio = layer.sourceRate / std::max (hostRate, 8000.0);
    // In semitones; octave and tune snap to whole steps while fine and autoFineCents are cents.
    // Octave 1, tune -2 and 30 cents in total give 12 - 2 + 0.3 = 10.3.
    s.pitchOffset = std::round (params.get (L, LayerValue::octave)) * 12.0 +
                    std::round (params.get (L, LayerValue::tune)) +
                    (static_cast<double> (params.get (L, LayerValue::fine)) + layer.autoFineCents) * 0.01;
    s.rootNote = layer.rootMidiNote;
    s.pitchMode = layer.pitchMode;
    s.loopMode = layer.loopMode;
    s.reverse = layer.reverse;

    const double last = std::max (n - 1, 0);
    const double start = std::clamp (static_cast<double> (params.get (L, LayerValue::sampleStart)), 0.0, 0.95);
    const double endParam = params.get (L, LayerValue::sampleEnd);
    // Smallest allowed end, which keeps the region at least 2 % of the sample long even if the end
    // parameter lies before the start: start 0.5 with end 0.3 plays 0.5 to 0.52.
    double e = std::max (start + 0.02, 0.05);
    if (!(e > endParam))
        e = std::min (endParam, 1.0);
    if (layer.reverse)
    {
        // Reversed playback mirrors the region: start 0.2 and end 0.9 with last = 1000 become 100
        // to 800.
        s.regionStart = (1.0 - e) * last;
        s.regionEnd = (1.0 - start) * last;
    }
    else
    {
        s.regionStart = start * last;
        s.regionEnd = e * last;
    }
    s.loopStart = std::clamp (static_cast<double> (layer.loopStartNorm), 0.01, 0.94) * last;
    const double loopEndRaw = static_cast<double> (layer.loopEndNorm) * last;
    s.loopEnd = s.loopStart + 64.0 > loopEndRaw ? s.loopStart + 64.0 : std::min (loopEndRaw, last);
    const double xfade = static_cast<double> (n) * layer.loopXfadeNorm;
    // At most 45 % of the loop, so the fade fits inside it. With 48000 samples and a loop from
    // 0.38 to 0.84, a setting of 0.16 gives 7680 samples, while 0.3 is cut from 14400 to about
    // 9936.
    s.loopCrossfade = xfade < 32.0 ? 32.0 : std::min (0.45 * (s.loopEnd - s.loopStart), xfade);

    // Maps pan -1..1 to an angle of 0..pi/2, so cosine and sine keep the summed power constant;
    // the centre gives about 0.707 on both sides.
    const double a = (params.get (L, LayerValue::pan) * 0.5 + 0.5) * pi / 2.0;
    const double g = static_cast<double> (params.get (L, LayerValue::gain)) * layer.normGain;
    s.gainLeft = static_cast<float> (std::cos (a) * g);
    s.gainRight = static_cast<float> (std::sin (a) * g);
    s.filterMode = layer.filterMode;
    s.cutoff = params.get (L, LayerValue::filterCutoff);
    s.resonance = params.get (L, LayerValue::filterResonance);
    s.envAmount = params.get (L, LayerValue::filterEnvAmt);
    s.drive = params.get (L, LayerValue::filterDrive);
    s.keyTrack = params.get (L, LayerValue::filterKeyTrack);
    s.velToFilter = params.get (L, LayerValue::velToFilter);
    s.ampAttackMs = params.get (L, LayerValue::ampAttack);
    s.ampDecayMs = params.get (L, LayerValue::ampDecay);
    s.ampSustain = params.get (L, LayerValue::ampSustain);
    s.ampReleaseMs = params.get (L, LayerValue::ampRelease);
    s.velToVol = params.get (L, LayerValue::velToVol);
    s.filterAttackMs = params.get (L, LayerValue::filterAttack);
    s.filterDecayMs = params.get (L, LayerValue::filterDecay);
    s.filterSustain = params.get (L, LayerValue::filterSustain);
    s.filterReleaseMs = params.get (L, LayerValue::filterRelease);
    return s;
}

//==============================================================================
SamplerVoiceEngine::SamplerVoiceEngine()
    : ownContext (std::make_unique<SamplerRenderContext>())
{
    // The engine works alone through its own records; an owner may redirect these pointers
    // afterwards, and must then keep the targets alive.
    settings = &ownSettings;
    smoothed = &ownSmoothed;
    renderContext = ownContext.get();
    published = {&ownActiveVoices, &ownNoteMask[0], &ownNoteMask[1], &ownPlayhead[0], &ownPlayhead[1]};
    initVoicePool (voices, numPlayingVoices);
    initVoicePool (tailVoices, numTailVoices);
}

void SamplerVoiceEngine::prepare (double hostRate) noexcept
{
    sampleRate = hostRate > 8000.0 ? hostRate : 44100.0;
    smoothed->smoothingCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (0.012 * sampleRate)));
    prepareRenderContext (*renderContext, hostRate);
    smoothed->smoothedMix = params.get (VoiceValue::abMix);
    for (int L = 0; L < 2; ++L)
    {
        // Starting at the current targets avoids an audible glide from stale values when playback
        // begins.
        const auto snap = makeLayerSnapshot (layers[L], params, L, sampleRate);
        auto& s = smoothed->layers[static_cast<std::size_t> (L)];
        s.smoothedCutoff = snap.cutoff;
        s.smoothedResonance = snap.resonance;
        s.smoothedDrive = snap.drive;
        s.smoothedGainLeft = snap.gainLeft;
        s.smoothedGainRight = snap.gainRight;
    }
    for (auto& tail : tailVoices)
        resetVoiceDsp (tail);
}

int SamplerVoiceEngine::effectiveVoiceMode() const noexcept
{
    if (settings->parallelChordMode.load (std::memory_order_relaxed))
        return 1;
    return settings->voiceMode.load (std::memory_order_relaxed);
}
} // namespace deze::sampler
