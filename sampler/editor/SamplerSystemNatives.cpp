#include "sampler/editor/SamplerSystemNatives.h"

#include "platform/desktop/DesktopOpen.h"
#include "sampler/library/SoundWavName.h"
#include "suite/editor/InstanceStateNatives.h"
#include "suite/state/SuiteState.h"
#include "suite/state/UserPresetFiles.h"

namespace deze::sampler
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// The file or folder at an absolute path; none for anything else (a relative path names
// nothing here, whatever the plug-in's working folder is).
juce::File pathOf (const juce::String& text)
{
    return text.startsWithChar ('/') ? juce::File (text) : juce::File();
}

bool exists (const juce::File& file)
{
    return file != juce::File() && file.exists();
}

void openFolderInOs (SuiteState& state, const DesktopLauncher& launcher, const Args& args)
{
    const auto text = args.isEmpty() ? juce::String() : UserPresetFiles::textForm (args.getReference (0));
    const auto target = text.isEmpty() ? state.getSamplesDirectory() : pathOf (text);
    if (!exists (target))
        return;
    if (target.isDirectory())
        launcher.openFolder (target);
    else
        launcher.revealFile (target);
}

void revealSoundInExplorer (SuiteState& state, const DesktopLauncher& launcher, const Args& args)
{
    const auto samples = state.getSamplesDirectory();
    juce::File target;
    if (!args.isEmpty())
    {
        const auto& first = args.getReference (0);
        if (const auto* sound = UserPresetFiles::objectOf (first))
        {
            const auto text = [sound] (const char* key)
            { return UserPresetFiles::textForm (sound->getProperty (key)); };
            const auto local = pathOf (text ("localWavPath"));
            target = exists (local) && local.existsAsFile()
                         ? local
                         : soundWavFileIn (samples, soundIdText (sound->getProperty ("id")), text ("title"));
        }
        else
        {
            target = pathOf (UserPresetFiles::textForm (first));
        }
    }

    if (target != juce::File() && target.existsAsFile())
        launcher.revealFile (target);
    else if (samples.isDirectory())
        launcher.openFolder (samples);
}
} // namespace

DesktopLauncher DesktopLauncher::desktop()
{
    return {&platform::openWithDesktop, &platform::revealInFileManager, &platform::openWebAddressWithDesktop};
}

platform::BridgeOptions withSamplerSystemNatives (const platform::BridgeOptions& options, SuiteState& state,
                                                  DesktopLauncher launcher)
{
    auto* s = &state;
    return options
        .withNativeFunction ("openFolderInOs",
                             [s, launcher] (const Args& args, Completion done)
                             {
                                 openFolderInOs (*s, launcher, args);
                                 done (true);
                             })
        .withNativeFunction ("revealSoundInExplorer",
                             [s, launcher] (const Args& args, Completion done)
                             {
                                 revealSoundInExplorer (*s, launcher, args);
                                 done (true);
                             })
        .withNativeFunction ("openExternalUrl", [launcher] (const Args& args, Completion done)
                             { openExternalUrl (launcher.openAddress, args, done); });
}
} // namespace deze::sampler
