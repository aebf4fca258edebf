#pragma once

#include "platform/bridge/BridgeOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

class DazoVozovaAudioProcessor;

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** What the page's preview and transport functions work with. `requests` counts preview
    requests, stops and pauses: a preview load started under an older count never starts.
    It is shared with the load workers, which may outlive the editor. Message thread,
    except where a function says otherwise. */
struct AuditionNativeContext
{
    DazoVozovaAudioProcessor& processor;
    juce::Component& editor;
    juce::File uiFolder;
    SuiteState& state;
    std::function<void()> pushHostState;
    std::shared_ptr<std::atomic<juce::uint64>> requests;
};

/** Whether a preview plays once rather than looping: a category containing "one" or
    "shot", or a type containing "one-shot" (any case); otherwise the request's flag. */
bool previewIsOneShot (const juce::String& category, const juce::String& type, bool requestFlag);

/** "playNativeAudition": numbers the request, stops the current preview, fetches the sound
    on a worker and starts it only when no newer request, stop or pause came meanwhile;
    pushes the state before answering when it started. */
void playNativeAudition (const AuditionNativeContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion);

/** The options with the eight preview and seven transport functions registered. */
platform::BridgeOptions withAuditionAndTransportNativeFunctions (const platform::BridgeOptions& options,
                                                                 const AuditionNativeContext& context);
} // namespace deze::loops
