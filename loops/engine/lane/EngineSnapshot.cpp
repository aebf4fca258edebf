/*
 * Translates a numeric loudness mode into fixed text, without touching any state.
 */
#include "loops/engine/lane/EngineSnapshot.h"

namespace deze::loops
{
juce::String loudnessModeText (int loudnessMode)
{
    switch (loudnessMode)
    {
        case 1:
            return "-14";
        case 2:
            return "-18";
        // Zero, negative and unknown modes all land here.
        default:
            return "off";
    }
}
} // namespace deze::loops
