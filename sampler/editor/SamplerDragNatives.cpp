#include "sampler/editor/SamplerDragNatives.h"

#include "sampler/library/SoundWavName.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "sampler/plugin/LocalLayerWav.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/editor/OldRenders.h"
#include "suite/editor/RenderedFiles.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr const char* defaultArpStem = "Deze_Sampler_Arp";
constexpr const char* defaultPatchStem = "Deze_Sampler_Patch";

juce::String patchNameOf (const Args& args, const juce::String& fallback)
{
    if (const auto* request = firstObjectArgument (args))
        return request->getProperty ("patchName").toString();
    return fallback;
}

// One drag of `file` from the editor's window; true only when a target took it.
bool dragFile (const SamplerDragContext& context, const juce::File& file)
{
    bool dropped = false;
    context.backend->performFileDrag (juce::StringArray (file.getFullPathName()), &context.editor,
                                      [&dropped] (bool d) { dropped = d; });
    return dropped;
}

void startArpMidiDrag (const SamplerDragContext& context, const Args& args, Completion done)
{
    const auto wanted = arpMidiExportFile (context.midiExportRoot, patchNameOf (args, defaultArpStem));
    // Each drag writes a file of its own: an arpeggio a host already took is never replaced.
    auto* processor = &context.processor;
    const auto placed = wanted.getFullPathName().isNotEmpty()
                            ? renderAndPlace (wanted, [processor] (const juce::File& file)
                                              { return processor->writeArpMidiFile (file); })
                            : std::nullopt;
    const auto file = placed ? placed->file : wanted;
    const bool dropped = placed && file.existsAsFile() && dragFile (context, file);
    if (placed)
        settleRenderedFile (*placed, true); // exported files stay after the drag
    done (makeObject ({{"ok", placed.has_value()}, {"dropped", dropped}, {"filePath", file.getFullPathName()}}));
}

void startPatchWavDrag (const SamplerDragContext& context, const Args& args, Completion done)
{
    const auto wanted = patchRiffExportFile (context.state.getSamplesDirectory(), patchNameOf (args, defaultPatchStem));
    // With both layers empty there is nothing to render: no file or folder is made and the
    // answer says so.
    const auto holdsSound = [&context] (int layer)
    { return (bool) context.processor.layerToJson (layer, false)["isLoaded"]; };
    if (!holdsSound (0) && !holdsSound (1))
    {
        done (makeObject (
            {{"ok", false}, {"dropped", false}, {"filePath", wanted.getFullPathName()}, {"nothingToRender", true}}));
        return;
    }
    const auto folder = wanted.getParentDirectory();
    folder.createDirectory();

    // Rendered under a name of its own, then placed: a host project may use the riff already
    // there, so a different one never replaces it.
    const auto scratch = childFileNamed (
        folder, ".render-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav");
    std::optional<PlacedRender> placed;
    if (context.processor.renderPatchRiffToWav (scratch))
        placed = placeRenderedFile (scratch, wanted);
    if (scratch.existsAsFile())
        scratch.deleteFile();

    const auto file = placed ? placed->file : wanted;
    const bool ok = placed.has_value();
    const bool dropped = ok && file.existsAsFile() && dragFile (context, file);
    if (placed)
        settleRenderedFile (*placed, true); // exported files stay after the drag
    done (makeObject ({{"ok", ok}, {"dropped", dropped}, {"filePath", file.getFullPathName()}}));
}

juce::File browserSoundWav (SuiteState& state, const juce::DynamicObject& request)
{
    const auto samples = state.getSamplesDirectory();
    const auto localWavPath = request.getProperty ("localWavPath").toString();
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File given (localWavPath);
            given.hasFileExtension ("wav") && isUsableLocalLayerWav (given, samples) &&
            SoundWavRecord::mayHold (given, soundIdText (request.getProperty ("id"))))
            return given;

    const auto named =
        soundWavFileIn (samples, soundIdText (request.getProperty ("id")), request.getProperty ("title").toString());
    if (named.existsAsFile() && named.getSize() > minimumLocalLayerWavBytes)
        return named;
    return {};
}

void startBrowserSoundWavDrag (const SamplerDragContext& context, const Args& args, Completion done)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr)
    {
        done (false);
        return;
    }

    const auto wav = browserSoundWav (context.state, *request);
    if (wav == juce::File() || !wav.existsAsFile() || wav.getSize() <= minimumLocalLayerWavBytes)
    {
        done (makeObject ({{"ok", false}, {"dropped", false}, {"needsDownload", true}, {"error", "wav_missing"}}));
        return;
    }
    const auto path = wav.getFullPathName();
    if ((bool) request->getProperty ("requireMouseHeld") && !context.backend->isLeftMouseButtonDown())
    {
        done (makeObject ({{"ok", true}, {"dropped", false}, {"mouseReleased", true}, {"filePath", path}}));
        return;
    }

    const bool dropped = dragFile (context, wav);
    const bool releasedInside = context.backend->lastDrop().droppedInsidePlugin;
    done (makeObject ({{"ok", true}, {"dropped", dropped}, {"releasedInside", releasedInside}, {"filePath", path}}));
}
} // namespace

juce::String exportFileStem (const juce::String& patchName, const juce::String& fallback)
{
    const auto stem = juce::File::createLegalFileName (patchName.trim().replace (" ", "_"));
    if (stem.isEmpty() || stem.containsOnly ("."))
        return fallback;
    return stem;
}

juce::File arpMidiExportFile (const juce::File& midiExportRoot, const juce::String& patchName)
{
    if (midiExportRoot.getFullPathName().isEmpty())
        return {};
    const auto folder = childFileNamed (midiExportRoot, "DezeSampler_MIDI");
    return childFileNamed (folder, exportFileStem (patchName, defaultArpStem) + "_Arp.mid");
}

juce::File patchRiffExportFile (const juce::File& samplesFolder, const juce::String& patchName)
{
    const auto stem = exportFileStem (patchName, defaultPatchStem);
    const auto folder = childFileNamed (childFileNamed (samplesFolder, "Patches"), stem);
    return childFileNamed (folder, stem + "_C3_Riff.wav");
}

platform::BridgeOptions withSamplerDragNatives (const platform::BridgeOptions& options,
                                                const SamplerDragContext& context)
{
    auto bind = [context] (void (*function) (const SamplerDragContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };

    // Scratch files of renders a process left behind when it ended mid-render, and the
    // arpeggios of the private MIDI folder: a host reads a MIDI file into its project when it
    // is dropped, so a day later nothing holds one.
    std::vector<OldRenderPlace> places{
        {context.state.getSamplesDirectory().getChildFile ("Patches"), &isRenderScratchName, 1}};
    if (context.midiExportRoot.getFullPathName().isNotEmpty())
        places.push_back ({childFileNamed (context.midiExportRoot, "DezeSampler_MIDI"),
                           [] (const juce::String& name)
                           {
                               return isRenderScratchName (name) || (name.endsWith (".mid") && name.contains ("_Arp") &&
                                                                     name.fromLastOccurrenceOf ("_Arp", false, false)
                                                                         .upToLastOccurrenceOf (".mid", false, false)
                                                                         .removeCharacters ("_0123456789")
                                                                         .isEmpty());
                           },
                           0});
    cleanOldRendersInBackground (std::move (places));

    return options.withNativeFunction ("startArpMidiDrag", bind (&startArpMidiDrag))
        .withNativeFunction ("startPatchWavDrag", bind (&startPatchWavDrag))
        .withNativeFunction ("startBrowserSoundWavDrag", bind (&startBrowserSoundWavDrag));
}
} // namespace deze::sampler
