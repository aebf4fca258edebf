#include "suite/editor/SamplesFolderChooser.h"

#include "suite/catalog/SoundWavRecord.h"

#include "platform/workers/ReplyFromWorker.h"
#include "suite/state/SuiteState.h"

#include <utility>

namespace deze
{
namespace
{
void launchDesktopChooser (juce::FileChooser& chooser, SamplesFolderChooser::Closed onClosed)
{
    chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [onClosed = std::move (onClosed)] (const juce::FileChooser& closed)
                         { onClosed (closed.getResult()); });
}
} // namespace

std::unique_ptr<juce::FileChooser> makeSamplesFolderChooser (const juce::File& initialFolder)
{
    return std::make_unique<juce::FileChooser> ("Choose the folder in which the plug-in keeps its WAV files",
                                                initialFolder, "*", true, false, nullptr);
}

SamplesFolderChooser::SamplesFolderChooser()
    : launcher (&launchDesktopChooser)
{
}

void SamplesFolderChooser::open (std::unique_ptr<juce::FileChooser> newChooser, Closed onClosed)
{
    // The chooser being replaced takes its dialog with it and would never answer: the call
    // that waits on it hears "nothing chosen" now, so the page's promise settles.
    auto replaced = std::exchange (pending, nullptr);
    chooser = std::move (newChooser);
    if (replaced != nullptr && *replaced)
        std::exchange (*replaced, nullptr) (juce::File());

    pending = std::make_shared<Closed> (std::move (onClosed));
    if (chooser != nullptr && launcher)
        launcher (*chooser,
                  [slot = pending] (const juce::File& chosen)
                  {
                      // Each opening answers once: by the user's choice or by its replacement.
                      if (*slot)
                          std::exchange (*slot, nullptr) (chosen);
                  });
}

void selectSamplesDirectory (const SamplesFolderNativeContext& context, const juce::Array<juce::var>&,
                             platform::NativeFunctionCompletion completion)
{
    juce::Component::SafePointer<juce::Component> editor (&context.editor);
    auto reply = std::make_shared<platform::NativeFunctionCompletion> (std::move (completion));
    auto* state = &context.state;
    auto* chooser = &context.chooser;

    // Posted, so the page's call returns before a dialog takes over the message loop.
    juce::MessageManager::callAsync (
        [editor, reply, state, chooser]
        {
            if (editor == nullptr)
                return;

            chooser->open (makeSamplesFolderChooser (state->getSamplesDirectory()),
                           [editor, reply, state] (const juce::File& chosen)
                           {
                               if (editor == nullptr || !*reply)
                                   return;

                               auto* object = new juce::DynamicObject();
                               juce::var result (object);
                               if (!chosen.isDirectory())
                               {
                                   object->setProperty ("ok", false);
                                   (*reply) (result);
                                   return;
                               }

                               const auto path = chosen.getFullPathName();
                               const auto oldFolder = state->getSamplesDirectory();
                               const int moved = state->moveSamplesFolderWavs (path);
                               // Which sound each moved file holds moves with it.
                               SoundWavRecord::followMove (oldFolder, chosen);
                               const auto stats = state->samplesFolderStats();
                               object->setProperty ("ok", true);
                               object->setProperty ("samplesDirectory", path);
                               object->setProperty ("movedFiles", moved);
                               object->setProperty ("sampleFileCount", stats.count);
                               object->setProperty ("sampleTotalBytes", stats.totalBytes);
                               (*reply) (result);
                           });
        });
}

void replyWithSamplesFolderStats (platform::WorkerGroup& workers, juce::Component& editor, SuiteState& state,
                                  juce::var settingsObject, platform::NativeFunctionCompletion completion,
                                  const juce::String& leftOut)
{
    auto* worked = &state;
    platform::replyFromWorker (workers, editor, std::move (completion),
                               [worked, leftOut, reply = std::move (settingsObject)]
                               {
                                   const auto stats = worked->samplesFolderStats (leftOut);
                                   if (auto* object = reply.getDynamicObject())
                                   {
                                       object->setProperty ("sampleFileCount", stats.count);
                                       object->setProperty ("sampleTotalBytes", stats.totalBytes);
                                   }
                                   return reply;
                               });
}

platform::BridgeOptions withSelectSamplesDirectoryNative (const platform::BridgeOptions& options,
                                                          const SamplesFolderNativeContext& context)
{
    return options.withNativeFunction ("selectSamplesDirectory", [context] (const juce::Array<juce::var>& args,
                                                                            platform::NativeFunctionCompletion done)
                                       { selectSamplesDirectory (context, args, std::move (done)); });
}
} // namespace deze
