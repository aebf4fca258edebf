#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace deze::platform
{
/** The folder under the bridge's root that holds the bridge's own endpoints. */
inline constexpr const char* bridgeFolder = "__bridge__/";

/** The script every page of the bridge gets before its own scripts: it provides JUCE 8's
    front-end objects (window.__JUCE__.backend with addEventListener, removeEventListener
    and emitEvent, window.__JUCE__.initialisationData, the "__juce__invoke" and
    "__juce__complete" events and getNativeFunction) over the bridge's HTTP endpoints.
    rootPath is the root's path ("/<secret>/"). */
juce::String makeBridgeScript (const juce::String& rootPath, const juce::var& initialisationData);

/** Inserts a script element loading scriptPath into an HTML document: right after the
    opening head tag, else after the opening html tag, else after a doctype, else at the
    start. */
std::string injectBridgeScript (const std::string& html, const std::string& scriptPath);
} // namespace deze::platform
