#include "drums/editor/DrumSoundFiles.h"
#include "drums/editor/DrumSoundNatives.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "drums/plugin/KitJsonValues.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/SoundWavName.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/net/WavFileDownload.h"
#include "suite/state/MediaHostRule.h"
#include "suite/state/SuiteState.h"

#include <vector>

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr int downloadConnectionTimeoutMs = 25000;
constexpr juce::int64 usableWavBytes = 512;
constexpr const char* defaultKitName = "Saved_Kit";

struct KitWavItem
{
    int laneIndex = -1;
    juce::String soundId, title, role, downloadUrl;
    int rootMidiNote = 60;
};

struct KitWavRun
{
    juce::String kitName;
    bool saveToKitFolder = true;
    std::vector<KitWavItem> items;
};

juce::String textOf (juce::DynamicObject& o, const char* key)
{
    auto* v = kitjson::find (o, key);
    return v != nullptr ? soundIdText (*v) : juce::String();
}

KitWavRun readRun (const juce::var& request)
{
    KitWavRun run;
    auto* o = request.getDynamicObject();
    auto* name = kitjson::find (*o, "kitName");
    run.kitName = name != nullptr ? name->toString() : juce::String (defaultKitName);
    if (auto* v = kitjson::find (*o, "saveToKitFolder"))
        run.saveToKitFolder = kitjson::flag (*v);
    if (auto* items = request["items"].getArray())
    {
        for (const auto& element : *items)
        {
            auto* item = element.getDynamicObject();
            if (item == nullptr)
                continue;
            KitWavItem k;
            if (auto* v = kitjson::find (*item, "laneIndex"))
                k.laneIndex = kitjson::integer (*v);
            if (auto* v = kitjson::find (*item, "rootMidiNote"))
                k.rootMidiNote = kitjson::integer (*v);
            k.soundId = textOf (*item, "soundId");
            k.title = textOf (*item, "title");
            k.role = textOf (*item, "role");
            k.downloadUrl = textOf (*item, "downloadUrl");
            run.items.push_back (std::move (k));
        }
    }
    return run;
}

// The kit's folder inside samples/"Kits": the name trimmed and made legal; "Saved_Kit" when
// that leaves nothing, names the folder itself or its parent, or would lie anywhere else.
juce::File kitFolderFor (const juce::File& samples, const juce::String& kitName)
{
    const auto kits = juce::File (samples.getFullPathName() + "/Kits");
    auto name = juce::File::createLegalFileName (kitName.trim());
    if (name.isEmpty() || name == "." || name == "..")
        name = defaultKitName;
    const juce::File folder (kits.getFullPathName() + "/" + name);
    if (folder.getParentDirectory() != kits)
        return juce::File (kits.getFullPathName() + "/" + defaultKitName);
    return folder;
}

juce::var fileEntry (const KitWavItem& item, const juce::File& target)
{
    auto* o = new juce::DynamicObject();
    juce::var entry (o);
    o->setProperty ("laneIndex", item.laneIndex);
    o->setProperty ("soundId", item.soundId);
    o->setProperty ("localWavPath", target.getFullPathName());
    o->setProperty ("ok", true);
    return entry;
}

/** The kit download run. A job of the processor's worker group: blocks on the network and
    the disk, reloads lanes (decodeMutex, then engineLock) and relinks them (engineLock).
    Once the processor is going away it touches no lane and stops before the next item. */
juce::var downloadKitWavs (SuiteState& state, DezeKitsAudioProcessor& p, const KitWavRun& run,
                           const platform::WorkerStop& stop)
{
    const auto samples = state.getSamplesDirectory();
    const auto kitFolder = kitFolderFor (samples, run.kitName);
    bool kitFolderUsed = false;
    juce::Array<juce::var> files;

    for (const auto& item : run.items)
    {
        if (stop.requested() || !p.alive->load())
            break;

        // The file that holds this sound already, else a download published under the sound's
        // own or next free name: a file of its title's name that holds another sound, or one
        // the record knows nothing of, is never written over.
        const auto found = localWavPathFor (state, item.soundId, item.title, {});
        auto target = found.isNotEmpty() ? juce::File (found) : juce::File();
        if (target == juce::File() && soundWavFileName (item.soundId, item.title).isNotEmpty())
            target = downloadSoundWavInto (samples, {item.soundId, item.title, {}}, item.downloadUrl, p.pageTransfers,
                                           downloadConnectionTimeoutMs, usableWavBytes, mediaHostOnly (state));
        const auto name = target.getFileName();

        // Only a usable file of this sound is copied, loaded and linked to lanes.
        if (!isUsableSoundFile (target, usableWavBytes) || !SoundWavRecord::claim (target, item.soundId, samples))
            continue;

        // Later loads of this sound read the new file, not preview bytes kept from before.
        drumSoundCache().forget (item.soundId);

        if (run.saveToKitFolder && item.laneIndex >= 0)
        {
            kitFolder.createDirectory();
            kitFolderUsed = true;
            const juce::File copy (kitFolder.getFullPathName() + "/" + name);
            if (!copy.exists())
                target.copyFileTo (copy);
        }

        if (stop.requested() || !p.alive->load())
            break;
        const int lane = item.laneIndex;
        if (lane >= 0 && lane < DezeKitsAudioProcessor::numLanes)
        {
            // A lane reload is a load like the page's: a newer one asked for meanwhile wins.
            const auto ticket = ++p.laneLoadRequests[(size_t) lane];
            // The lane keeps the sound's download address: a project saved now fetches it again
            // from the media host wherever this file is missing.
            p.loadLaneFromFile (
                lane, target, item.soundId, item.title, item.role, item.rootMidiNote, false, 0,
                [&p, &stop, lane, ticket]
                { return !stop.requested() && p.alive->load() && p.laneLoadRequests[(size_t) lane].load() == ticket; },
                item.downloadUrl);
        }
        p.setLaneLocalWavPath (item.soundId, target.getFullPathName());
        files.add (fileEntry (item, target));
    }

    auto* o = new juce::DynamicObject();
    juce::var reply (o);
    o->setProperty ("ok", true);
    o->setProperty ("kitFolder", (kitFolderUsed ? kitFolder : samples).getFullPathName());
    o->setProperty ("files", files);
    return reply;
}
} // namespace

void addKitWavNatives (NativeBodies& bodies, const DrumSoundNativeContext& context)
{
    auto* state = &context.state;
    auto* processor = &context.processor;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    bodies["checkLocalSampleWav"] = [state] (const Args& args, Completion done)
    {
        juce::String path;
        if (!args.isEmpty())
            if (auto* o = args[0].getDynamicObject())
                path = localWavPathFor (*state, textOf (*o, "id"), textOf (*o, "title"), textOf (*o, "localWavPath"));
        const bool exists = path.isNotEmpty() && isUsableSoundFile (juce::File (path));
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("exists", exists);
        reply->setProperty ("filePath", exists ? path : juce::String());
        done (juce::var (reply));
    };

    bodies["downloadUnlockedKitWavs"] = [state, processor, editor] (const Args& args, Completion done)
    {
        if (args.isEmpty() || args[0].getDynamicObject() == nullptr)
        {
            done (false);
            return;
        }
        if (editor == nullptr)
            return;
        platform::replyFromWorker (processor->workers, *editor, std::move (done),
                                   [state, processor, run = readRun (args[0])] (const platform::WorkerStop& stop)
                                   { return downloadKitWavs (*state, *processor, run, stop); });
    };
}
} // namespace deze::drums
