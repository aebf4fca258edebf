/*
 * Picks a voice for a new note and sets it up to play. The voice mode decides the index, the
 * starting pitch and whether the note slides; a common part then fills in the note, envelopes and
 * read positions. A sounding voice about to restart is handed to the tails first, because the
 * setup overwrites its state. Null pointers for layers, counter or glide memory select the
 * engine's own.
 */
#include "sampler/engine/SamplerVoices.h"

#include "sampler/engine/SamplerVoiceInternals.h"

#include <algorithm>

namespace deze::sampler
{
using voice_detail::releaseEnvelope;
using voice_detail::wrap01;

void initVoicePool (SamplerVoice* voices, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        voices[i] = SamplerVoice{};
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
        // The search goes from a voice already on this note, to a free one, to the one with the
        // smallest startSerial, which is the oldest. Taking the same note first keeps a repeated
        // key from filling the pool.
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
        // Voices above 0 may still sound from poly mode, and from here on voice 0 plays alone.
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
        // A slide needs another key held besides the new one, which noteOn has already pushed,
        // hence more than 1. Offline renders do not consult the held keys and restart the voice.
        if (mode == 2 && v0.active && offlineLayers == nullptr && monoNoteCount > 1)
            legato = true;
        else if (v0.active)
            stealVoiceToTail (v0, tails, rate);
    }

    auto& v = pool[index];
    // Set only now, because the branches above take the previous note from it as their starting
    // pitch.
    glide = note;
    v.active = true;
    v.note = note;
    v.velocity = velocity < 0.05f ? 0.05f : std::min (velocity, 1.0f);
    v.targetPitch = note;
    v.currentPitch = startPitch;
    v.startSerial = ++counter;
    v.fadeLevel = 1.0f;
    v.fadeStep = 0.0f;
    // Rates from 0.24 to 0.6 Hz and staggered phases keep the voices from drifting together. Voice
    // 5 starts at wrap01(1.085), which is 0.085.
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
                // A sliding note keeps its levels, and only an idle or releasing envelope goes
                // back to the attack, rising from where it stands.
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

    // The readers keep their places, so a slide continues the sample instead of restarting it.
    if (legato)
        return;

    const int n = std::clamp (settings->unisonVoices.load (std::memory_order_relaxed), 1, 4);
    for (int L = 0; L < 2; ++L)
    {
        const auto& source = offlineLayers != nullptr ? offlineLayers[L] : layers[L];
        const bool reverse = source.reverse;
        const double last = std::max (source.length - 1, 0);
        const double s = std::clamp (static_cast<double> (params.get (L, LayerValue::sampleStart)), 0.0, 0.95);
        // An empty layer has last at 0. With 1001 frames and a start of 0.25, forward play begins
        // at frame 250 and reverse play at 750.
        const double base = (reverse ? 1.0 - s : s) * last;
        for (int k = 0; k < n; ++k)
        {
            // Unison slots start 1.8 ms of source apart, about 79 frames at 44.1 kHz, and are held
            // inside the sample.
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
} // namespace deze::sampler
