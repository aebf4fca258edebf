#pragma once

#include <juce_core/juce_core.h>

namespace deze::loops
{
/** The plug-in state of "Deze Loops": a little-endian 32-bit version (3), the page's
    instance-state JSON and a zero byte, then the parameter XML and a zero byte.
*/
juce::MemoryBlock writeStateBlob (const juce::String& instanceStateJson, const juce::String& parameterXml);

struct StateBlob
{
    bool valid = false;
    int version = 0;
    juce::String instanceStateJson;
    juce::String parameterXml; // empty for versions 1 and 2
};

/** Reads a blob written by this or an earlier version. Anything shorter than the version
    field, of an unknown version, or whose JSON or XML text nests deeper than
    `TextGuards::maxNestingDepth`, is not valid; a text without its zero byte ends at the
    end of the data.
*/
StateBlob readStateBlob (const void* data, int sizeInBytes);
} // namespace deze::loops
