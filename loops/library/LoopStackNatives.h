#pragma once

#include "loops/library/LibraryNatives.h"

namespace deze::loops
{
// The page's functions over user loop-stack files. All four answer at once, on the message
// thread, inside the call; they read and write only the loop-stacks folder of the state.

/** "listLocalLoopStacks": the bare array of stack descriptors, newest first. */
void listLocalLoopStacks (const LibraryContext& context, const juce::Array<juce::var>& args,
                          platform::NativeFunctionCompletion completion);

/** "saveLocalLoopStack": ({"name", "preset"}) or (name, preset); a string preset is stored as
    it is, anything else as one line of JSON. Answers {"ok", "fileName", "filePath"}; "ok" is
    false when the file could not be written, and without a name or preset nothing is written.
*/
void saveLocalLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion);

/** "loadLocalLoopStack": (reference) or ({"fileName"} / {"name"}); answers {"ok", "json"} and,
    with a non-empty text, "preset" (the text parsed).
*/
void loadLocalLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                         platform::NativeFunctionCompletion completion);

/** "deleteLocalLoopStack": the same arguments as loading; answers {"ok"}. */
void deleteLocalLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                           platform::NativeFunctionCompletion completion);

/** The options with the four functions above registered under their names. */
platform::BridgeOptions withLoopStackNativeFunctions (const platform::BridgeOptions& options,
                                                      const LibraryContext& context);
} // namespace deze::loops
