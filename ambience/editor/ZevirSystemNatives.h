#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "platform/workers/WorkerGroup.h"
#include "suite/editor/InstanceStateNatives.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace deze::ambience
{
/** What the OS, address and HTTP natives of the "Deze Zevir" page reach. The workers (the
    processor's) outlive every request started on them; the editor decides whether a reply is
    delivered. The opener and the file manager are the desktop's in the plug-in (`xdg-open`
    started with an argument vector, never a shell). */
struct ZevirSystemNativeContext
{
    platform::WorkerGroup& workers;
    juce::Component& editor;
    /** The samples folder, created when missing. */
    std::function<juce::File()> samplesFolder;
    /** Shows a folder, or the folder that holds a file, in the file manager. */
    std::function<bool (const juce::File&)> revealInFileManager;
    AddressOpener openAddress;
};

/** The file "revealSoundInExplorer" shows for a sound of the page: its `localWavPath` when
    that is an absolute path naming an existing file; else, when the title or the id is not
    empty, the sound's WAV in the samples folder (the suite's WAV name rule; the "Veri_Razoz_"
    name only for a non-empty id) when it exists; else the samples folder itself. Any thread;
    reads the disk. */
juce::File soundFileToReveal (const juce::File& samplesFolder, const juce::String& localWavPath,
                              const juce::String& title, const juce::String& id);

/** The options with the four natives registered:
    - "nativeHttpRequest": void at once unless the first argument is an object; a header with
      a line break or a method that is no HTTP token answers {"ok": false, "status": 0,
      "error"} at once; otherwise the request (http and https only, redirects too, 15 s to
      connect, the body sent only with POST, the response capped) runs on a worker and answers
      {"ok", "status", "body", "json"} or {"ok": false, "status", "error": "Network request
      failed"} on the message thread while the editor exists.
    - "openFolderInOs" (path text; none or "": the samples folder): an existing folder opens, an
      existing file opens the folder that holds it; a relative path or nothing there opens
      nothing.
    - "revealSoundInExplorer" ({"localWavPath", "title", "id"} or a path text): shows
      soundFileToReveal.
    - "openExternalUrl" (address text): only an http or https address is opened.
    The last three answer true at once, whatever happened. Message thread. */
platform::BridgeOptions withZevirSystemNatives (const platform::BridgeOptions& options,
                                                const ZevirSystemNativeContext& context);
} // namespace deze::ambience
