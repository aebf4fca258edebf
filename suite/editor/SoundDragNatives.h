#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "suite/editor/DragOutBackend.h"

#include <functional>
#include <memory>

namespace deze
{
/** A sound as the page names it in drag calls: {"id", "title", "localWavPath"}. */
struct SoundReference
{
    juce::String id, title, localWavPath;
};

/** The reference in a page object; empty texts for what it lacks or a value that is no object. */
SoundReference readSoundReference (const juce::var& value);

/** The full path of a sound's usable local WAV, or empty when it has none: the product's
    samples-folder check. Any thread; reads file headers. */
using LocalWavResolver = std::function<juce::String (const SoundReference&)>;

/** What the sound drags work with: the editor whose window the drag starts from (its
    liveness decides whether a drop is reported as an event), the page's event sender, the
    mouse and drag backend, and the product's local WAV check. Message thread.
*/
struct SoundDragContext
{
    juce::Component& editor;
    PageEventEmitter emitEvent;
    std::shared_ptr<DragOutBackend> backend;
    LocalWavResolver resolveLocalWav;
};

// Each is called on the message thread with the page's arguments and answers exactly once:
// at once, or from its drop callback before the drag returns.

/** "checkLocalSoundWavs": which of the items ({"items": [...]} or the array itself) have a
    local WAV, and whether the left button is down. */
void checkLocalSoundWavs (const SoundDragContext& context, const juce::Array<juce::var>& args,
                          platform::NativeFunctionCompletion completion);

/** "startNativeFileDrag": drags one sound's local WAV. */
void startNativeFileDrag (const SoundDragContext& context, const juce::Array<juce::var>& args,
                          platform::NativeFunctionCompletion completion);

/** "startNativeMultiFileDrag": drags the local WAVs of all {"sounds": [...]} in one drag,
    only when every one of them has its WAV. */
void startNativeMultiFileDrag (const SoundDragContext& context, const juce::Array<juce::var>& args,
                               platform::NativeFunctionCompletion completion);

/** The options with "checkLocalSoundWavs", "isLeftMouseButtonDown", "startNativeFileDrag"
    and "startNativeMultiFileDrag" registered, in that order. */
platform::BridgeOptions withSoundDragNativeFunctions (const platform::BridgeOptions& options,
                                                      const SoundDragContext& context);
} // namespace deze
