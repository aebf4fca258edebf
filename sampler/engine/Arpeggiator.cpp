/*
 * Keeps the list of held notes, expands it into a pattern and picks the entry for each step. Key
 * presses and releases edit the list, buildPattern copies it into the caller's arrays, and
 * nextStepIndex chooses an index using the count buildPattern returned. The step counter,
 * direction and random seed carry over between calls, so the pattern may change length from one
 * step to the next.
 */
#include "sampler/engine/Arpeggiator.h"

#include <algorithm>
#include <iterator>

namespace deze::sampler
{
double arpDivisionToBeats (int division) noexcept
{
    switch (division)
    {
        case 0:
            return 1.0;
        case 1:
            return 0.5;
        case 2:
            return 0.75;
        case 3:
            return 1.0 / 3.0;
        case 4:
            return 0.25;
        case 5:
            return 0.375;
        case 6:
            return 1.0 / 6.0;
        case 7:
            return 0.125;
        case 8:
            return 1.0 / 12.0;
        default:
            return 0.25;
    }
}

void ArpState::reset() noexcept
{
    // Zeroing the counts is enough to empty both lists, as their old values are read only below
    // the count. Nothing here stops a sounding voice.
    heldCount = 0;
    std::fill (std::begin (keyDown), std::end (keyDown), false);
    stepCounter = 0;
    upDownDirection = 1;
    soundingCount = 0;
    clockBeats = 0.0;
    lastHostPpq = -1.0;
    cachedDivision = -1;
    lastStepIndex = -1;
}

void ArpState::addHeldNote (int note, float velocity, bool latch) noexcept
{
    const int n = std::clamp (note, 0, 127);
    // Must be tested before this key's flag is set, or some key would always be down. With C-E-G
    // latched and released, pressing D leaves only D, and F pressed while D is down gives D, F.
    if (latch && std::none_of (std::begin (keyDown), std::end (keyDown), [] (bool down) { return down; }))
        heldCount = 0;

    keyDown[n] = true;

    for (int i = 0; i < heldCount; ++i)
        if (heldNotes[i] == n)
        {
            heldVelocities[i] = velocity;
            return;
        }

    if (heldCount < maxHeldArpNotes)
    {
        heldNotes[heldCount] = n;
        heldVelocities[heldCount] = velocity;
        ++heldCount;
    }
}

void ArpState::releaseHeldNote (int note, bool latch) noexcept
{
    const int n = std::clamp (note, 0, 127);
    keyDown[n] = false;
    // The note stays listed with its key up, which is what lets the next latched press start a new
    // chord.
    if (latch)
        return;

    for (int i = 0; i < heldCount; ++i)
        if (heldNotes[i] == n)
        {
            for (int j = i + 1; j < heldCount; ++j)
            {
                heldNotes[j - 1] = heldNotes[j];
                heldVelocities[j - 1] = heldVelocities[j];
            }
            --heldCount;
            return;
        }
}

int ArpState::buildPattern (int octaves, bool sorted, int notesOut[maxArpSteps],
                            float velocitiesOut[maxArpSteps]) const noexcept
{
    const int count = std::clamp ((int) heldCount, 0, maxHeldArpNotes);
    if (count < 1)
        return 0;

    // Sorting works on copies, so the press order in heldNotes survives for as-played mode.
    int notes[maxHeldArpNotes];
    float velocities[maxHeldArpNotes];
    std::copy (heldNotes, heldNotes + count, notes);
    std::copy (heldVelocities, heldVelocities + count, velocities);

    if (sorted)
        for (int i = 0; i < count - 1; ++i)
            for (int j = i + 1; j < count; ++j)
                if (notes[j] < notes[i])
                {
                    std::swap (notes[i], notes[j]);
                    std::swap (velocities[i], velocities[j]);
                }

    const int octaveCount = std::clamp (octaves, 1, 4);
    int steps = 0;
    for (int octave = 0; octave < octaveCount; ++octave)
        for (int i = 0; i < count && steps < maxArpSteps; ++i)
        {
            // Held 60, 63 over two octaves give 60, 63, 72, 75. Notes pushed past the top collapse
            // onto 127 but still take a step each.
            notesOut[steps] = std::clamp (notes[i] + 12 * octave, 0, 127);
            velocitiesOut[steps] = velocities[i];
            ++steps;
        }
    return steps;
}

int ArpState::nextStepIndex (int mode, int stepCount) noexcept
{
    if (stepCount < 1)
        return 0;
    if (mode == arpChord)
        return -1;

    // The counter runs on unbounded and is folded at each read, so it fits whatever length the
    // pattern has now. C++ remainders keep the sign, so -1 in a pattern of 4 becomes 3.
    const auto wrapped = [stepCount] (std::int32_t counter)
    {
        const int r = (int) (counter % stepCount);
        return r < 0 ? r + stepCount : r;
    };

    switch (mode)
    {
        case arpUp:
        case arpAsPlayed:
        {
            const int index = wrapped (stepCounter);
            ++stepCounter;
            return index;
        }
        case arpDown:
        {
            const int index = stepCount - 1 - wrapped (stepCounter);
            ++stepCounter;
            return index;
        }
        case arpUpDown:
        {
            if (stepCount == 1)
                return 0;
            const int last = stepCount - 1;
            // Another mode or a longer pattern may have left the counter past the end, hence the
            // clamp. Four steps play 0, 1, 2, 3, 2, 1, 0, 1.
            const int index = std::clamp ((int) stepCounter, 0, last);
            stepCounter += upDownDirection;
            if (stepCounter >= last)
            {
                stepCounter = last;
                upDownDirection = -1;
            }
            else if (stepCounter < 1)
            {
                stepCounter = 0;
                upDownDirection = 1;
            }
            return index;
        }
        default:
        {
            // Random (and any mode above chord): xorshift over the seed.
            std::uint32_t s = randomSeed;
            // The seed must not be zero, as zero would stay zero and pick index 0 each time. These
            // shifts never turn a non-zero seed into zero.
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            randomSeed = s;
            return (int) (s % (std::uint32_t) stepCount);
        }
    }
}
} // namespace deze::sampler
