#pragma once

#include <string>
#include <vector>

namespace deze::sampler
{
/** The ranges the page's settings are kept in: the setters clamp to them and the page's
    lists offer exactly them. Filter modes are those of `FilterMode`; split mode 0 plays both
    layers, 1 splits them by velocity, 2 by key (layer A below the split key, B from it up). */
inline constexpr int filterModeCount = 4;
inline constexpr int splitModeCount = 3;
inline constexpr int lowestSplitNote = 21, highestSplitNote = 108;
/** The velocity (0..1) from which layer B takes over in a velocity split; the two layers
    cross-fade over 0.3 around it. */
inline constexpr float lowestSplitVelocity = 0.1f, highestSplitVelocity = 0.95f;
inline constexpr int lowestRootNote = 12, highestRootNote = 108;

/** One engine setting the page picks from a list (not a host parameter: the patch and the
    page's "updateSynthParams" carry it): its key, its name, and the text and stored value of
    each choice, in the order the page offers them. The texts say what the engine does with
    each value, so a list on the page can never disagree with what plays. */
struct SettingChoices
{
    std::string key;
    std::string name;
    std::vector<std::string> texts;
    std::vector<int> values;
};

/** The sampler's listed settings: voice mode, unison voices, arpeggiator mode, rate and
    octaves, scale and its root, LFO shape and target, reverb mode, a layer's filter mode and
    root note, and the split of the layers (mode and key). Values are the ones the engine
    stores and the patch files carry; notes are named as the page names a layer's root
    (C3 for 60). */
const std::vector<SettingChoices>& samplerSettingChoices();
} // namespace deze::sampler
