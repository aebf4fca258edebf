#pragma once

#include <string>
#include <vector>

namespace deze::sampler
{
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
    octaves, scale and its root, LFO shape and target, delay time, reverb mode and filter mode.
    Values are the ones the engine stores and the patch files carry. */
const std::vector<SettingChoices>& samplerSettingChoices();
} // namespace deze::sampler
