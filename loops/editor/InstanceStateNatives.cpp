#include "loops/editor/InstanceStateNatives.h"

#include "loops/plugin/DazoVozovaAudioProcessor.h"

namespace deze::loops
{
void savePluginInstanceState (DazoVozovaAudioProcessor& processor, const juce::Array<juce::var>& args,
                              const platform::NativeFunctionCompletion& completion)
{
    if (args.isEmpty())
    {
        completion (true);
        return;
    }

    const auto text = args[0].toString();
    {
        const std::lock_guard<std::mutex> lock (processor.instanceStateMutex);
        processor.instanceStateJson = text; // kept character for character, never re-written
    }

    // The seed and the smart-loop flag act on the engine at once; anything else in the text
    // is the page's own. Text that is not an object is stored without effect.
    const auto parsed = juce::JSON::parse (text);
    if (auto* object = parsed.getDynamicObject())
    {
        if (object->hasProperty ("instanceSeed"))
        {
            const int seed = (int) object->getProperty ("instanceSeed");
            if (seed > 0)
                processor.instanceSeed = seed;
        }
        if (object->hasProperty ("smartLoopEnabled"))
            processor.setSmartLoopEnabled ((bool) object->getProperty ("smartLoopEnabled"));
    }
    completion (true);
}

void loadPluginInstanceState (DazoVozovaAudioProcessor& processor, const juce::Array<juce::var>&,
                              const platform::NativeFunctionCompletion& completion)
{
    juce::String text;
    {
        const std::lock_guard<std::mutex> lock (processor.instanceStateMutex);
        text = processor.instanceStateJson;
    }
    completion (text);
}

bool isWebAddress (const juce::String& text)
{
    const auto address = text.trim();
    if (address != text || address.containsAnyOf (" \t\r\n"))
        return false;
    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    if (scheme != "http" && scheme != "https")
        return false;
    const auto rest = address.fromFirstOccurrenceOf ("://", false, false);
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
    return host.isNotEmpty() && !host.startsWithChar ('-');
}

void openExternalUrl (const AddressOpener& open, const juce::Array<juce::var>& args,
                      const platform::NativeFunctionCompletion& completion)
{
    if (!args.isEmpty())
    {
        const auto address = args[0].toString();
        if (address.isNotEmpty() && isWebAddress (address) && open)
            open (address);
    }
    completion (true);
}
} // namespace deze::loops
