#include "drums/editor/DrumKitNatives.h"

#include "drums/library/DrumKitCheck.h"
#include "drums/library/DrumKitFiles.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// An object argument (an array is none).
const juce::DynamicObject* objectArgument (const Args& args)
{
    if (args.isEmpty() || args.getReference (0).isArray())
        return nullptr;
    return args.getReference (0).getDynamicObject();
}

// What "deleteLocalKit" deletes: of "fileName", "filePath" and "name" the first the object
// holds, even when its text is empty; a bare value's text.
juce::String deleteReference (const Args& args)
{
    if (args.isEmpty())
        return {};
    if (const auto* object = objectArgument (args))
    {
        for (const char* key : {"fileName", "filePath", "name"})
            if (object->hasProperty (key))
                return object->getProperty (key).toString();
        return {};
    }
    return args.getReference (0).toString();
}

juce::var saveReply (const UserPresetFiles::Write& write, const juce::String& text)
{
    auto* reply = new juce::DynamicObject();
    juce::var result (reply);
    reply->setProperty ("ok", write.ok);
    reply->setProperty ("fileName", write.file.getFileName());
    reply->setProperty ("filePath", write.file.getFullPathName());
    reply->setProperty ("kitJson", text);
    return result;
}

// The reply to a kit refused before anything of it was applied.
juce::var refusal (const juce::String& problem)
{
    auto* reply = new juce::DynamicObject();
    juce::var result (reply);
    reply->setProperty ("ok", false);
    reply->setProperty ("error", problem);
    return result;
}
} // namespace

void addKitNatives (NativeBodies& bodies, SuiteState& state, DezeKitsAudioProcessor& processor)
{
    auto* s = &state;
    auto* p = &processor;

    bodies["listLocalKits"] = [s] (const Args&, Completion done)
    { done (listKitFiles (s->getPresetsDirectory(), DezeKitsAudioProcessor::kitPresetFormat)); };

    bodies["saveLocalKit"] = [s, p] (const Args& args, Completion done)
    {
        if (objectArgument (args) == nullptr)
        {
            done (false);
            return;
        }
        const auto& request = args.getReference (0);
        // The stored name keeps its blanks; only the file name is trimmed.
        const auto name =
            request.getDynamicObject()->hasProperty ("name") ? request["name"].toString() : juce::String();
        const auto category = kitSaveCategory (request);
        auto kit = p->buildKitJson (name, kitSaveGenre (request, category));
        addKitFileKeys (kit, request, category, UserPresetFiles::isoLocalTime (juce::Time::getCurrentTime()));

        const auto text = JsonFile::toJsonLine (kit);
        done (saveReply (writeKitFile (s->getPresetsDirectory(), name, text), text));
    };

    bodies["deleteLocalKit"] = [s] (const Args& args, Completion done)
    {
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("ok", deleteKitFile (s->getPresetsDirectory(), deleteReference (args)));
        done (juce::var (reply));
    };

    bodies["loadLocalKit"] = [s, p] (const Args& args, Completion done)
    {
        if (args.isEmpty())
        {
            done (refusal ("no kit file was named"));
            return;
        }
        // The whole file is read and checked first: a file that is no kit changes nothing,
        // and the reply says why it is none.
        auto read = readKitFile (s->getPresetsDirectory(), args.getReference (0).toString(),
                                 DezeKitsAudioProcessor::kitPresetFormat);
        if (read.problem.isNotEmpty())
        {
            done (refusal (read.problem));
            return;
        }
        auto kit = read.kit;
        p->applyKitJson (kit);
        // The sounds the kit names come back as a restored project's do; the reply says
        // which lanes it names none for (they keep their current sounds).
        juce::Array<juce::var> keeping;
        for (const int lane : p->reloadKitSounds (kit))
            keeping.add (lane);
        kit.getDynamicObject()->setProperty ("lanesKeepingSounds", keeping);
        done (kit);
    };

    bodies["applyKitPresetObject"] = [p] (const Args& args, Completion done)
    {
        if (objectArgument (args) == nullptr)
        {
            done (true);
            return;
        }
        if (const auto problem = kitProblem (args.getReference (0), DezeKitsAudioProcessor::kitPresetFormat);
            problem.isNotEmpty())
        {
            done (refusal (problem));
            return;
        }
        p->applyKitJson (args.getReference (0));
        done (true);
    };
}
} // namespace deze::drums
