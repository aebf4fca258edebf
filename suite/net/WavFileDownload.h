#pragma once

#include "suite/state/CatalogTransfer.h"

#include <juce_core/juce_core.h>

namespace deze
{
/** Whether a sound's WAV may be downloaded from `address`: "http://" or "https://" in any
    letter case, then a host, and no white space. Any thread; pure. */
bool isWavDownloadAddress (const juce::String& address);

/** Which sound a WAV written into the samples folder holds, and the file tried first. */
struct SoundWavNames
{
    juce::String soundId, title;
    /** A file of the folder to try before the sound's own names (the page's own path):
        still never written over unless the folder's record gives it to this sound or it is
        free. */
    juce::File preferred;
};

/** Downloads the WAV file at `address` into `samplesFolder` as the sound `names` describes.
    When isWavDownloadAddress and `hostRule` (for a page's or a saved state's address:
    mediaHostOnly) pass, the body of a GET (`connectionTimeoutMs` to connect, redirects
    checked by the same rules) is streamed through a 16 KiB buffer into a hidden temporary
    file of the folder (soundWavTemporaryIn) and, only when the response was complete (status
    200, the whole announced length, not cancelled), holds more than `minimumBytes` bytes and
    begins with a RIFF/WAVE header, flushed to disk and published as the sound's file
    (publishSoundWav: never over a file the folder's record does not give to this sound; two
    writers, in this process or another, never take one name). Returns the file that holds the
    sound now (the name may differ from the one the caller expected: another writer took
    that), or no file; then nothing in the folder changed and `failure` (when given) says why,
    in words a musician reads. Worker threads; blocks on the network (ended by `canceller`,
    and within the overall time limit of a sound download, SoundFetchLimits::
    soundTransferTimeoutMs), the folder's lock and the disk. */
juce::File downloadSoundWavInto (const juce::File& samplesFolder, const SoundWavNames& names,
                                 const juce::String& address, const TransferCanceller& canceller,
                                 int connectionTimeoutMs, juce::int64 minimumBytes,
                                 const TransferAddressPolicy& hostRule, juce::String* failure = nullptr);
} // namespace deze
