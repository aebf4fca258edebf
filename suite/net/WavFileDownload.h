#pragma once

#include "suite/state/CatalogTransfer.h"

#include <juce_core/juce_core.h>

namespace deze
{
/** Whether a sound's WAV may be downloaded from `address`: "http://" or "https://" in any
    letter case, then a host, and no white space. Any thread; pure. */
bool isWavDownloadAddress (const juce::String& address);

/** Downloads the WAV file at `address` onto `target`. When isWavDownloadAddress and
    `hostRule` (for a page's or a saved state's address: mediaHostOnly) pass, the body of a
    GET (`connectionTimeoutMs` to connect, redirects checked by the same rules) is
    streamed through a 16 KiB buffer into a ".part" file beside the target whose name no
    other download uses, and renamed over the target (replacing a file there) only when the
    response was complete (status 200, the whole announced length, not cancelled), holds
    more than `minimumBytes` bytes and begins with a RIFF/WAVE header. Any other outcome
    deletes the ".part" file, leaves the target as it was and sets `failure` (when given) to
    why, in words a musician reads. Returns whether the target was replaced. Worker threads;
    blocks on the network (ended by `canceller`, and within the overall time limit of a sound
    download, SoundFetchLimits::soundTransferTimeoutMs) and the disk. */
bool downloadWavOnto (const juce::File& target, const juce::String& address, const TransferCanceller& canceller,
                      int connectionTimeoutMs, juce::int64 minimumBytes, const TransferAddressPolicy& hostRule,
                      juce::String* failure = nullptr);
} // namespace deze
