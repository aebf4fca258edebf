#pragma once

#include <juce_core/juce_core.h>

namespace deze::loops
{
/** The tempo given with a sound (a hint above 20 and at most 300) or written as a number of
    40..260 right before "bpm" in its name ("track_124bpm", "124 BPM", "124-bpm"); 0 when
    neither gives one. Any thread; pure.
*/
double tempoFromHintOrName (double bpmHint, const juce::String& name);

/** The best tempo guess for a sound: the hint or a tempo before "bpm"; 0 for names that
    mark it as no loop ("riser", "sfx", ...); a 2- or 3-digit token of 60..200 in the name;
    and, when `allowDurationGuess` and the sound lasts at least 0.8 s, the tempo of 2 to 256
    beats over its duration that lies in 60..190 and closest to the reference tempo. Falls
    back to the hint unchanged. Any thread; pure.
*/
double guessBpmFromName (double bpmHint, const juce::String& name, double durationSeconds, double referenceBpm,
                         bool allowDurationGuess);
} // namespace deze::loops
