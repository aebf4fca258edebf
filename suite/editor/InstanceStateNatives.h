#pragma once

#include "platform/bridge/BridgeTypes.h"

#include <functional>
#include <mutex>

namespace deze
{
// The page's saved picture of the plug-in instance, and opening an address for it. Each
// is called on the message thread with the page's arguments and answers at once.

/** Where a processor keeps the page's instance state: the text and the mutex that guards it
    (both the processor's members, which outlive the editor). */
struct InstanceStateSlot
{
    std::mutex& mutex;
    juce::String& text;
};

/** The checks of "savePluginInstanceState" before anything is stored: true, with `text` set,
    when the first argument is text nested no deeper than TextGuards allows. Otherwise the
    call is answered here and false comes back: true without arguments (nothing to store),
    {"ok": false, "error"} for a value that is not text (an object, a number, an array) or
    for a text nested too deeply. */
bool readInstanceStateText (const juce::Array<juce::var>& args, juce::String& text,
                            const platform::NativeFunctionCompletion& completion);

/** The body of "savePluginInstanceState": stores the first argument's text verbatim under
    the slot's mutex; when it parses as an object, `applyObject` (when given) gets it, for the
    values that act on the engine at once. Answers true, also without arguments (nothing
    stored then). A value that is not text, or a text nested deeper than TextGuards allows,
    is not stored: the answer is {"ok": false, "error"} (readInstanceStateText). A second
    argument {"ifStoredIs": text} stores only while the stored text is still that one;
    otherwise nothing is stored or applied and the answer is {"ok": false, "stale": true,
    "error"}. */
void saveInstanceStateText (const InstanceStateSlot& slot, const juce::Array<juce::var>& args,
                            const platform::NativeFunctionCompletion& completion,
                            const std::function<void (const juce::DynamicObject&)>& applyObject = {});

/** The body of "loadPluginInstanceState": the stored text (empty before any save or restore). */
void loadInstanceStateText (const InstanceStateSlot& slot, const platform::NativeFunctionCompletion& completion);

/** Opens an address in the desktop's browser; false when nothing was started. */
using AddressOpener = std::function<bool (const juce::String& address)>;

/** "openExternalUrl": opens the first argument when it is an http or https address (any
    other scheme, a file path above all, is ignored); answers true in every case. */
void openExternalUrl (const AddressOpener& open, const juce::Array<juce::var>& args,
                      const platform::NativeFunctionCompletion& completion);

/** Whether `text` is an absolute http or https address with a host: the only addresses
    the page may have opened outside the plug-in. */
bool isWebAddress (const juce::String& text);
} // namespace deze
