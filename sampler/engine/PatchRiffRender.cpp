/*
 * Renders a short stereo riff of a patch offline, on voices, counters and effect units created for
 * the one call. renderPatchRiff turns away unusable layers, sizes and clears the buffer, fills it
 * with dry voices as a held note or an arpeggiated phrase, then runs the master effects over the
 * same buffer in place. The engine starts and renders the notes, but on the pool and context
 * handed to it. The two reset functions stand apart from that path and return layer copies to
 * their unloaded state.
 */
#include "sampler/engine/PatchRiffRender.h"

#include "sampler/engine/Arpeggiator.h"
#include "sampler/engine/MasterEffects.h"
#include "sampler/engine/SamplePlayback.h"
#include "sampler/engine/SamplerVoiceInternals.h"
#include "suite/dsp/SuiteReverb.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace deze::sampler
{
namespace
{
constexpr int minimumRiffLength = 2048;
constexpr int arpRenderStretch = 128;
constexpr float heldNoteVelocity = 0.9f;
constexpr float phraseVelocity = 0.88f;
constexpr int phraseIntervals[4] = {0, 3, 7, 12};

bool isUsable (const SamplerLayerInput& layer) noexcept
{
    return layer.loaded && layer.left != nullptr && layer.length >= 8;
}

// The voices, context and counters of one riff; nothing here is shared with the live engine.
struct RiffVoices
{
    // Both references must outlive this object: each start and render call goes through them.
    SamplerVoiceEngine& engine;
    const SamplerLayerInput (&layers)[2];
    double rate;
    SamplerVoice pool[numPlayingVoices];
    std::unique_ptr<SamplerRenderContext> context = std::make_unique<SamplerRenderContext>();
    std::uint64_t startCounter = 0;
    double glideMemory = 60.0;

    RiffVoices (SamplerVoiceEngine& e, const SamplerLayerInput (&l)[2], double r)
        : engine (e)
        , layers (l)
        , rate (r)
    {
        initVoicePool (pool, numPlayingVoices);
        prepareRenderContext (*context, rate);
        // Set after the context is prepared, so that modulation begins from the same phase and
        // random values in each riff.
        context->lfoPhase = 0.0;
        context->randomTarget = 0.0f;
        context->randomValue = 0.0f;
    }

    void start (int note, float velocity)
    {
        engine.startVoice (note, velocity, pool, nullptr, rate, layers, &startCounter, &glideMemory);
    }

    // Renders `count` samples at `from` (at most 4096 per call inside), no tails, no
    // publishing, no smoothing.
    void render (juce::AudioBuffer<float>& out, int from, int count)
    {
        if (count > 0)
            engine.renderLayersChunked (pool, nullptr, rate, count, out.getWritePointer (0) + from,
                                        out.getWritePointer (1) + from, false, false, layers, context.get());
    }
};

void renderHeldNote (RiffVoices& voices, juce::AudioBuffer<float>& out, int length)
{
    const int note = voices.layers[0].loaded && voices.layers[0].rootMidiNote <= 45 ? 36 : 60;
    voices.start (note, heldNoteVelocity);
    // The half-length limit leaves at least as much room for the release as for the hold. At 48000
    // Hz a 500 ms release gives 187200 samples, so the note is held for 93600 and not the full
    // 96000.
    const int hold = std::min (static_cast<int> (2.0 * voices.rate), length / 2);
    voices.render (out, 0, hold);
    // Matching by note catches the voices of both layers. Amp and filter envelopes are released
    // together, before the second render call, so the rest of the buffer is the note's release.
    for (auto& v : voices.pool)
        if (v.active && v.note == note)
            for (auto* e : {&v.ampEnvelope[0], &v.ampEnvelope[1], &v.filterEnvelope[0], &v.filterEnvelope[1]})
                voice_detail::releaseEnvelope (*e);
    voices.render (out, hold, length - hold);
}

void renderPhrase (RiffVoices& voices, const SamplerAudioBlock& master, juce::AudioBuffer<float>& out, int length,
                   double bpm)
{
    const auto& settings = *voices.engine.settings;
    const double samplesPerBeat = 60.0 / bpm * voices.rate;
    const int division = settings.arpDivision.load (std::memory_order_relaxed);
    // The floors of 256 for the step and 128 for the gate keep the shortest notes from collapsing
    // to nothing. At 120 bpm and 48000 Hz a beat is 24000 samples; a division of a quarter beat
    // makes the step 6000, and a gate value of 0.5 opens it for 3000.
    const int step = std::max (static_cast<int> (std::lround (samplesPerBeat * arpDivisionToBeats (division))), 256);
    const int gate = std::max (static_cast<int> (step * master.masterValue (MasterValue::arpGate)), 128);
    // No note starts after the eighth beat; what remains of the buffer lets the last ones ring
    // out.
    const int noteWindow = static_cast<int> (std::min<long> (std::lround (8.0 * samplesPerBeat), length));

    const int scaleMode = settings.scaleMode.load (std::memory_order_relaxed);
    const int scaleRoot = settings.scaleRoot.load (std::memory_order_relaxed);
    int phrase[4];
    // With a scale root of 2 the notes are 62, 65, 69 and 74 before quantising.
    for (int i = 0; i < 4; ++i)
        phrase[i] = quantizeToScale (scaleRoot + 60 + phraseIntervals[i], scaleMode, scaleRoot);

    // Events fall on note starts (t multiple of step, inside the note window) and gate ends
    // (t mod step == gate); between them the voices render in stretches of at most 128.
    int nextNote = 0;
    int t = 0;
    while (t < length)
    {
        const int phase = t % step;
        if (phase == 0 && t < noteWindow)
            voices.start (phrase[nextNote++ % 4], phraseVelocity);
        // Releases every active voice, including earlier notes that still ring, but leaves the
        // filter envelopes alone, unlike the held note.
        if (phase == gate)
            for (auto& v : voices.pool)
                if (v.active)
                {
                    voice_detail::releaseEnvelope (v.ampEnvelope[0]);
                    voice_detail::releaseEnvelope (v.ampEnvelope[1]);
                }

        // The start and gate tests above compare for equality, so a stretch must end exactly on
        // the next event and never cross it. With step 6000 and gate 3000, t = 2944 gives toGate =
        // 56, so the next turn lands on 3000 and releases. Past the gate, toGate points into the
        // following step.
        const int toStepStart = step - phase;
        const int toGate = phase < gate ? gate - phase : step - phase + gate;
        const int count = std::min ({arpRenderStretch, toStepStart, toGate, length - t});
        voices.render (out, t, count);
        t += count;
    }
}

void runRiffMasterChain (const SamplerVoiceEngine& engine, const SamplerAudioBlock& master,
                         juce::AudioBuffer<float>& out, double rate, double bpm)
{
    const auto value = [&master] (MasterValue v) { return master.masterValue (v); };
    const float drive = value (MasterValue::masterDrive), crush = value (MasterValue::masterCrush);
    const float tone = value (MasterValue::masterTone), width = value (MasterValue::stereoWidth);
    const float chorusMix = value (MasterValue::chorusMix), chorusRate = value (MasterValue::chorusRate);
    const float chorusDepth = value (MasterValue::chorusDepth);
    const float delayFeedback = value (MasterValue::delayFeedback), delayMix = value (MasterValue::delayMix);
    const float reverbMix = value (MasterValue::reverbMix), reverbSize = value (MasterValue::reverbSize);
    const float reverbDamp = value (MasterValue::reverbDamp), reverbShimmer = value (MasterValue::reverbShimmer);
    const float volume = value (MasterValue::masterVolume);
    // Both choices come from atomics and are clamped to the range used here; they are read once,
    // so the whole riff keeps one setting.
    const int delayDivision = std::clamp (engine.settings->delayDivision.load (std::memory_order_relaxed), 0, 4);
    const int reverbMode = std::clamp (engine.settings->reverbMode.load (std::memory_order_relaxed), 0, 5);

    // Private units, prepared as prepareToPlay prepares the live ones.
    ColourStage colour;
    colour.prepare (rate);
    // Starts the colour stage at the same drive, tone and width that the loop passes to it for
    // each sample.
    colour.setCurrentValues (drive, tone, width);
    StereoChorus chorus;
    chorus.prepare (rate);
    SyncedDelay delay;
    delay.prepare (rate);
    auto reverb = std::make_unique<SuiteReverb>();
    reverb->prepare (rate);
    SamplerOutputLimiter limiter;
    prepareOutputLimiter (limiter, std::max (rate, 8000.0));

    float* left = out.getWritePointer (0);
    float* right = out.getWritePointer (1);
    for (int t = 0; t < out.getNumSamples(); ++t)
    {
        float l = left[t], r = right[t];
        colour.process (l, r, drive, crush, tone, width);
        chorus.process (l, r, chorusMix, chorusRate, chorusDepth);
        delay.process (l, r, bpm, delayDivision, delayFeedback, delayMix);
        reverb->processSample (l, r, reverbMode, reverbMix, reverbSize, reverbDamp, reverbShimmer);
        // Volume is applied before the limiter, so the limiter works on the final level.
        l *= volume;
        r *= volume;
        clipAndLimitOutput (l, r, limiter);
        left[t] = l;
        right[t] = r;
    }
}
} // namespace

void resetLayerPlayer (OfflineLayerCopy& copy) noexcept
{
    copy.loaded = false;
    copy.muted = false;
    // Taking the empty sound drops this copy's reference to the layer's sample.
    copy.sample = emptyLayerSound();
    copy.sampleRate = 44100.0;
}

void resetLayerPlayers (OfflineLayerCopy (&copies)[2]) noexcept
{
    for (auto& copy : copies)
        resetLayerPlayer (copy);
}

int patchRiffLength (bool arpeggiated, double rate, double bpm, float releaseMsA, float releaseMsB) noexcept
{
    // Needs a bpm above zero. At 120 bpm the phrase lasts 4 + 1 = 5 s; releases of 250 and 900 ms
    // give a held riff of 0.9 + 3.4 = 4.3 s. The 8 s cap takes hold from a release of 4.6 s.
    const double seconds =
        arpeggiated ? 8.0 * 60.0 / bpm + 1.0 : std::min (std::max (releaseMsA, releaseMsB) / 1000.0 + 3.4, 8.0);
    return std::max (static_cast<int> (std::lround (seconds * rate)), minimumRiffLength);
}

bool renderPatchRiff (SamplerVoiceEngine& engine, const SamplerAudioBlock& master, const SamplerLayerInput (&layers)[2],
                      double rate, double bpm, bool arpeggiated, juce::AudioBuffer<float>& out)
{
    // Tested before the buffer is resized, so a refusal leaves it as it was. One usable layer is
    // enough.
    if (!isUsable (layers[0]) && !isUsable (layers[1]))
        return false;

    const int length = patchRiffLength (arpeggiated, rate, bpm, engine.params.get (0, LayerValue::ampRelease),
                                        engine.params.get (1, LayerValue::ampRelease));
    out.setSize (2, length);
    // setSize alone does not promise silent samples, so the buffer is zeroed before the voices
    // render into it.
    out.clear();

    const auto voices = std::make_unique<RiffVoices> (engine, layers, rate);
    if (arpeggiated)
        renderPhrase (*voices, master, out, length, bpm);
    else
        renderHeldNote (*voices, out, length);
    runRiffMasterChain (engine, master, out, rate, bpm);
    return true;
}
} // namespace deze::sampler
