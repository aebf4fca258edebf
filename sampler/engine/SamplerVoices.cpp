#include "sampler/engine/SamplerVoices.h"

#include "sampler/engine/Arpeggiator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr float layerDefaults[static_cast<int> (LayerValue::count)] = {
    0.85f, 0.0f, 0.0f, 0.0f,    0.0f, 0.0f,   1.0f,  20000.0f, 0.0f,   0.0f,  0.0f,
    0.0f,  0.0f, 0.5f, 1200.0f, 1.0f, 250.0f, 0.72f, 3.0f,     680.0f, 0.25f, 350.0f};

constexpr float voiceDefaults[static_cast<int> (VoiceValue::count)] = {0.5f, 0.0f, 0.0f, 0.75f, 2.2f, 0.0f, 0.0f};

bool isIdle (const EnvelopeState& e) noexcept
{
    return e.stage == 0;
}

void releaseEnvelope (EnvelopeState& e) noexcept
{
    e.gate = false;
    if (!isIdle (e))
    {
        e.pedalHeld = false;
        e.stage = 4;
    }
}

double wrap01 (double x) noexcept
{
    return x - std::floor (x);
}
} // namespace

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
    c.randomSmoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.006 * c.sampleRate)));
    c.lfoPhase = 0.0;
    c.randomTarget = 0.0f;
    c.randomValue = 0.0f;
}

float equalPowerCurve (float t) noexcept
{
    const float x = std::clamp (t, 0.0f, 1.0f);
    const float x2 = x * x;
    return 1.0f - 1.2337005f * x2 + 0.2536695f * x2 * x2 - 0.01996896f * x2 * x2 * x2;
}

void initVoicePool (SamplerVoice* voices, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        voices[i] = SamplerVoice{};
}

void stealVoiceToTail (SamplerVoice& voice, SamplerVoice* tails, double sampleRate) noexcept
{
    if (!voice.active)
        return;

    if (tails != nullptr && (voice.ampEnvelope[0].level > 0.0004f || voice.ampEnvelope[1].level > 0.0004f))
    {
        int chosen = -1;
        for (int i = 0; i < numTailVoices; ++i)
            if (!tails[i].active)
            {
                chosen = i;
                break;
            }
        if (chosen < 0)
        {
            chosen = 0;
            for (int i = 1; i < numTailVoices; ++i)
                if (tails[i].fadeLevel < tails[chosen].fadeLevel)
                    chosen = i;
        }
        auto& tail = tails[chosen];
        tail = voice;
        tail.active = true;
        tail.fadeLevel = 1.0f;
        tail.fadeStep = static_cast<float> (1.0 / std::max (0.006 * std::max (sampleRate, 8000.0), 32.0));
    }

    resetVoiceDsp (voice);
}

LayerRenderSnapshot makeLayerSnapshot (const SamplerLayerInput& layer, const SamplerParamView& params, int L,
                                       double hostRate) noexcept
{
    LayerRenderSnapshot s;
    const int n = layer.length;
    s.active = layer.loaded && !layer.muted && layer.left != nullptr && n >= 8;
    s.left = layer.left;
    s.right = layer.right != nullptr ? layer.right : layer.left;
    s.length = n;
    s.sourceRate = layer.sourceRate;
    s.rateRatio = layer.sourceRate / std::max (hostRate, 8000.0);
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
    double e = std::max (start + 0.02, 0.05);
    if (!(e > endParam))
        e = std::min (endParam, 1.0);
    if (layer.reverse)
    {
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
    s.loopCrossfade = xfade < 32.0 ? 32.0 : std::min (0.45 * (s.loopEnd - s.loopStart), xfade);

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

void SamplerVoiceEngine::removeFromMonoStack (int note) noexcept
{
    for (int i = 0; i < monoNoteCount; ++i)
        if (monoNoteStack[i] == note)
        {
            for (int j = i; j < monoNoteCount - 1; ++j)
                monoNoteStack[j] = monoNoteStack[j + 1];
            --monoNoteCount;
            return;
        }
}

void SamplerVoiceEngine::pushMonoNote (int note) noexcept
{
    removeFromMonoStack (note);
    if (monoNoteCount < 16)
        monoNoteStack[monoNoteCount++] = note;
}

void SamplerVoiceEngine::noteOn (int note, float velocity) noexcept
{
    const int q = quantizeToScale (note, settings->scaleMode.load (std::memory_order_relaxed),
                                   settings->scaleRoot.load (std::memory_order_relaxed));
    if (settings->arpEnabled.load (std::memory_order_relaxed))
    {
        if (arp != nullptr)
            arp->addHeldNote (q, velocity, settings->arpLatch.load (std::memory_order_relaxed));
        return;
    }
    if (effectiveVoiceMode() != 0)
        pushMonoNote (q);
    startVoice (q, velocity, voices, tailVoices, sampleRate, nullptr, nullptr, nullptr);
}

void SamplerVoiceEngine::noteOff (int note) noexcept
{
    const int q = quantizeToScale (note, settings->scaleMode.load (std::memory_order_relaxed),
                                   settings->scaleRoot.load (std::memory_order_relaxed));
    if (settings->arpEnabled.load (std::memory_order_relaxed))
    {
        if (arp == nullptr)
            return;
        arp->releaseHeldNote (q, settings->arpLatch.load (std::memory_order_relaxed));
        return;
    }

    const bool pedal = settings->sustainPedal.load (std::memory_order_relaxed);
    const int mode = effectiveVoiceMode();
    if (mode == 0)
    {
        releaseVoicesForNote (q, voices, pedal);
        return;
    }
    removeFromMonoStack (q);
    if (mode == 2 && monoNoteCount > 0 && voices[0].active)
    {
        const int top = monoNoteStack[monoNoteCount - 1];
        voices[0].note = top;
        voices[0].targetPitch = top;
        lastGlidePitch = top;
        return;
    }
    releaseVoicesForNote (q, voices, pedal);
}

void SamplerVoiceEngine::releaseVoicesForNote (int note, SamplerVoice* pool, bool pedalDown) noexcept
{
    for (int i = 0; i < numPlayingVoices; ++i)
    {
        auto& v = pool[i];
        if (!v.active || v.note != note)
            continue;
        for (auto* e : {&v.ampEnvelope[0], &v.ampEnvelope[1], &v.filterEnvelope[0], &v.filterEnvelope[1]})
        {
            if (pedalDown)
            {
                e->gate = false;
                e->pedalHeld = true;
            }
            else
                releaseEnvelope (*e);
        }
    }
}

void SamplerVoiceEngine::releaseAllAmpEnvelopes() noexcept
{
    for (auto& v : voices)
        if (v.active)
        {
            releaseEnvelope (v.ampEnvelope[0]);
            releaseEnvelope (v.ampEnvelope[1]);
        }
}

void SamplerVoiceEngine::resetAllVoices() noexcept
{
    for (auto& v : voices)
        resetVoiceDsp (v);
    for (auto& v : tailVoices)
        resetVoiceDsp (v);
    monoNoteCount = 0;
    published.activeVoices->store (0);
    published.noteMaskLow->store (0);
    published.noteMaskHigh->store (0);
}

void SamplerVoiceEngine::handleMidiMessage (const juce::MidiMessage& message) noexcept
{
    handleMidiBytes (message.getRawData(), message.getRawDataSize());
}

void SamplerVoiceEngine::handleMidiBytes (const std::uint8_t* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return;
    const int status = data[0] & 0xf0;
    const int d1 = size > 1 ? (data[1] & 0x7f) : 0;
    const int d2 = size > 2 ? (data[2] & 0x7f) : 0;

    if (status == 0x90 && size >= 3)
    {
        if (d2 > 0)
            noteOn (d1, static_cast<float> (d2) / 127.0f);
        else
            noteOff (d1);
    }
    else if (status == 0x80 && size >= 3)
        noteOff (d1);
    else if (status == 0xe0 && size >= 3)
    {
        const float v = static_cast<float> (((d2 << 7) | d1) - 8192) / 8192.0f;
        settings->pitchBendValue.store (std::clamp (v, -1.0f, 1.0f));
    }
    else if (status == 0xb0 && size >= 3)
    {
        if (d1 == 1)
            settings->modWheelValue.store (static_cast<float> (d2) / 127.0f);
        else if (d1 == 64)
        {
            settings->sustainPedal.store (d2 >= 64);
            if (d2 < 64)
                for (auto& v : voices)
                    for (auto* e : {&v.ampEnvelope[0], &v.ampEnvelope[1], &v.filterEnvelope[0], &v.filterEnvelope[1]})
                        if (e->pedalHeld && !e->gate && !isIdle (*e))
                        {
                            e->pedalHeld = false;
                            e->stage = 4;
                        }
        }
        else if (d1 == 120 || d1 == 123)
        {
            if (arp != nullptr)
                arp->reset();
            monoNoteCount = 0;
            releaseAllAmpEnvelopes();
        }
    }
}

void SamplerVoiceEngine::startVoice (int note, float velocity, SamplerVoice* pool, SamplerVoice* tails, double rate,
                                     const SamplerLayerInput* offlineLayers, std::uint64_t* startCounter,
                                     double* glideMemory) noexcept
{
    auto& counter = startCounter != nullptr ? *startCounter : voiceStartCounter;
    auto& glide = glideMemory != nullptr ? *glideMemory : lastGlidePitch;
    const bool glideOn = params.get (VoiceValue::glideTime) > 0.5f;
    const int mode = effectiveVoiceMode();

    int index = 0;
    bool legato = false;
    double startPitch = note;

    if (mode == 0)
    {
        index = -1;
        for (int i = 0; i < numPlayingVoices && index < 0; ++i)
            if (pool[i].active && pool[i].note == note)
                index = i;
        for (int i = 0; i < numPlayingVoices && index < 0; ++i)
            if (!pool[i].active)
                index = i;
        if (index < 0)
        {
            index = 0;
            for (int i = 1; i < numPlayingVoices; ++i)
                if (pool[i].startSerial < pool[index].startSerial)
                    index = i;
        }
        if (pool[index].active)
            stealVoiceToTail (pool[index], tails, rate);
        if (glideOn)
            startPitch = glide;
    }
    else
    {
        for (int i = 1; i < numPlayingVoices; ++i)
            if (pool[i].active)
            {
                releaseEnvelope (pool[i].ampEnvelope[0]);
                releaseEnvelope (pool[i].ampEnvelope[1]);
            }
        auto& v0 = pool[0];
        if (glideOn)
        {
            if (v0.active)
                startPitch = v0.currentPitch;
            else if (offlineLayers == nullptr && monoNoteCount > 0)
                startPitch = glide;
        }
        if (mode == 2 && v0.active && offlineLayers == nullptr && monoNoteCount > 1)
            legato = true;
        else if (v0.active)
            stealVoiceToTail (v0, tails, rate);
    }

    auto& v = pool[index];
    glide = note;
    v.active = true;
    v.note = note;
    v.velocity = velocity < 0.05f ? 0.05f : std::min (velocity, 1.0f);
    v.targetPitch = note;
    v.currentPitch = startPitch;
    v.startSerial = ++counter;
    v.fadeLevel = 1.0f;
    v.fadeStep = 0.0f;
    v.driftRate = (index % 5) * 0.09 + 0.24;
    if (!legato)
        v.driftPhase = wrap01 (index * 0.217);

    const double envRate = std::max (rate, 8000.0);
    for (int L = 0; L < 2; ++L)
    {
        computeEnvelopeCoefficients (v.ampEnvelope[L], envRate, params.get (L, LayerValue::ampAttack),
                                     params.get (L, LayerValue::ampDecay), params.get (L, LayerValue::ampSustain),
                                     params.get (L, LayerValue::ampRelease));
        computeEnvelopeCoefficients (v.filterEnvelope[L], envRate, params.get (L, LayerValue::filterAttack),
                                     params.get (L, LayerValue::filterDecay), params.get (L, LayerValue::filterSustain),
                                     params.get (L, LayerValue::filterRelease));
        for (auto* e : {&v.ampEnvelope[L], &v.filterEnvelope[L]})
        {
            e->gate = true;
            e->pedalHeld = false;
            if (legato)
            {
                if (e->stage == 0 || e->stage == 4)
                    e->stage = 1;
            }
            else
            {
                e->stage = 1;
                e->level = 0.0f;
            }
        }
    }

    if (legato)
        return;

    const int n = std::clamp (settings->unisonVoices.load (std::memory_order_relaxed), 1, 4);
    for (int L = 0; L < 2; ++L)
    {
        const auto& source = offlineLayers != nullptr ? offlineLayers[L] : layers[L];
        const bool reverse = layers[L].reverse;
        const double last = std::max (source.length - 1, 0);
        const double s = std::clamp (static_cast<double> (params.get (L, LayerValue::sampleStart)), 0.0, 0.95);
        const double base = (reverse ? 1.0 - s : s) * last;
        for (int k = 0; k < n; ++k)
        {
            const double offset = k * 0.0018 * source.sourceRate;
            double position = reverse ? std::max (base - offset, 0.0) : std::min (base + offset, last);
            position = std::clamp (position, 0.0, last);
            auto& r = v.readers[L][k];
            r.position = position;
            r.direction = reverse ? -1 : 1;
            r.finished = false;
            for (int g = 0; g < 4; ++g)
            {
                r.grains[g].position = position;
                r.grains[g].phase = 0.25 * g;
                r.grains[g].active = true;
            }
        }
    }
}

//==============================================================================
struct SamplerVoiceEngine::BlockValues
{
    double rate = 44100.0;
    int count = 0;
    int offset = 0; // first lane index of this call (always 0)
    float* outLeft = nullptr;
    float* outRight = nullptr;
    const SamplerRenderContext* ctx = nullptr;
    LayerRenderSnapshot snap[2];
    bool glideOn = false;
    float glideTime = 0.0f;
    double glideCoef16 = 1.0;
    int unison = 1;
    double detune[4] = {1.0, 1.0, 1.0, 1.0};
    float slotGainLeft[4] = {};
    float slotGainRight[4] = {};
    float lfoDepth = 0.0f;
    float analogDrift = 0.0f;
    float modWheel = 0.0f;
    double bend = 0.0;
    int splitMode = 0;
    int splitNote = 60;
    float splitVelocity = 0.65f;
    int lfoTarget = 0;
    // Filled per voice by renderVoice.
    mutable int activeCount = 0;
    mutable std::uint64_t maskLow = 0, maskHigh = 0;
    mutable float playhead[2] = {-1.0f, -1.0f};
};

double SamplerVoiceEngine::computePitchModulation (const BlockValues& b, const SamplerVoice& v,
                                                   float lfoValue) const noexcept
{
    double drift = 0.0;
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
    b.glideCoef16 = b.glideOn ? 1.0 - std::exp (-16.0 / std::max (b.glideTime * 0.001 * b.rate, 1.0)) : 1.0;

    b.unison = std::clamp (settings->unisonVoices.load (std::memory_order_relaxed), 1, 4);
    const float detuneAmount = params.get (VoiceValue::unisonDetune);
    const float spread = params.get (VoiceValue::unisonSpread);
    for (int k = 0; k < b.unison; ++k)
    {
        double pos = 0.0;
        if (b.unison == 2)
            pos = k == 0 ? -1.0 : 1.0;
        else if (b.unison == 4)
            pos = -1.0 + k * (2.0 / 3.0);
        b.detune[k] = std::pow (2.0, detuneAmount * pos * 0.38 / 12.0);
        const double a = (spread * pos * 0.5 + 0.5) * pi / 2.0;
        b.slotGainLeft[k] = static_cast<float> (std::cos (a) / std::sqrt (static_cast<double> (b.unison)));
        b.slotGainRight[k] = static_cast<float> (std::sin (a) / std::sqrt (static_cast<double> (b.unison)));
    }

    for (int L = 0; L < 2; ++L)
    {
        const auto& live = layers[L];
        if (offlineLayers != nullptr)
        {
            SamplerLayerInput copy = live;
            copy.left = offlineLayers[L].left;
            copy.right = offlineLayers[L].right;
            copy.length = offlineLayers[L].length;
            copy.sourceRate = offlineLayers[L].sourceRate;
            b.snap[L] = makeLayerSnapshot (copy, params, L, b.rate);
        }
        else
            b.snap[L] = makeLayerSnapshot (live, params, L, b.rate);
    }

    const float abMix = params.get (VoiceValue::abMix);
    const float lfoRate = params.get (VoiceValue::lfoRate);
    b.lfoDepth = params.get (VoiceValue::lfoDepth);
    b.analogDrift = params.get (VoiceValue::analogDrift);
    b.modWheel = settings->modWheelValue.load (std::memory_order_relaxed);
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
            const float m = std::clamp (b.modWheel * 0.2f + mix + (b.lfoTarget == 2 ? lfo * 0.48f : 0.0f), 0.0f, 1.0f);
            ctx.lanes[2][t] = equalPowerCurve (m);
            ctx.lanes[3][t] = equalPowerCurve (1.0f - m);
        }
    }

    // Per-layer lanes: cutoff, resonance, drive and the two gains.
    for (int L = 0; L < 2; ++L)
    {
        const auto& s = b.snap[L];
        if (!s.active)
            continue;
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

    if (publish)
    {
        published.activeVoices->store (b.activeCount);
        published.noteMaskLow->store (b.maskLow);
        published.noteMaskHigh->store (b.maskHigh);
        published.playheadA->store (b.playhead[0]);
        published.playheadB->store (b.playhead[1]);
    }
}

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

    if (b.count > 0)
    {
        for (int L = 0; L < 2; ++L)
        {
            const auto& s = snap[L];
            computeEnvelopeCoefficients (v.ampEnvelope[L], rate, s.ampAttackMs, s.ampDecayMs, s.ampSustain,
                                         s.ampReleaseMs);
            computeEnvelopeCoefficients (v.filterEnvelope[L], rate, s.filterAttackMs, s.filterDecayMs, s.filterSustain,
                                         s.filterReleaseMs);
        }

        float splitGain[2] = {1.0f, 1.0f};
        if (b.splitMode == 1)
        {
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
            velGain[L] = v.velocity * snap[L].velToVol + (1.0f - snap[L].velToVol);
            filterOffset[L] = static_cast<float> (v.note - 60) / 12.0f * snap[L].keyTrack +
                              (v.velocity - 0.5f) * 2.0f * snap[L].velToFilter;
        }

        if (!b.glideOn)
            v.currentPitch = v.targetPitch;
        const bool moving = (b.glideOn && std::abs (v.targetPitch - v.currentPitch) > 0.00001) ||
                            b.analogDrift > 0.001f || b.modWheel > 0.0005f || (b.lfoTarget == 1 && b.lfoDepth > 0.001f);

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
                        ratioStep[L] = (target - ratio[L]) / len;
                    }
            }

            for (int L = 0; L < 2; ++L)
            {
                if (!snap[L].active || v.ampEnvelope[L].stage == 0)
                    continue;
                const float octaves = snap[L].envAmount * v.filterEnvelope[L].level * 4.5f + filterOffset[L] +
                                      b.modWheel * 1.2f + (b.lfoTarget == 0 ? ctx.lanes[0][start] * 2.6f : 0.0f);
                float cutoff = ctx.layerLanes[0][L][start];
                if (std::abs (octaves) > 0.00001f)
                    cutoff = std::clamp (cutoff * std::exp2 (octaves), 20.0f, 20000.0f);
                v.filter[L].update (rate, snap[L].filterMode, cutoff, ctx.layerLanes[1][L][start],
                                    ctx.layerLanes[2][L][start]);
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
                bool anyReader = false;
                for (int L = 0; L < 2; ++L)
                {
                    const auto& s = snap[L];
                    if (!s.active || v.ampEnvelope[L].stage == 0)
                        continue;
                    ratio[L] += ratioStep[L];
                    if (layerGain[L] <= 0.0002f)
                    {
                        for (int k = 0; k < b.unison; ++k)
                        {
                            auto& r = v.readers[L][k];
                            if (r.finished)
                                continue;
                            const double rk = std::clamp (ratio[L] * b.detune[k], 1.0 / 16.0, 16.0);
                            const double inc = s.pitchMode == 0 ? rk * s.rateRatio : s.rateRatio;
                            r.advance (inc, s.reverse, s.loopMode, s.regionStart, s.regionEnd, s.loopStart, s.loopEnd,
                                       s.length);
                            anyReader = true;
                        }
                        continue;
                    }
                    float sumL = 0.0f, sumR = 0.0f;
                    for (int k = 0; k < b.unison; ++k)
                    {
                        auto& r = v.readers[L][k];
                        if (r.finished)
                            continue;
                        const double rk = std::clamp (ratio[L] * b.detune[k], 1.0 / 16.0, 16.0);
                        float l = 0.0f, rr = 0.0f;
                        r.render (s.left, s.right, s.length, s.sourceRate, rate, rk, s.pitchMode, s.loopMode, s.reverse,
                                  s.regionStart, s.regionEnd, s.loopStart, s.loopEnd, s.loopCrossfade, l, rr);
                        sumL += l * b.slotGainLeft[k];
                        sumR += rr * b.slotGainRight[k];
                        anyReader = true;
                    }
                    sumL *= ctx.layerLanes[3][L][t];
                    sumR *= ctx.layerLanes[4][L][t];
                    v.filter[L].process (sumL, sumR);
                    const float gain = v.ampEnvelope[L].level * velGain[L] * layerGain[L];
                    outL += gain * sumL;
                    outR += gain * sumR;
                }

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
    const int note = std::clamp (v.note, 0, 127);
    if (note < 64)
        b.maskLow |= std::uint64_t{1} << note;
    else
        b.maskHigh |= std::uint64_t{1} << (note - 64);
    for (int L = 0; L < 2; ++L)
        if (snap[L].active && snap[L].length > 1 && !v.readers[L][0].finished)
            b.playhead[L] = static_cast<float> (std::clamp (v.readers[L][0].position / snap[L].length, 0.0, 1.0));
}
} // namespace deze::sampler
