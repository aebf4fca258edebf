#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace deze
{
/** Sound files named from outside (a saved project's or scene's local path) are read only up
    to this. */
constexpr std::size_t maximumSoundFileBytes = 256u * 1024u * 1024u;

/** Reads a file named from outside into `bytes`, only when it is a regular file (opened
    without blocking, so a FIFO or a device never stalls the caller) of at most `maximumBytes`.
    False for anything else or a failed read. Calling thread; blocks on disk I/O only.
*/
bool readRegularFile (const juce::String& path, std::size_t maximumBytes, juce::MemoryBlock& bytes);

/** The same file as a stream that reads it as asked (a long sound is decoded without being
    held whole in memory), under the same rules: null unless `path` names a regular file of
    at most `maximumBytes`, opened without blocking. Its length is the size when opened; a
    file that shrinks meanwhile reads short. The stream's thread; blocks on disk I/O only.
*/
std::unique_ptr<juce::InputStream> openRegularFile (const juce::String& path, std::size_t maximumBytes);

/** Milliseconds since 1970-01-01 UTC of the file's last write (links followed); 0 when it
    cannot be read. Calling thread; one stat of the path. */
juce::int64 fileModificationTime (const juce::File& file);
} // namespace deze
