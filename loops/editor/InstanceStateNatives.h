#pragma once

#include "platform/bridge/BridgeTypes.h"

#include <functional>

class DazoVozovaAudioProcessor;

namespace deze::loops
{
// The page's saved picture of the plug-in instance, and opening an address for it. Each
// is called on the message thread with the page's arguments and answers at once.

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

/** Opens an address in the desktop's browser; false when nothing was started. */
using AddressOpener = std::function<bool (const juce::String& address)>;

/** "openExternalUrl": opens the first argument when it is an http or https address (any
    other scheme, a file path above all, is ignored); answers true in every case. */
void openExternalUrl (const AddressOpener& open, const juce::Array<juce::var>& args,
                      const platform::NativeFunctionCompletion& completion);

/** Whether `text` is an absolute http or https address with a host: the only addresses
    the page may have opened outside the plug-in. */
bool isWebAddress (const juce::String& text);
} // namespace deze::loops
