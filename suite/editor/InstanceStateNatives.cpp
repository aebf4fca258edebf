#include "suite/editor/InstanceStateNatives.h"

#include "suite/state/TextGuards.h"

namespace deze
{
namespace
{
juce::var refusedStateReply (const juce::String& error)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", false);
    reply->setProperty ("error", error);
    return juce::var (reply);
}
} // namespace

bool readInstanceStateText (const juce::Array<juce::var>& args, juce::String& text,
                            const platform::NativeFunctionCompletion& completion)
{
    if (args.isEmpty())
    {
        completion (true);
        return false;
    }

    // Only text is the page's state: any other value's text form ("Object 0x...", a heap
    // address, for an object) would be stored and handed back as if the page had written it.
    const auto& argument = args.getReference (0);
    if (!argument.isString())
    {
        completion (refusedStateReply ("The instance state must be text; it was not saved"));
        return false;
    }
    text = argument.toString();

    // A text nested deeper than the guard allows is refused and the stored state kept: JUCE's
    // parser would overflow the stack on it, and the host's next save would write a state
    // that no restore accepts (the whole project's state, parameters included, would be lost).
    if (!TextGuards::isJsonNestingWithinLimit (text))
    {
        completion (refusedStateReply ("The instance state is nested more than " +
                                       juce::String (TextGuards::maxNestingDepth) + " levels deep; it was not saved"));
        return false;
    }
    return true;
}

void saveInstanceStateText (const InstanceStateSlot& slot, const juce::Array<juce::var>& args,
                            const platform::NativeFunctionCompletion& completion,
                            const std::function<void (const juce::DynamicObject&)>& applyObject)
{
    juce::String text;
    if (!readInstanceStateText (args, text, completion))
        return;

    // A page that saves with a view it read earlier (a window nobody has touched) names the
    // text it read; when another window of the instance has saved since, nothing is stored, so
    // that window's newer view is never overwritten, and the page reads again.
    const auto& options = args.size() > 1 ? args.getReference (1) : juce::var();
    const auto expected = options.getProperty ("ifStoredIs", juce::var());
    {
        const std::lock_guard<std::mutex> lock (slot.mutex);
        if (expected.isString() && slot.text != expected.toString())
        {
            auto reply = refusedStateReply ("Another window saved this instance's state meanwhile; it was not saved");
            reply.getDynamicObject()->setProperty ("stale", true);
            completion (reply);
            return;
        }
        slot.text = text; // kept character for character, never re-written
    }

    // Values the product acts on at once come from an object; anything else in the text is
    // the page's own. Text that is not an object is stored without effect.
    juce::var parsed;
    if (TextGuards::parseJson (text, parsed).failed())
        parsed = juce::var();
    if (auto* object = parsed.isArray() ? nullptr : parsed.getDynamicObject(); object != nullptr && applyObject)
        applyObject (*object);
    completion (true);
}

void loadInstanceStateText (const InstanceStateSlot& slot, const platform::NativeFunctionCompletion& completion)
{
    juce::String text;
    {
        const std::lock_guard<std::mutex> lock (slot.mutex);
        text = slot.text;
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
} // namespace deze
