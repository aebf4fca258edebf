#pragma once

#include <juce_core/juce_core.h>

namespace deze::ambience
{
/** The names of the 58 native functions of the "Deze Zevir" page, in registration order. */
const juce::StringArray& zevirNativeFunctionNames();

} // namespace deze::ambience
