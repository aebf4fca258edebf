/*
 * Turns MIDI bytes into note starts, releases and shared settings. Notes are moved onto the scale,
 * then go either to the arpeggiator or to the voices; in the one-voice modes a stack of held notes
 * decides where a legato voice returns. Releases change only envelope state, and rendering frees a
 * voice once its amp envelopes have run out.
 */
#include "sampler/engine/SamplerVoices.h"

#include "sampler/engine/Arpeggiator.h"
#include "sampler/engine/SamplerVoiceInternals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace deze::sampler
{
using voice_detail::isIdle;
using voice_detail::releaseEnvelope;

void SamplerVoiceEngine::removeFromMonoStack (int note) noexcept
{
    // Closing the gap keeps the remaining notes in press order, so the last entry is the most
    // recent key still held. A note that is not on the stack changes nothing.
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
    // Removing first keeps the stack free of duplicates and moves a repeated key to the top. With
    // 16 notes held, a further one is not recorded.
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
    // The push comes before startVoice, which takes more than one held note as the sign of a slide
    // and so has to find the new note counted.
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
    // Legato slides back to the latest key still down without touching the envelopes. With 60 and
    // then 64 held, releasing 64 returns to 60, while releasing 60 leaves the target at 64.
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
            // Under the pedal the gate closes but the stage stays, so the envelope carries on
            // until the pedal-up branch of handleMidiBytes moves it to its release.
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
    // The amp envelopes alone decide when rendering ends a voice, so the filter envelopes can be
    // left as they are.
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
        // A note-on with velocity 0 counts as a note-off, as MIDI defines it.
        if (d2 > 0)
            noteOn (d1, static_cast<float> (d2) / 127.0f);
        else
            noteOff (d1);
    }
    else if (status == 0x80 && size >= 3)
        noteOff (d1);
    else if (status == 0xe0 && size >= 3)
    {
        // The low seven bits come first: 8192 is the centre and gives 0, while 0 gives -1 and
        // 16383 about 0.9999.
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
            // Lifting the pedal releases only envelopes whose key came up under it. A key still
            // down, or pressed again since, has its gate open and keeps sounding.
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
} // namespace deze::sampler
