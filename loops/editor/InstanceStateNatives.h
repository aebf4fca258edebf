#pragma once

#include "platform/bridge/BridgeTypes.h"

class DazoVozovaAudioProcessor;

namespace deze::loops
{
// The loop player's instance state, over the suite's instance-state natives. Each is called
// on the message thread with the page's arguments and answers at once.

/** "savePluginInstanceState": stores the first argument's text verbatim under the
    processor's instance-state mutex; when it parses as an object, a positive
    "instanceSeed" becomes the instance seed and "smartLoopEnabled" is applied. Answers
    true, also without arguments (nothing stored then). A text nested deeper than
    TextGuards allows is not stored: the answer is {"ok": false, "error"}. */
void savePluginInstanceState (DazoVozovaAudioProcessor& processor, const juce::Array<juce::var>& args,
                              const platform::NativeFunctionCompletion& completion);

/** "loadPluginInstanceState": the stored text (empty before any save or restore). */
void loadPluginInstanceState (DazoVozovaAudioProcessor& processor, const juce::Array<juce::var>& args,
                              const platform::NativeFunctionCompletion& completion);
} // namespace deze::loops
