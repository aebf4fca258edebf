#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace deze::host
{
/** Outside a JUCE application Xlib's default error handler ends the process on the first
    harmless error of a bare X server (a window closed under a pending request): installs a
    handler that ignores X errors. Message thread, once JUCE has opened its display (JUCE
    installs its own handler then). */
void ignoreXErrors();

/** The ids of this process's child processes whose name (as /proc shows it, at most 15
    characters) begins with `namePrefix`. Any thread; reads /proc. */
std::vector<int> childProcesses (const char* namePrefix);

/** The name prefix of the web view's browser process ("deze_web_view_host"). */
inline constexpr const char* browserProcessName = "deze_web_view_h";

/** A hosted plug-in's editor in a top-level window of its own, as a host shows it: created
    and shown on construction, deleted (the plug-in's view removed) on close or destruction.
    Message thread. */
class HostedEditorWindow
{
public:
    explicit HostedEditorWindow (juce::AudioPluginInstance& plugin);
    ~HostedEditorWindow() { close(); }

    bool isOpen() const { return editor != nullptr; }
    void close();

    /** Runs the message loop until the editor's browser process has started, at most
        `limitMs`; whether it did. */
    bool waitForBrowserProcess (int limitMs) const;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace deze::host
