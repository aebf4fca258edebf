#pragma once

// The seeded random pick of one tonal one-shot, taken for each layer of a generated patch.

#include "sampler/library/SamplerSoundObject.h"

#include <map>
#include <set>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** What the picks of one patch generation share: the sound ids to avoid (the caller seeds
    it; each pick adds its own) and how many picks each pack (product id) has given.
*/
struct RandomPickMemory
{
    std::set<juce::int64> usedIds;
    std::map<juce::int64, int> packUses;
};

/** Picks one tonal one-shot matching the filters (texts as the search takes them): draws a
    seed from `random`, takes up to 36 candidates in that seed's order, and returns the first
    one that is unused and from a pack not picked from yet, else the first unused one (both
    recorded in `memory`), else the first candidate (nothing recorded). A void var when
    nothing matches or the statement cannot be prepared. Worker threads; the caller holds
    `catalogMutex` and has found the catalog ready.
*/
juce::var pickRandomTonalSound (SuiteState& state, const juce::String& category, const juce::String& genre,
                                const juce::String& mood, const juce::String& key, RandomPickMemory& memory,
                                const SoundObjectContext& context, juce::Random& random);
} // namespace deze::sampler
