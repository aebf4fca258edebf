#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "platform/workers/WorkerGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace deze
{
class SuiteState;

/** A new folder chooser opening at `initialFolder`, for the folder in which the plug-in
    keeps its WAV files: the desktop's own dialog where there is one, every file shown, no
    parent component. Message thread.
*/
std::unique_ptr<juce::FileChooser> makeSamplesFolderChooser (const juce::File& initialFolder);

/** An editor's one samples-folder chooser. It owns the chooser it opened, so closing the
    editor (destroying this) takes an open dialog with it and its completion never runs.
    Message thread.
*/
class SamplesFolderChooser
{
public:
    /** Called on the message thread with the chosen folder, or an empty File on a cancel. */
    using Closed = std::function<void (const juce::File& chosen)>;

    /** Shows a chooser and calls `onClosed` when the user closes it. The default opens it
        asynchronously for one folder (`openMode | canSelectDirectories`); tests set a picker
        that answers in its place.
    */
    using Launcher = std::function<void (juce::FileChooser& chooser, Closed onClosed)>;

    SamplesFolderChooser();

    void setLauncher (Launcher newLauncher) { launcher = std::move (newLauncher); }

    /** Keeps `chooser` and shows it. The previous chooser and its dialog go now; when its
        `onClosed` had not run yet, it runs now with an empty File (a cancel). */
    void open (std::unique_ptr<juce::FileChooser> chooser, Closed onClosed);

    /** The chooser last opened, or null. */
    juce::FileChooser* current() const noexcept { return chooser.get(); }

private:
    Launcher launcher;
    std::unique_ptr<juce::FileChooser> chooser;
    std::shared_ptr<Closed> pending; // the opening's `onClosed` until it runs (then empty)
};

/** What the "selectSamplesDirectory" native reaches: the module's state, the editor (its
    liveness decides whether a reply is sent) and the editor's chooser. All outlive the
    registered function's calls on the message thread while the editor exists.
*/
struct SamplesFolderNativeContext
{
    SuiteState& state;
    juce::Component& editor;
    SamplesFolderChooser& chooser;
};

/** "selectSamplesDirectory": posts the opening of the chooser (at the current samples folder)
    and returns without replying. When the user closes it while the editor exists: a choice
    that is not an existing folder (a cancel too) answers {"ok": false}; a folder becomes the
    samples folder, the WAV files directly in the old folder move there (`moveSamplesFolderWavs`
    on the message thread: a same-named file already there is never replaced) and the answer
    is {"ok": true, "samplesDirectory", "movedFiles", "sampleFileCount", "sampleTotalBytes"}.
    A call whose chooser a later call replaces answers {"ok": false}. An editor gone before
    the chooser opens or closes gets no answer. Message thread.
*/
void selectSamplesDirectory (const SamplesFolderNativeContext& context, const juce::Array<juce::var>& args,
                             platform::NativeFunctionCompletion completion);

/** Answers a settings call with `settingsObject` after adding "sampleFileCount" and
    "sampleTotalBytes" of the samples folder (SuiteState::samplesFolderStats), counted on a
    worker of `workers`: the walk reads the disk and must never hold the message thread (a
    folder tree with links in it could). The object must be the caller's own; the answer is
    delivered on the message thread while `editor` exists. `leftOut`: a subfolder whose files
    do not count (SuiteState::samplesFolderStats). Message thread.
*/
void replyWithSamplesFolderStats (platform::WorkerGroup& workers, juce::Component& editor, SuiteState& state,
                                  juce::var settingsObject, platform::NativeFunctionCompletion completion,
                                  const juce::String& leftOut = {});

/** The options with "selectSamplesDirectory" registered over `context`. */
platform::BridgeOptions withSelectSamplesDirectoryNative (const platform::BridgeOptions& options,
                                                          const SamplesFolderNativeContext& context);
} // namespace deze
