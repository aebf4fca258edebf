/*
 * Builds one shared empty buffer on the first call, with thread-safe static initialisation.
 */
#include "ambience/engine/ZevirLayer.h"

namespace deze::ambience
{
const SharedSound& emptySound()
{
    static const SharedSound empty = std::make_shared<const juce::AudioBuffer<float>>();
    return empty;
}
} // namespace deze::ambience
