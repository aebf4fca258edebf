/*
 * Turns notes and host timing into finished stereo blocks. process first plays through any stretch
 * kept in MidiCarryOver, then renders the current block: pending requests and UI notes are taken
 * at its start, MIDI or arpeggiator steps are placed to the sample, and the master chain runs over
 * the result. Voices are rendered lazily up to renderedMark, so whatever changes them must call
 * renderPendingUpTo first. takeHostPosition sets the beat that the arpeggiator starts from and so
 * belongs before process, and prepare must come before both, once the voice engine knows its
 * sample rate.
 */
#include "sampler/engine/SamplerAudioBlock.h"

#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
// Indexed by MasterValue, so each entry's place must follow the order of that enumeration.
constexpr float masterDefaults[static_cast<int> (MasterValue::count)] = {
    0.1f, 0.65f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.62f, 0.52f, 0.0f, 0.0f, 0.0f, 0.72f, 0.36f, 0.0f, 0.9f};

constexpr float limiterCeiling = 0.96605f;
constexpr float clipKnee = 0.82f;
// Knee plus range comes to the limiter ceiling, 0.82 + 0.14605 = 0.96605, so a softClip result of
// 1 lands on it. The three constants have to be changed together.
constexpr float clipRange = 0.14605004f;

void releaseEnvelope (EnvelopeState& e) noexcept
{
    e.gate = false;
    // An idle envelope loses only its gate; sending it into release would start a stage for a note
    // that is not sounding.
    if (e.stage != stageIdle)
    {
        e.pedalHeld = false;
        e.stage = stageRelease;
    }
}
} // namespace

//==============================================================================
bool UiNoteQueue::push (int type, int note, float velocity) noexcept
{
    // The relaxed load and the plain write to the slot hold only with a single pushing thread. One
    // slot stays empty so that equal indices can mean an empty queue, which leaves room for
    // capacity - 1 events; when full, the new event is refused. The release store comes last, so
    // the reader cannot see the index before the event.
    const auto write = writeIndex.load (std::memory_order_relaxed);
    const auto next = (write + 1) % capacity;
    if (next == readIndex.load (std::memory_order_acquire))
        return false;
    events[write] = {type, note, velocity};
    writeIndex.store (next, std::memory_order_release);
    return true;
}

void initUiNoteQueue (UiNoteQueue& queue) noexcept
{
    for (auto& event : queue.events)
        event = {0, 60, 0.85f};
}

void MidiCarryOver::keep (const juce::MidiBuffer& midi, int blockLength) noexcept
{
    blockLength = std::max (0, blockLength);
    // Past the longest stretch made up for, the oldest samples go: what was played in them
    // lands at the start of what is.
    const int excess = std::max (0, skipped + blockLength - maximumSkipped);
    for (int i = 0; i < count && excess > 0; ++i)
        entries[i].position = std::max (0, entries[i].position - excess);
    // With a limit of 10000, 9000 samples already skipped and a block of 2000, excess is 1000 and
    // base is 8000: an older entry at 1500 moves to 500, a new one at 20 goes to 8020, and skipped
    // ends at 10000. A block longer than the limit makes base negative, which the clamp on the
    // position below absorbs.
    const int base = skipped - excess; // where this block starts in the stretch kept
    for (const auto meta : midi)
    {
        // An entry has room for three bytes, so longer messages such as system exclusive are not
        // kept.
        if (meta.numBytes < 1 || meta.numBytes > 3)
            continue;
        // A note-on with velocity 0 is a release in MIDI and must not be treated as a note that
        // can be dropped.
        const bool noteOn = (meta.data[0] & 0xf0) == 0x90 && meta.numBytes == 3 && meta.data[2] != 0;
        if (count >= capacity)
        {
            if (noteOn)
                continue;
            // Full: make room by dropping the newest kept note-on, so releases still get in.
            int victim = -1;
            for (int i = count - 1; i >= 0 && victim < 0; --i)
                if ((entries[i].bytes[0] & 0xf0) == 0x90 && entries[i].size == 3 && entries[i].bytes[2] != 0)
                    victim = i;
            if (victim < 0)
                continue;
            // Closes the gap by shifting, since playback walks the entries in order and needs them
            // sorted by position.
            for (int i = victim; i < count - 1; ++i)
                entries[i] = entries[i + 1];
            --count;
        }
        auto& entry = entries[count++];
        entry.size = meta.numBytes;
        entry.position = std::max (0, base + std::clamp (meta.samplePosition, 0, std::max (0, blockLength - 1)));
        for (int i = 0; i < 3; ++i)
            entry.bytes[i] = i < meta.numBytes ? meta.data[i] : 0;
    }
    skipped = base + blockLength;
}

float masterParameterDefault (MasterValue value) noexcept
{
    return masterDefaults[static_cast<int> (value)];
}

void prepareOutputLimiter (SamplerOutputLimiter& limiter, double rate) noexcept
{
    // One-pole coefficients for time constants of 0.8 ms up and 85 ms down. At 48000 Hz the attack
    // is exp (-1 / 38.4), about 0.974, and the release exp (-1 / 4080), about 0.99976. The
    // envelope starts at 0, so nothing carries over from before.
    limiter.attackCoeff = static_cast<float> (std::exp (-1.0 / (0.0008 * rate)));
    limiter.releaseCoeff = static_cast<float> (std::exp (-1.0 / (0.085 * rate)));
    limiter.envelope = 0.0f;
}

void clipAndLimitOutput (float& l, float& r, SamplerOutputLimiter& lim) noexcept
{
    for (float* x : {&l, &r})
    {
        const float m = std::abs (*x);
        // Below the knee a sample passes unchanged. At -0.9 the excess 0.08 is scaled to about
        // 0.548 for softClip, and copysign puts the sign back.
        if (m > clipKnee)
            *x = std::copysign (clipKnee + clipRange * softClip ((m - clipKnee) / clipRange), *x);
    }

    // The louder channel drives one envelope and both channels get the same gain, so limiting does
    // not shift the stereo balance.
    const float peak = std::max (std::abs (l), std::abs (r));
    const float c = peak > lim.envelope ? lim.attackCoeff : lim.releaseCoeff;
    lim.envelope = (1.0f - c) * peak + c * lim.envelope;
    if (lim.envelope > limiterCeiling)
    {
        const float g = limiterCeiling / lim.envelope;
        l *= g;
        r *= g;
    }
}

//==============================================================================
SamplerAudioBlock::SamplerAudioBlock (SamplerVoiceEngine& voiceEngine)
    : voices (voiceEngine)
{
    // The engine and this block must share one arpeggiator state: keys arrive through the engine's
    // MIDI handling, and steps are fired here. If the engine had none it now points into this
    // object, which must then outlive its use there.
    if (voices.arp == nullptr)
        voices.arp = &ownArp;
    arp = voices.arp;
    limiter = &ownLimiter;
    audition = &ownAudition;
    hostBpm = &ownHostBpm;
    hostIsPlaying = &ownHostIsPlaying;
    arpResetRequest = &ownArpReset;
    arpUnlatchRequest = &ownArpUnlatch;
    initUiNoteQueue (uiNotes);
    // Every kept message with its header, so filling it on the audio thread never allocates.
    skippedMidi.ensureSize ((size_t) MidiCarryOver::capacity * 16);
}

float SamplerAudioBlock::masterValue (MasterValue v) const noexcept
{
    const auto* p = master[static_cast<int> (v)];
    return p != nullptr ? p->load (std::memory_order_relaxed) : masterParameterDefault (v);
}

void SamplerAudioBlock::prepare (double hostRate)
{
    // All effects run at the engine's rate and not at hostRate, so the engine has to be set up
    // first. Colour, chorus and delay that point elsewhere are left alone; calling prepare again
    // prepares the own ones anew.
    const double rate = voices.sampleRate;
    if (colour == nullptr || colour == &ownColour)
    {
        colour = &ownColour;
        ownColour.prepare (rate);
        ownColour.setCurrentValues (masterValue (MasterValue::masterDrive), masterValue (MasterValue::masterTone),
                                    masterValue (MasterValue::stereoWidth));
    }
    if (chorus == nullptr || chorus == &ownChorus)
    {
        chorus = &ownChorus;
        ownChorus.prepare (rate);
    }
    if (delay == nullptr || delay == &ownDelay)
    {
        delay = &ownDelay;
        ownDelay.prepare (rate);
    }
    // A linked reverb is prepared by its owner.
    if (reverb == nullptr)
    {
        ownReverb = std::make_unique<SuiteReverb>();
        reverb = ownReverb.get();
    }
    if (reverb == ownReverb.get())
        reverb->prepare (rate);
    prepareOutputLimiter (*limiter, rate);
    // The smoothed values start on their targets; otherwise the first block would glide there from
    // stale ones.
    auto& s = *voices.smoothed;
    s.chorusMix = masterValue (MasterValue::chorusMix);
    s.delayMix = masterValue (MasterValue::delayMix);
    s.delayFeedback = masterValue (MasterValue::delayFeedback);
    s.reverbMix = masterValue (MasterValue::reverbMix);
    s.reverbShimmer = masterValue (MasterValue::reverbShimmer);
    s.masterVolume = masterValue (MasterValue::masterVolume);
    juce::ignoreUnused (hostRate);
}

bool SamplerAudioBlock::takeHostPosition (const SamplerHostPosition& position) noexcept
{
    // Without a position the arpeggiator runs on its own clock, while the last known tempo and
    // play state stay stored. A tempo of 20 or less, or one that is not finite, likewise leaves
    // the stored one in place.
    if (!position.present)
    {
        synced = false;
        startBeat = 0.0;
        return false;
    }
    if (position.hasTempo && std::isfinite (position.bpm) && position.bpm > 20.0)
        hostBpm->store (position.bpm);
    hostIsPlaying->store (position.isPlaying);
    // A position that is not finite or absurdly far (a host's garbage) is no position: the
    // step arithmetic turns beats into 64-bit sample counts.
    synced = position.isPlaying && position.hasPpq && std::isfinite (position.ppq) && std::abs (position.ppq) < 1.0e12;
    startBeat = synced ? position.ppq : 0.0;
    return synced;
}

void SamplerAudioBlock::renderPendingUpTo (int sample) noexcept
{
    // Renders the voices from renderedMark to the given sample, so that an event at that sample
    // changes only what follows. A mark already passed does nothing, which lets callers ask
    // freely. The first flag is false here and true only in the call that closes a block.
    const int end = std::min (sample, blockLength);
    if (end <= renderedMark)
        return;
    voices.renderLayersChunked (voices.voices, voices.tailVoices, voices.sampleRate, end - renderedMark,
                                blockLeft + renderedMark, blockRight + renderedMark, false, true);
    renderedMark = end;
}

void SamplerAudioBlock::applyCarryOver() noexcept
{
    // Positions are ignored: everything still kept here takes effect at the start of the block.
    for (int i = 0; i < carryOver.count; ++i)
        voices.handleMidiBytes (carryOver.entries[i].bytes, carryOver.entries[i].size);
    carryOver.count = 0;
}

void SamplerAudioBlock::releaseSoundingNotes() noexcept
{
    // Matches by note number, so each active voice on that note is released, whatever started it.
    // Amplitude and filter envelopes go together.
    for (int i = 0; i < arp->soundingCount; ++i)
        for (auto& v : voices.voices)
            if (v.active && v.note == arp->soundingNotes[i])
                for (auto* e : {&v.ampEnvelope[0], &v.ampEnvelope[1], &v.filterEnvelope[0], &v.filterEnvelope[1]})
                    releaseEnvelope (*e);
    arp->soundingCount = 0;
}

void SamplerAudioBlock::fireStep (int t, std::int64_t stepIndex, double stepBeats, double beatsPerSample) noexcept
{
    renderPendingUpTo (t);
    // Recorded before the pattern is built, so a step that finds nothing to play is still used up
    // and is not tried again on the next sample.
    arp->lastStepIndex = stepIndex;
    releaseSoundingNotes();

    const auto& settings = *voices.settings;
    const int mode = settings.arpMode.load (std::memory_order_relaxed);
    int notes[maxArpSteps];
    float velocities[maxArpSteps];
    const int k = arp->buildPattern (settings.arpOctaves.load (std::memory_order_relaxed), mode != arpAsPlayed, notes,
                                     velocities);
    if (k <= 0)
        return;
    const double gate = masterValue (MasterValue::arpGate);
    // At 120 bpm and 48000 Hz, a step of 0.25 beats is 6000 samples, and a gate of 0.5 releases
    // the notes after 3000. At least 64 samples are kept. With a gate of 1 or more the next step
    // does the release.
    arp->gateSamples = std::max (static_cast<int> (stepBeats / beatsPerSample * gate), 64);

    const auto start = [this] (int note, float velocity)
    {
        voices.startVoice (note, velocity, voices.voices, voices.tailVoices, voices.sampleRate, nullptr, nullptr,
                           nullptr);
        if (arp->soundingCount < maxHeldArpNotes)
            arp->soundingNotes[arp->soundingCount++] = note;
    };

    // A chord plays the held notes themselves, without the octave pattern, and does not move the
    // step position that nextStepIndex keeps for the other modes.
    if (mode == arpChord)
    {
        const int count = std::min (static_cast<int> (arp->heldCount), maxArpChordNotes);
        for (int i = 0; i < count; ++i)
            start (arp->heldNotes[i], arp->heldVelocities[i]);
        return;
    }
    const int index = arp->nextStepIndex (mode, k);
    if (index >= 0 && index < k)
        start (notes[index], velocities[index]);
}

void SamplerAudioBlock::runArpeggiator (int n, const juce::MidiBuffer& midi, double beatsPerSample) noexcept
{
    const auto& settings = *voices.settings;
    const int division = settings.arpDivision.load (std::memory_order_relaxed);
    const double stepBeats = arpDivisionToBeats (division);
    const double swing = std::clamp (static_cast<double> (masterValue (MasterValue::arpSwing)), 0.0, 0.65);
    // The full swing of 0.65 delays each second step by 0.455 of a step. Staying below a whole
    // step keeps the delayed step inside its pair.
    const double swingBeats = std::clamp (swing * 0.7, 0.0, 0.46) * stepBeats;

    if (synced)
    {
        // A host that went back by more than 0.05 beats has looped or been moved, so the step
        // memory is dropped and the next step fires at once. The value -1 means that there is no
        // earlier position to compare with.
        if (arp->lastHostPpq >= 0.0 && arp->lastHostPpq - 0.05 > startBeat)
            arp->lastStepIndex = -1;
        arp->lastHostPpq = startBeat;
    }
    else
        arp->lastHostPpq = -1.0;

    auto event = midi.begin();
    const auto end = midi.end();
    for (int t = 0; t < n; ++t)
    {
        for (; event != end; ++event)
        {
            const auto meta = *event;
            if (std::clamp (meta.samplePosition, 0, n) > t)
                break;
            renderPendingUpTo (t);
            voices.handleMidiBytes (meta.data, meta.numBytes);
        }

        // With no keys held the clock rests at 0 and the step memory at -1, so the next key starts
        // a step on its own sample and, when running free, at the beginning of the beat.
        if (arp->heldCount <= 0)
        {
            if (arp->soundingCount > 0)
            {
                renderPendingUpTo (t);
                releaseSoundingNotes();
            }
            arp->gateSamples = 0;
            arp->lastStepIndex = -1;
            arp->clockBeats = 0.0;
            continue;
        }

        if (arp->gateSamples > 0 && --arp->gateSamples == 0)
        {
            renderPendingUpTo (t);
            releaseSoundingNotes();
        }

        const double beat = synced ? startBeat + t * beatsPerSample : arp->clockBeats;
        const double b = std::max (beat, 0.0);
        const double pair = std::floor (b / (2.0 * stepBeats));
        // With steps of 0.25 beats and no swing, beat 1.3 lies in pair 2 with 0.3 left over, so
        // the index is 5. With swing 0.5 the second step of a pair begins at 0.3375, and the index
        // is still 4.
        const auto stepIndex =
            static_cast<std::int64_t> (2.0 * pair) + (b - pair * 2.0 * stepBeats >= stepBeats + swingBeats ? 1 : 0);

        // Another division renumbers the steps, so the memory moves to the current one; otherwise
        // the jump in numbers would fire an extra step. A memory of -1 stays, so a first step
        // still to come is not lost.
        if (division != arp->cachedDivision)
        {
            arp->cachedDivision = division;
            if (arp->lastStepIndex >= 0)
                arp->lastStepIndex = stepIndex;
        }
        // Going back by one or two steps is tolerated and fires nothing: after step 10, steps 8
        // and 9 stay quiet and 7 fires again.
        if (arp->lastStepIndex < 0 || stepIndex > arp->lastStepIndex || stepIndex < arp->lastStepIndex - 2)
            fireStep (t, stepIndex, stepBeats, beatsPerSample);

        // Kept up while synced as well, so the free clock carries on from the host's last beat
        // when the host stops.
        arp->clockBeats = b + beatsPerSample;
    }

    renderPendingUpTo (n);
    voices.renderLayersChunked (voices.voices, voices.tailVoices, voices.sampleRate, 0, blockLeft, blockRight, true,
                                true);
    // Messages at or past the block's end were not reached by the loop. They are handled after all
    // samples are rendered and so are heard from the next block on.
    for (; event != end; ++event)
    {
        const auto meta = *event;
        voices.handleMidiBytes (meta.data, meta.numBytes);
    }
}

void SamplerAudioBlock::process (float* left, float* right, int n, const juce::MidiBuffer& midi) noexcept
{
    renderSkippedBlocks();
    renderBlock (left, right, n, midi, true);
}

void SamplerAudioBlock::renderSkippedBlocks() noexcept
{
    auto& kept = carryOver;
    int next = 0; // the first kept message not yet handed on
    // The missed stretch is rendered in slices into scratch buffers that nobody hears, so voices,
    // arpeggiator and effects arrive where they would have been. Kept is passed as false, since
    // applyCarryOver would play all messages at once at the start of the first slice and empty the
    // list being walked.
    for (int start = 0; start < kept.skipped; start += skippedSlice)
    {
        const int length = std::min (skippedSlice, kept.skipped - start);
        skippedMidi.clear();
        for (; next < kept.count && kept.entries[next].position < start + length; ++next)
        {
            const auto& e = kept.entries[next];
            skippedMidi.addEvent (e.bytes, e.size, std::max (0, e.position - start));
        }
        std::fill (skippedLeft, skippedLeft + length, 0.0f);
        std::fill (skippedRight, skippedRight + length, 0.0f);
        renderBlock (skippedLeft, skippedRight, length, skippedMidi, false);
    }
    skippedMidi.clear();
    // What was kept without a stretch to place it in goes in at the start of this block.
    for (int i = next; i < kept.count; ++i)
        kept.entries[i - next] = kept.entries[i];
    kept.count -= next;
    kept.skipped = 0;
}

void SamplerAudioBlock::renderBlock (float* left, float* right, int n, const juce::MidiBuffer& midi,
                                     bool withKept) noexcept
{
    blockLeft = left;
    blockRight = right;
    blockLength = n;
    renderedMark = 0;

    // exchange takes the request and clears it in one step, so each request acts once, and one
    // made during the block waits for the next.
    if (arpResetRequest->exchange (false))
    {
        arp->reset();
        for (auto& v : voices.voices)
        {
            releaseEnvelope (v.ampEnvelope[0]);
            releaseEnvelope (v.ampEnvelope[1]);
        }
    }
    if (arpUnlatchRequest->exchange (false))
    {
        int kept = 0;
        // Keeps only the notes whose keys are still down, moving them forward in place so their
        // order and velocities stay matched.
        for (int i = 0; i < arp->heldCount; ++i)
            if (arp->keyDown[std::clamp (arp->heldNotes[i], 0, 127)])
            {
                arp->heldNotes[kept] = arp->heldNotes[i];
                arp->heldVelocities[kept] = arp->heldVelocities[i];
                ++kept;
            }
        arp->heldCount = kept;
    }

    if (withKept)
        applyCarryOver();
    uiNotes.drain (
        [this] (const UiNoteEvent& e)
        {
            if (e.type == 0)
                voices.noteOn (e.note, e.velocity);
            else if (e.type == 1)
                voices.noteOff (e.note);
        });

    const double storedBpm = hostBpm->load (std::memory_order_relaxed);
    // A finite tempo is held to 40 to 260 bpm and anything else becomes 122, so beatsPerSample is
    // above 0 and fireStep can divide by it.
    const double bpm = std::isfinite (storedBpm) ? std::clamp (storedBpm, 40.0, 260.0) : 122.0;
    const double beatsPerSample = bpm / 60.0 / voices.sampleRate;

    if (!voices.settings->arpEnabled.load (std::memory_order_relaxed))
    {
        for (const auto meta : midi)
        {
            renderPendingUpTo (std::clamp (meta.samplePosition, 0, n));
            voices.handleMidiBytes (meta.data, meta.numBytes);
        }
        const int rest = n - renderedMark;
        voices.renderLayersChunked (voices.voices, voices.tailVoices, voices.sampleRate, rest, left + renderedMark,
                                    right + renderedMark, true, true);
        renderedMark = n;
    }
    else
        runArpeggiator (n, midi, beatsPerSample);

    runMasterChain (left, right, n, bpm);
}

void SamplerAudioBlock::runMasterChain (float* left, float* right, int n, double bpm) noexcept
{
    auto& s = *voices.smoothed;
    // Six mix values glide towards targets read once per block, each covering the fraction coeff
    // of the remaining distance per sample. The other parameters go to the effects as they are.
    const float coeff = s.smoothingCoeff;
    const float chorusMix = masterValue (MasterValue::chorusMix);
    const float delayMix = masterValue (MasterValue::delayMix);
    const float delayFeedback = masterValue (MasterValue::delayFeedback);
    const float reverbMix = masterValue (MasterValue::reverbMix);
    const float reverbShimmer = masterValue (MasterValue::reverbShimmer);
    const float volume = masterValue (MasterValue::masterVolume);
    const float drive = masterValue (MasterValue::masterDrive);
    const float crush = masterValue (MasterValue::masterCrush);
    const float tone = masterValue (MasterValue::masterTone);
    const float width = masterValue (MasterValue::stereoWidth);
    const float chorusRate = masterValue (MasterValue::chorusRate);
    const float chorusDepth = masterValue (MasterValue::chorusDepth);
    const float reverbSize = masterValue (MasterValue::reverbSize);
    const float reverbDamp = masterValue (MasterValue::reverbDamp);
    const auto& settings = *voices.settings;
    const int delayDivision = std::clamp (settings.delayDivision.load (std::memory_order_relaxed), 0, 4);
    const int reverbMode = std::clamp (settings.reverbMode.load (std::memory_order_relaxed), 0, 5);

    // The audition plays from where it stood at block start; a stop or a new start written
    // meanwhile by another thread wins over the position this block arrives at.
    const double auditionStart = audition->position.load (std::memory_order_acquire);
    double auditionPos = auditionStart;
    const int auditionFrames = audition->buffer.getNumSamples();
    const bool auditionOn = auditionStart >= 0.0 && auditionFrames > 4 && audition->buffer.getNumChannels() > 0;
    const float* a0 = auditionOn ? audition->buffer.getReadPointer (0) : nullptr;
    const float* a1 =
        auditionOn ? audition->buffer.getReadPointer (audition->buffer.getNumChannels() > 1 ? 1 : 0) : nullptr;
    const double auditionStep = audition->sampleRate / voices.sampleRate;
    const float auditionGain = audition->gain;

    auto& lim = *limiter;
    for (int t = 0; t < n; ++t)
    {
        s.chorusMix += (chorusMix - s.chorusMix) * coeff;
        s.delayMix += (delayMix - s.delayMix) * coeff;
        s.delayFeedback += (delayFeedback - s.delayFeedback) * coeff;
        s.reverbMix += (reverbMix - s.reverbMix) * coeff;
        s.reverbShimmer += (reverbShimmer - s.reverbShimmer) * coeff;
        s.masterVolume += (volume - s.masterVolume) * coeff;

        float l = left[t], r = right[t];
        colour->process (l, r, drive, crush, tone, width);
        chorus->process (l, r, s.chorusMix, chorusRate, chorusDepth);
        delay->process (l, r, bpm, delayDivision, s.delayFeedback, s.delayMix);
        reverb->processSample (l, r, reverbMode, s.reverbMix, reverbSize, reverbDamp, s.reverbShimmer);
        l *= s.masterVolume;
        r *= s.masterVolume;

        // Mixed in after the master volume, so that control does not touch the audition, but
        // before the clipper and limiter, which see the sum.
        if (auditionOn && auditionPos >= 0.0)
        {
            if (auditionPos < auditionFrames - 1)
            {
                // Linear interpolation: position 10.25 gives sample 10 plus a quarter of the way
                // to sample 11. The test above keeps i + 1 inside the buffer, and -1 marks the
                // end.
                const auto i = static_cast<int> (auditionPos);
                const auto f = static_cast<float> (auditionPos - i);
                l += (a0[i] + (a0[i + 1] - a0[i]) * f) * auditionGain;
                r += (a1[i] + (a1[i + 1] - a1[i]) * f) * auditionGain;
                auditionPos += auditionStep;
            }
            if (auditionPos >= auditionFrames - 1)
                auditionPos = -1.0;
        }

        clipAndLimitOutput (l, r, lim);
        left[t] = l;
        right[t] = r;
    }

    if (auditionOn)
    {
        double expected = auditionStart;
        audition->position.compare_exchange_strong (expected, auditionPos, std::memory_order_acq_rel);
    }
}
} // namespace deze::sampler
