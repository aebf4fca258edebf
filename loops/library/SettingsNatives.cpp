#include "loops/library/SettingsNatives.h"

#include "loops/library/WrittenWavs.h"
#include "platform/bridge/PageBrowserComponent.h"
#include "platform/desktop/DesktopOpen.h"
#include "platform/window/HostKeyForwarding.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

namespace deze::loops
{
namespace
{
using Completion = platform::NativeFunctionCompletion;

juce::var replyObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}

// A key of the first argument, present only when that argument is an object that has it.
const juce::var* requestKey (const juce::Array<juce::var>& args, const char* key)
{
    if (args.isEmpty())
        return nullptr;
    auto* object = args.getReference (0).getDynamicObject();
    if (object == nullptr || !object->hasProperty (key))
        return nullptr;
    return object->getProperties().getVarPointer (key);
}

// Changes one field of the settings record and saves both settings files, all under the
// settings mutex (a reader of the settings waits for the write).
template <typename Change> void changeSettings (SuiteState& state, Change change)
{
    std::lock_guard<std::mutex> lock (state.settingsMutex);
    change (state.settings);
    state.settings.save (state.settingsFile, state.productSettingsFile);
}

void applyLuftsMode (const SettingsContext& context, const juce::String& mode)
{
    context.library.state.setLuftsModeSetting (mode);
    context.processor.setLoudnessMode (mode);
}
} // namespace

//==============================================================================
void DesktopEditorServices::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void DesktopEditorServices::launchFolderChooser (std::unique_ptr<juce::FileChooser> chooser,
                                                 std::function<void (const juce::File&)> onClosed)
{
    folderChooser.open (std::move (chooser), std::move (onClosed)); // the previous chooser goes now
}

void DesktopEditorServices::revealToUser (const juce::File& target)
{
    platform::revealInFileManager (target);
}

//==============================================================================
LocalWavDeletionResult countLocalSampleWavs (SuiteState& state)
{
    LocalWavDeletionResult result;
    for (const auto& wav : WrittenWavs::filesIn (state, state.getSamplesDirectory()))
    {
        ++result.deletedFiles;
        result.freedBytes += std::max<juce::int64> (0, wav.getSize());
    }
    return result;
}

LocalWavDeletionResult deleteLocalSampleWavs (SuiteState& state)
{
    LocalWavDeletionResult result;
    juce::Array<juce::File> deleted;
    for (const auto& wav : WrittenWavs::filesIn (state, state.getSamplesDirectory()))
    {
        const auto size = wav.getSize();
        if (wav.deleteFile())
        {
            SoundWavRecord::forget (wav);
            deleted.add (wav);
            ++result.deletedFiles;
            if (size > 0)
                result.freedBytes += size;
        }
        else
        {
            ++result.skippedLockedFiles;
        }
    }
    WrittenWavs::forget (state, deleted);
    state.indexLocalSamples();
    return result;
}

namespace
{
// Moves the WAV files to a new samples folder; the list of files this plug-in wrote follows them.
int moveSamplesFolder (SuiteState& state, const juce::String& path)
{
    const auto oldFolder = state.getSamplesDirectory();
    const auto moved = state.moveSamplesFolderWavs (path);
    if (juce::File::isAbsolutePath (path))
    {
        WrittenWavs::followMove (state, oldFolder, juce::File (path));
        SoundWavRecord::followMove (oldFolder, juce::File (path));
    }
    return moved;
}
} // namespace

juce::var pluginSettingsObject (const SettingsContext& context, bool withInstanceSeed, bool withFolderStats)
{
    auto& state = context.library.state;
    const auto settings = state.getSettingsSnapshot();

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("samplesDirectory", settings.samplesDirectory);
    object->setProperty ("loopsPresetsDirectory", state.getLoopStacksDirectory().getFullPathName());
    object->setProperty ("autoUpdateCatalog", settings.autoUpdateCatalog);
    object->setProperty ("luftsMode", context.processor.loudnessModeText());
    object->setProperty ("uiZoom", settings.uiZoom);
    object->setProperty ("lastViewMode", settings.lastViewMode);
    if (withInstanceSeed)
        object->setProperty ("instanceSeed", context.processor.instanceSeed());
    if (withFolderStats)
    {
        const auto stats = state.samplesFolderStats();
        object->setProperty ("sampleFileCount", stats.count);
        object->setProperty ("sampleTotalBytes", stats.totalBytes);
    }
    return result;
}

//==============================================================================
void getPluginSettings (const SettingsContext& context, const juce::Array<juce::var>&, Completion completion)
{
    replyWithSamplesFolderStats (context.library.workers, context.library.editor, context.library.state,
                                 pluginSettingsObject (context, true, false), std::move (completion));
}

void setPluginSettings (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    auto& state = context.library.state;

    if (const auto* folder = requestKey (args, "samplesDirectory"))
        moveSamplesFolder (state, folder->toString());

    if (const auto* autoUpdate = requestKey (args, "autoUpdateCatalog"))
        changeSettings (state,
                        [flag = static_cast<bool> (*autoUpdate)] (PluginSettings& s) { s.autoUpdateCatalog = flag; });

    if (const auto* mode = requestKey (args, "luftsMode"))
        applyLuftsMode (context, mode->toString());

    if (const auto* zoom = requestKey (args, "uiZoom"))
    {
        const auto& profile = state.getProfile();
        const auto value = juce::jlimit (profile.productSettings.minUiZoom, profile.productSettings.maxUiZoom,
                                         static_cast<float> (*zoom));
        changeSettings (state, [value] (PluginSettings& s) { s.uiZoom = value; });
    }

    if (const auto* viewMode = requestKey (args, "lastViewMode"))
        changeSettings (state, [text = viewMode->toString()] (PluginSettings& s) { s.lastViewMode = text; });

    replyWithSamplesFolderStats (context.library.workers, context.library.editor, state,
                                 pluginSettingsObject (context, false, false), std::move (completion));
}

void getLuftsMode (const SettingsContext& context, const juce::Array<juce::var>&, Completion completion)
{
    completion (replyObject ({{"luftsMode", context.processor.loudnessModeText()}}));
}

void setLuftsMode (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    if (!args.isEmpty())
        applyLuftsMode (context, args.getReference (0).toString());
    completion (replyObject ({{"ok", true}, {"luftsMode", context.processor.loudnessModeText()}}));
}

void getCachedDurations (const SettingsContext& context, const juce::Array<juce::var>&, Completion completion)
{
    completion (context.library.state.getSoundDurationsObject());
}

void saveCachedDuration (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() >= 2)
        context.library.state.setSoundDuration (varToInt (args.getReference (0)),
                                                static_cast<double> (args.getReference (1)), true);
    else if (args.size() == 1 && args.getReference (0).isObject())
        context.library.state.setSoundDuration (varToInt (args.getReference (0)["id"]),
                                                static_cast<double> (args.getReference (0)["duration"]), true);
    completion (true);
}

void forwardSpaceToHost (const SettingsContext& context, const juce::Array<juce::var>&, Completion completion)
{
    completion (replyObject ({{"ok", true}}));

    // Posted, so the page's key handling finishes before the host window takes the focus.
    juce::Component::SafePointer<juce::Component> editor (&context.library.editor);
    juce::MessageManager::callAsync (
        [editor]
        {
            if (editor == nullptr)
                return;
            if (auto* peer = editor->getPeer())
                platform::forwardSpaceKeyToTopLevel (peer->getNativeHandle());
        });
}

void selectSamplesDirectory (const SettingsContext& context, const juce::Array<juce::var>&, Completion completion)
{
    juce::Component::SafePointer<juce::Component> editor (&context.library.editor);
    auto shared = std::make_shared<Completion> (std::move (completion));

    juce::MessageManager::callAsync (
        [context, editor, shared]
        {
            if (editor == nullptr)
                return;

            auto& state = context.library.state;
            context.editorServices.launchFolderChooser (
                makeSamplesFolderChooser (state.getSamplesDirectory()),
                [context, editor, shared] (const juce::File& chosen)
                {
                    if (editor == nullptr || !*shared)
                        return;

                    auto& chosenState = context.library.state;
                    if (!chosen.isDirectory())
                    {
                        (*shared) (
                            replyObject ({{"ok", false},
                                          {"samplesDirectory", chosenState.getSettingsSnapshot().samplesDirectory},
                                          {"movedFiles", 0}}));
                        return;
                    }

                    auto* workerState = &chosenState;
                    platform::replyFromWorker (
                        context.library.workers, *editor, std::move (*shared),
                        [workerState, path = chosen.getFullPathName()]
                        {
                            const auto moved = moveSamplesFolder (*workerState, path);
                            return replyObject ({{"ok", true}, {"samplesDirectory", path}, {"movedFiles", moved}});
                        });
                });
        });
}

void clearLocalSamplesCache (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    auto* state = &context.library.state;
    const auto* preview = requestKey (args, "preview");
    const bool onlyCount = preview != nullptr && static_cast<bool> (*preview);
    platform::replyFromWorker (context.library.workers, context.library.editor, std::move (completion),
                               [state, onlyCount]
                               {
                                   if (onlyCount)
                                   {
                                       const auto counted = countLocalSampleWavs (*state);
                                       return replyObject (
                                           {{"ok", true},
                                            {"preview", true},
                                            {"files", counted.deletedFiles},
                                            {"bytes", counted.freedBytes},
                                            {"folder", state->getSamplesDirectory().getFullPathName()}});
                                   }
                                   const auto result = deleteLocalSampleWavs (*state);
                                   return replyObject ({{"ok", true},
                                                        {"deletedFiles", result.deletedFiles},
                                                        {"skippedLockedFiles", result.skippedLockedFiles},
                                                        {"freedBytes", result.freedBytes}});
                               });
}

void openFolderInOs (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    auto& state = context.library.state;
    auto target = state.getSamplesDirectory();

    juce::String request;
    if (!args.isEmpty())
    {
        const auto& first = args.getReference (0);
        if (auto* object = first.getDynamicObject())
            request = object->hasProperty ("path") ? object->getProperty ("path").toString()
                                                   : object->getProperty ("kind").toString();
        else
            request = first.toString();
    }

    if (request.equalsIgnoreCase ("presets") || request.equalsIgnoreCase ("loops"))
        target = state.getLoopStacksDirectory();
    else if (juce::File::isAbsolutePath (request) && juce::File (request).exists())
        target = juce::File (request);

    context.editorServices.revealToUser (target);
    completion (replyObject ({{"ok", true}}));
}

void revealSoundInExplorer (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    auto& state = context.library.state;
    juce::File candidate;
    if (!args.isEmpty())
    {
        const auto filePath =
            requestKey (args, "filePath") != nullptr ? requestKey (args, "filePath")->toString() : juce::String();
        if (filePath.isNotEmpty() && juce::File::isAbsolutePath (filePath) && juce::File (filePath).existsAsFile())
        {
            candidate = juce::File (filePath);
        }
        else
        {
            const auto* id = requestKey (args, "id");
            const auto* soundId = requestKey (args, "soundId");
            const auto* title = requestKey (args, "title");
            candidate = localWavPathFor (state,
                                         id != nullptr        ? id->toString()
                                         : soundId != nullptr ? soundId->toString()
                                                              : juce::String(),
                                         title != nullptr ? title->toString() : juce::String());
        }
    }

    const bool found = candidate.existsAsFile();
    context.editorServices.revealToUser (found ? candidate : state.getSamplesDirectory());
    completion (replyObject ({{"ok", true}, {"found", found}, {"path", candidate.getFullPathName()}}));
}

void updateCatalogCache (const SettingsContext& context, const juce::Array<juce::var>& args, Completion completion)
{
    bool force = false;
    if (!args.isEmpty() && args.getReference (0).isBool())
        force = static_cast<bool> (args.getReference (0));
    else if (const auto* flag = requestKey (args, "force"))
        force = static_cast<bool> (*flag);

    juce::Component::SafePointer<juce::Component> editor (&context.library.editor);
    auto shared = std::make_shared<Completion> (std::move (completion));
    auto* state = &context.library.state;
    auto* services = &context.editorServices;

    // Runs on the update thread when the update ends, or inside this call when the updater
    // refuses; it only builds the reply and posts it.
    context.library.state.startCatalogUpdate (force,
                                              [editor, shared, state, services] (bool ok, const juce::String& message)
                                              {
                                                  const auto status = catalogStatus (*state);
                                                  const auto reply = replyObject ({{"ok", ok},
                                                                                   {"message", message},
                                                                                   {"isReady", status.isReady},
                                                                                   {"soundCount", status.soundCount},
                                                                                   {"version", status.version}});
                                                  juce::MessageManager::callAsync (
                                                      [editor, shared, services, reply]
                                                      {
                                                          if (editor == nullptr)
                                                              return;
                                                          if (*shared)
                                                              (*shared) (reply);
                                                          services->emitEventIfBrowserIsVisible ("catalogCacheUpdated",
                                                                                                 reply);
                                                      });
                                              });
}

platform::BridgeOptions withSettingsNativeFunctions (const platform::BridgeOptions& options,
                                                     const SettingsContext& context)
{
    const auto bind = [context] (auto function)
    {
        return [context, function] (const juce::Array<juce::var>& args, Completion done)
        { function (context, args, std::move (done)); };
    };
    return options.withNativeFunction ("getPluginSettings", bind (&getPluginSettings))
        .withNativeFunction ("setPluginSettings", bind (&setPluginSettings))
        .withNativeFunction ("getLuftsMode", bind (&getLuftsMode))
        .withNativeFunction ("setLuftsMode", bind (&setLuftsMode))
        .withNativeFunction ("getCachedDurations", bind (&getCachedDurations))
        .withNativeFunction ("saveCachedDuration", bind (&saveCachedDuration))
        .withNativeFunction ("forwardSpaceToHost", bind (&forwardSpaceToHost))
        .withNativeFunction ("selectSamplesDirectory", bind (&selectSamplesDirectory))
        .withNativeFunction ("clearLocalSamplesCache", bind (&clearLocalSamplesCache))
        .withNativeFunction ("openFolderInOs", bind (&openFolderInOs))
        .withNativeFunction ("revealSoundInExplorer", bind (&revealSoundInExplorer))
        .withNativeFunction ("updateCatalogCache", bind (&updateCatalogCache));
}
} // namespace deze::loops
