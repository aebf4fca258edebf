/*
 * Connects the page's calls on user loop stacks to the functions that list, write, read and delete
 * the stack files. Each handler takes its arguments in the forms the page may use, asks the state
 * for the folder anew and calls the completion once before it returns. The handlers keep nothing
 * between calls, so they can run in any order. Registration wraps them with a copy of the library
 * context.
 */
#include "loops/library/LoopStackNatives.h"

#include "loops/library/LoopStackFiles.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

namespace deze::loops
{
namespace
{
// The reference of a load or delete call: a bare string, or an object's "fileName" (when it
// has one) else its "name"; anything else names nothing.
juce::String referenceFrom (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return {};
    const auto& first = args.getReference (0);
    if (first.isString())
        return first.toString();
    // A "fileName" that is present wins even when it is empty; "name" is read only when the object
    // has no such property.
    if (auto* object = first.getDynamicObject())
        return object->hasProperty ("fileName") ? object->getProperty ("fileName").toString()
                                                : object->getProperty ("name").toString();
    return {};
}

juce::String presetText (const juce::var& preset)
{
    // Text is stored untouched because turning a string into JSON again would add quotes and
    // escapes around it.
    return preset.isString() ? preset.toString() : JsonFile::toJsonLine (preset);
}
} // namespace

void listLocalLoopStacks (const LibraryContext& context, const juce::Array<juce::var>&,
                          platform::NativeFunctionCompletion completion)
{
    completion (listLoopStackFiles (context.state.getLoopStacksDirectory()));
}

void saveLocalLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion)
{
    auto* reply = new juce::DynamicObject();
    // This var shares ownership of the object, so the raw pointer stays valid for as long as the
    // var lives.
    juce::var replyVar (reply);

    juce::String name, text;
    bool haveStack = true;
    if (!args.isEmpty() && args.getReference (0).isObject())
    {
        const auto& request = args.getReference (0);
        name = request["name"].toString();
        text = presetText (request["preset"]);
    }
    else if (args.size() >= 2)
    {
        name = args.getReference (0).toString();
        text = presetText (args.getReference (1));
    }
    else
    {
        haveStack = false; // neither a name nor a text to store
    }

    // Stays false when there was nothing to store, which makes "ok" false on that path too.
    bool written = false;
    juce::File file;
    if (haveStack)
        file = saveLoopStackFile (context.state.getLoopStacksDirectory(), name, text, &written);

    reply->setProperty ("ok", written && file.existsAsFile());
    // The name really used, which can differ from the one sent: "A/B" comes back as "AB.vbloops".
    reply->setProperty ("fileName", haveStack ? file.getFileName() : juce::String());
    reply->setProperty ("filePath", haveStack ? file.getFullPathName() : juce::String());
    completion (replyVar);
}

void loadLocalLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion)
{
    const auto text = loadLoopStackFile (context.state.getLoopStacksDirectory(), referenceFrom (args));

    auto* reply = new juce::DynamicObject();
    juce::var replyVar (reply);
    // An empty stack file and a reference that names no stack both read as empty text, so both
    // answer false.
    reply->setProperty ("ok", text.isNotEmpty());
    reply->setProperty ("json", text);
    if (text.isNotEmpty())
    {
        juce::var preset;
        // Text that is not valid JSON still answers "ok" with its "json"; only "preset" is left
        // without a value.
        if (!TextGuards::parseJson (text, preset).wasOk())
            preset = juce::var();
        reply->setProperty ("preset", preset);
    }
    completion (replyVar);
}

void deleteLocalLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                           platform::NativeFunctionCompletion completion)
{
    auto* reply = new juce::DynamicObject();
    juce::var replyVar (reply);
    reply->setProperty ("ok", deleteLoopStackFile (context.state.getLoopStacksDirectory(), referenceFrom (args)));
    completion (replyVar);
}

platform::BridgeOptions withLoopStackNativeFunctions (const platform::BridgeOptions& options,
                                                      const LibraryContext& context)
{
    // The context is captured by value, so the caller's object may go away, but the state it
    // refers to must outlive the registered functions.
    const auto bind = [context] (auto function)
    {
        return [context, function] (const juce::Array<juce::var>& args, platform::NativeFunctionCompletion done)
        { function (context, args, std::move (done)); };
    };
    return options.withNativeFunction ("listLocalLoopStacks", bind (&listLocalLoopStacks))
        .withNativeFunction ("saveLocalLoopStack", bind (&saveLocalLoopStack))
        .withNativeFunction ("loadLocalLoopStack", bind (&loadLocalLoopStack))
        .withNativeFunction ("deleteLocalLoopStack", bind (&deleteLocalLoopStack));
}
} // namespace deze::loops
