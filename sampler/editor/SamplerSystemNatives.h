#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** How the sampler's page hands things to the desktop. The defaults start `xdg-open` with an
    argument vector (never a shell): a folder opens itself, a file is shown by opening the
    folder that holds it, and only http and https addresses reach the browser. Tests record
    the calls instead. */
struct DesktopLauncher
{
    std::function<bool (const juce::File& folder)> openFolder;
    std::function<bool (const juce::File& file)> revealFile;
    std::function<bool (const juce::String& address)> openAddress;

    /** The launcher of the running plug-in (platform/desktop/DesktopOpen). */
    static DesktopLauncher desktop();
};

/** The options with the sampler page's operating-system natives registered, each answering
    true before it returns whatever became of the request:
    - "openFolderInOs" [path]: an existing file is revealed, an existing folder opened;
      nothing or an empty text opens the samples folder; anything else (a relative path, an
      object) does nothing.
    - "revealSoundInExplorer" {localWavPath, title, id} or a path: the sound's file (an
      existing "localWavPath", else the title's WAV in the samples folder by
      `soundWavFileIn`, "Veri_Razoz_<id>.wav" for an empty title) is revealed; when there is
      none the samples folder opens.
    - "openExternalUrl" address: opened only when its scheme is http or https (any letter
      case) and it names a host.
    The state outlives every registration. Message thread. */
platform::BridgeOptions withSamplerSystemNatives (const platform::BridgeOptions& options, SuiteState& state,
                                                  DesktopLauncher launcher = DesktopLauncher::desktop());
} // namespace deze::sampler
