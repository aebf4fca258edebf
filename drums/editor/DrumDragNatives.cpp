#include "drums/editor/DrumDragNatives.h"

#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "platform/drag/VerifiedExternalDrag.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/editor/OldRenders.h"
#include "suite/editor/RenderedFiles.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
using SafeEditor = juce::Component::SafePointer<juce::Component>;

constexpr const char* missingWav = "Local 24-bit WAV not found";

class DrumDragOutBackend : public DragOutBackend
{
public:
    bool isLeftMouseButtonDown() override { return system->isLeftMouseButtonDown(); }

    bool performFileDrag (const juce::StringArray& paths, juce::Component* source,
                          std::function<void (bool)> onFinished) override
    {
        VerifiedExternalDrag::DragOptions options;
        options.releaseTest = drumReleaseTest;
        return VerifiedExternalDrag::performVerifiedExternalFileDrag (paths, source, std::move (onFinished), options);
    }

    VerifiedExternalDrag::LastDrop lastDrop() override { return VerifiedExternalDrag::lastDrop(); }

private:
    std::shared_ptr<DragOutBackend> system = makeSystemDragOutBackend();
};

bool isOwnPrivateFolder (const juce::File& folder)
{
    struct stat info
    {
    };
    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod (folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return false;
    return true;
}

bool isOwnFolder (const juce::File& folder)
{
    struct stat info
    {
    };
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) &&
           info.st_uid == ::getuid();
}

// A regular file of more than 512 bytes that starts as a RIFF/WAVE file.
bool isUsableWav (const juce::String& path)
{
    if (path.isEmpty() || !juce::File::isAbsolutePath (path))
        return false;
    struct stat info
    {
    };
    if (::stat (path.toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode) || info.st_size <= 512)
        return false;
    juce::FileInputStream in ((juce::File (path)));
    char header[12] = {};
    return in.openedOk() && in.read (header, 12) == 12 && std::memcmp (header, "RIFF", 4) == 0 &&
           std::memcmp (header + 8, "WAVE", 4) == 0;
}

juce::var fileReply (bool ok, bool dropped, const juce::String& path)
{
    return makeObject ({{"ok", ok}, {"dropped", dropped}, {"filePath", path}});
}

// Runs the drag of one file; `finish` (dropped) runs once when it ends, also when no drag
// could start (then as not dropped).
void dragFile (const DrumDragContext& context, const juce::String& path, std::function<void (bool)> finish)
{
    auto once = std::make_shared<std::function<void (bool)>> (std::move (finish));
    auto call = [once] (bool dropped)
    {
        if (*once)
        {
            auto f = std::move (*once);
            *once = nullptr;
            f (dropped);
        }
    };
    if (!context.backend->performFileDrag (juce::StringArray (path), &context.editor, call))
        call (false);
}

void startMidiPatternDrag (const DrumDragContext& context, const Args& args, Completion done)
{
    const auto* request = firstObjectArgument (args);
    const auto name = drumExportName (valueOr (request, "kitName").toString(), "Deze_Drums_Pattern");
    const auto folder = context.midiFolder ? context.midiFolder() : std::nullopt;
    const auto wanted = folder ? childFileNamed (*folder, name + ".mid") : juce::File();
    // Each drag writes a file of its own: a pattern a host already took is never replaced.
    auto* processor = &context.processor;
    const auto placed = folder ? renderAndPlace (wanted, [processor] (const juce::File& file)
                                                 { return processor->writeMidiPattern (file); })
                               : std::nullopt;
    if (!placed)
    {
        done (fileReply (false, false, wanted.getFullPathName()));
        return;
    }
    const SafeEditor editor (&context.editor);
    dragFile (context, placed->file.getFullPathName(),
              [editor, done, placed = *placed] (bool dropped)
              {
                  // Patterns stay in the export folder, dropped or not.
                  settleRenderedFile (placed, true);
                  if (editor != nullptr)
                      done (fileReply (true, dropped, placed.file.getFullPathName()));
              });
}

void startLoopWavDrag (const DrumDragContext& context, const Args& args, Completion done)
{
    const auto* request = firstObjectArgument (args);
    const auto kits = context.state.getSamplesDirectory().getChildFile ("Kits");
    auto name = drumExportName (valueOr (request, "kitName").toString(), "Deze_Drums_Loop");
    if (childFileNamed (kits, name).getParentDirectory() != kits)
        name = "Deze_Drums_Loop";
    const auto wanted = childFileNamed (childFileNamed (kits, name), name + "_Loop.wav");

    auto* processor = &context.processor;
    const auto placed =
        renderAndPlace (wanted, [processor] (const juce::File& file) { return processor->renderLoopToWav (file); });
    if (!placed)
    {
        done (fileReply (false, false, wanted.getFullPathName()));
        return;
    }
    const SafeEditor editor (&context.editor);
    dragFile (context, placed->file.getFullPathName(),
              [editor, done, placed = *placed] (bool dropped)
              {
                  // The loop stays in the kit's folder, dropped or not.
                  settleRenderedFile (placed, true);
                  if (editor != nullptr)
                      done (fileReply (true, dropped, placed.file.getFullPathName()));
              });
}

void startSingleLaneWavDrag (const DrumDragContext& context, const Args& args, Completion done)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr)
    {
        done (false);
        return;
    }
    const int lane = varToInt (valueOr (request, "laneIndex", 0));
    const auto title = valueOr (request, "title").toString();
    const bool applyFx = request->hasProperty ("applyFx") ? (bool) request->getProperty ("applyFx") : true;
    auto& processor = context.processor;
    if (lane < 0 || lane >= DezeKitsAudioProcessor::numLanes || !processor.lanes[(size_t) lane].isLoaded.load())
    {
        done (fileReply (false, false, {}));
        return;
    }

    const SafeEditor editor (&context.editor);
    const auto localWav = processor.lanes[(size_t) lane].getTexts().localWavPath;
    if (!applyFx && localWav.isNotEmpty() && juce::File::isAbsolutePath (localWav) &&
        juce::File (localWav).existsAsFile() && juce::File (localWav).getSize() > 512)
    {
        // The lane's own WAV, dragged as it is and never removed.
        dragFile (context, localWav,
                  [editor, done, localWav] (bool dropped)
                  {
                      if (editor != nullptr)
                          done (fileReply (true, dropped, localWav));
                  });
        return;
    }

    const auto name = drumExportName (title, "Lane_" + juce::String (lane + 1)) + (applyFx ? "_FX" : "");
    const auto wanted = childFileNamed (context.state.getSamplesDirectory().getChildFile ("Rendered"), name + ".wav");
    auto* p = &processor;
    const auto placed = renderAndPlace (wanted, [p, lane, applyFx] (const juce::File& file)
                                        { return p->renderLaneToWav (lane, file, applyFx); });
    if (!placed)
    {
        done (fileReply (false, false, {}));
        return;
    }
    dragFile (context, placed->file.getFullPathName(),
              [editor, done, placed = *placed] (bool dropped)
              {
                  // Only a file this drag created goes again, and only when it was not dropped.
                  settleRenderedFile (placed, dropped);
                  const bool kept = placed.file.existsAsFile();
                  if (editor != nullptr)
                      done (fileReply (true, dropped, kept ? placed.file.getFullPathName() : juce::String()));
              });
}

// The sound's WAV: the page's path when it names a usable WAV, else the sound's file in the
// samples folder when that is one.
juce::String browserSoundWav (SuiteState& state, const juce::DynamicObject& request)
{
    const auto given = request.getProperty ("localWavPath").toString();
    if (isUsableWav (given) && SoundWavRecord::mayHold (juce::File (given), request.getProperty ("id").toString()))
        return given;
    const auto named =
        localWavPathFor (state, request.getProperty ("id").toString(), request.getProperty ("title").toString());
    return isUsableWav (named.getFullPathName()) ? named.getFullPathName() : juce::String();
}

void startBrowserSoundWavDrag (const DrumDragContext& context, const Args& args, Completion done)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr)
    {
        done (false);
        return;
    }
    const auto path = browserSoundWav (context.state, *request);
    if (path.isEmpty())
    {
        done (makeObject ({{"ok", false},
                           {"dropped", false},
                           {"missingLocalWav", true},
                           {"error", missingWav},
                           {"releasedInside", false},
                           {"relX", 0.5},
                           {"relY", 0.5},
                           {"filePath", ""}}));
        return;
    }
    const SafeEditor editor (&context.editor);
    auto backend = context.backend;
    dragFile (context, path,
              [editor, done, path, backend] (bool dropped)
              {
                  if (editor == nullptr)
                      return;
                  const auto last = backend->lastDrop();
                  done (makeObject ({{"ok", true},
                                     {"dropped", dropped},
                                     {"releasedInside", last.droppedInsidePlugin},
                                     {"relX", last.positionKnown ? last.dropRelX : 0.5},
                                     {"relY", last.positionKnown ? last.dropRelY : 0.5},
                                     {"filePath", path}}));
              });
}

void revealSoundInExplorer (const DrumDragContext& context, const Args& args, Completion done)
{
    juce::File found;
    if (const auto* request = firstObjectArgument (args))
    {
        const auto given = request->getProperty ("localWavPath").toString();
        if (given.isNotEmpty() && juce::File::isAbsolutePath (given) && juce::File (given).existsAsFile())
            found = juce::File (given);
        else if (const auto named = localWavPathFor (context.state, request->getProperty ("id").toString(),
                                                     request->getProperty ("title").toString());
                 named.existsAsFile())
            found = named;
    }
    if (found == juce::File())
    {
        done (makeObject ({{"ok", false}, {"filePath", ""}}));
        return;
    }
    if (context.revealInFileManager)
        context.revealInFileManager (found);
    done (makeObject ({{"ok", true}, {"filePath", found.getFullPathName()}}));
}
} // namespace

VerifiedExternalDrag::ReleaseVerdict drumReleaseTest (const VerifiedExternalDrag::ReleaseContext& context)
{
    VerifiedExternalDrag::ReleaseVerdict verdict;
    if (!context.pluginWindow.has_value())
        return verdict;
    const auto r = *context.pluginWindow;
    // The position is kept first, so it also tells where a drop outside the window happened.
    verdict.relX = (context.cursor.x - r.getX()) / (double) std::max (r.getWidth(), 1);
    verdict.relY = (context.cursor.y - r.getY()) / (double) std::max (r.getHeight(), 1);
    verdict.positionKnown = true;
    verdict.insidePlugin = r.contains (context.cursor) || context.cursorOverPluginWindow;
    return verdict;
}

std::shared_ptr<DragOutBackend> makeDrumDragOutBackend()
{
    return std::make_shared<DrumDragOutBackend>();
}

juce::String drumExportName (const juce::String& text, const juce::String& fallback)
{
    const auto name = juce::File::createLegalFileName (text.trim().replace (" ", "_"));
    return name.isEmpty() || name == "." || name == ".." ? fallback : name;
}

std::optional<juce::File> privateExportFolder (const juce::String& runtimeDir, const juce::File& userCache)
{
    juce::File base;
    if (runtimeDir.isNotEmpty() && juce::File::isAbsolutePath (runtimeDir) && isOwnFolder (juce::File (runtimeDir)))
        base = juce::File (runtimeDir);
    else if (userCache.createDirectory() && isOwnFolder (userCache))
        base = userCache;
    else
        return std::nullopt;

    const auto folder = childFileNamed (base, "DezeDrums_MIDI");
    ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    if (!isOwnPrivateFolder (folder))
        return std::nullopt;
    return folder;
}

std::optional<juce::File> drumMidiExportFolder()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return privateExportFolder (runtime != nullptr ? juce::String::fromUTF8 (runtime) : juce::String(),
                                SuiteFolders::fromSystem().userCache);
}

void addDragNatives (NativeBodies& bodies, const DrumDragContext& context)
{
    auto bind = [context] (void (*function) (const DrumDragContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };
    // Scratch files of renders a process left behind when it ended mid-render, and the
    // patterns of the private MIDI folder: a host reads a MIDI file into its project when
    // it is dropped, so a day later nothing holds one.
    const auto samples = context.state.getSamplesDirectory();
    std::vector<OldRenderPlace> places{{samples.getChildFile ("Rendered"), &isRenderScratchName, 0},
                                       {samples.getChildFile ("Kits"), &isRenderScratchName, 1}};
    if (const auto midi = context.midiFolder ? context.midiFolder() : std::nullopt)
        places.push_back ({*midi,
                           [] (const juce::String& name)
                           { return isRenderScratchName (name) || name.endsWithIgnoreCase (".mid"); },
                           0});
    cleanOldRendersInBackground (std::move (places));

    bodies["startMidiPatternDrag"] = bind (&startMidiPatternDrag);
    bodies["startLoopWavDrag"] = bind (&startLoopWavDrag);
    bodies["startSingleLaneWavDrag"] = bind (&startSingleLaneWavDrag);
    bodies["startBrowserSoundWavDrag"] = bind (&startBrowserSoundWavDrag);
    bodies["revealSoundInExplorer"] = bind (&revealSoundInExplorer);
}
} // namespace deze::drums
