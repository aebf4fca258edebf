#include "suite/state/CatalogUpdateRules.h"

#include "suite/state/TextGuards.h"

namespace deze
{
bool RemoteCatalogInfo::parse (const juce::String& text, RemoteCatalogInfo& info)
{
    juce::var parsed;
    if (TextGuards::parseJson (text, parsed).failed())
        return false;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return false;

    const auto textOf = [object] (const char* key)
    { return object->hasProperty (key) ? object->getProperty (key).toString() : juce::String(); };
    const auto integerOf = [object] (const char* key)
    { return object->hasProperty (key) ? static_cast<juce::int64> (object->getProperty (key)) : juce::int64 (0); };

    info = {};
    info.version = textOf ("version");
    info.archiveUrl = textOf ("archiveUrl");
    info.archiveBytes = juce::jmax<juce::int64> (0, integerOf ("archiveBytes"));
    info.soundCount = static_cast<int> (juce::jlimit<juce::int64> (0, 0x7fffffff, integerOf ("soundCount")));
    info.packCount = static_cast<int> (juce::jlimit<juce::int64> (0, 0x7fffffff, integerOf ("packCount")));
    return true;
}
} // namespace deze
