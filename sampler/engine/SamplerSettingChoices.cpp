#include "sampler/engine/SamplerSettingChoices.h"

#include "sampler/engine/LayerAnalysis.h"
#include "sampler/engine/SamplePlayback.h"

#include "suite/dsp/SuiteReverb.h"

namespace deze::sampler
{
namespace
{
std::vector<int> counting (int first, int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back (first + i);
    return values;
}

// The names of the notes first..last.
std::vector<std::string> noteNames (int first, int last)
{
    std::vector<std::string> names;
    for (int note = first; note <= last; ++note)
        names.push_back (layerRootNoteName (note).toStdString());
    return names;
}
} // namespace

const std::vector<SettingChoices>& samplerSettingChoices()
{
    static const std::vector<SettingChoices> table{
        // Mode 0 plays every note, 1 retriggers one voice, 2 slides one voice (glide time).
        {"voiceMode", "Voice Mode", {"Poly", "Mono", "Legato"}, counting (0, 3)},
        {"unisonVoices", "Unison", {"1", "2", "4"}, {1, 2, 4}},
        {"arpMode", "Arp Mode", {"Up", "Down", "Up/Down", "As played", "Random", "Chord"}, counting (0, 6)},
        // Step lengths in beats (see arpDivisionToBeats): 1, 1/2, 3/4, 1/3, 1/4, 3/8, 1/6, 1/8, 1/12.
        {"arpDivision",
         "Arp Rate",
         {"1/4", "1/8", "1/8 dotted", "1/8 triplet", "1/16", "1/16 dotted", "1/16 triplet", "1/32", "1/32 triplet"},
         counting (0, 9)},
        {"arpOctaves", "Arp Octaves", {"1", "2", "3", "4"}, counting (1, 4)},
        // The scale masks of quantizeToScale, in table order.
        {"scaleMode",
         "Scale",
         {"Off", "Major", "Minor", "Dorian", "Minor Pentatonic", "Major Pentatonic"},
         counting (0, 6)},
        {"scaleRoot", "Root", {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}, counting (0, 12)},
        // The LFO's waves: sine, triangle, a ramp from +1 down to -1, smoothed random steps.
        {"lfoShape", "LFO Shape", {"Sine", "Triangle", "Saw Down", "Random"}, counting (0, 4)},
        // What the LFO moves; its depth at 0 turns it off.
        {"lfoTarget", "LFO Target", {"Filter", "Pitch", "A/B Mix", "Pan"}, counting (0, 4)},
        {"reverbMode",
         "Reverb Mode",
         {SuiteReverb::modeNames().begin(), SuiteReverb::modeNames().end()},
         counting (0, SuiteReverb::kModeCount)},
        // The voice filter's modes (FilterMode): two low-pass stages, one, band-pass, high-pass.
        {"filterMode",
         "Filter",
         {"Low-pass 24 dB", "Low-pass 12 dB", "Band-pass", "High-pass"},
         counting (filterLowPass24, filterModeCount)},
        {"rootMidiNote", "Root", noteNames (lowestRootNote, highestRootNote),
         counting (lowestRootNote, highestRootNote - lowestRootNote + 1)},
        {"splitMode", "Split", {"Off", "By velocity", "By key"}, counting (0, splitModeCount)},
        // Layer A plays the notes below the split key, layer B the key and those above.
        {"splitMidiNote", "Split Key", noteNames (lowestSplitNote, highestSplitNote),
         counting (lowestSplitNote, highestSplitNote - lowestSplitNote + 1)},
    };
    return table;
}
} // namespace deze::sampler
