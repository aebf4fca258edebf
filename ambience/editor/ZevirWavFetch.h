#pragma once

#include "suite/state/CatalogTransfer.h"

#include <juce_core/juce_core.h>

namespace deze::ambience
{
/** The name of the scene folder inside "<samples>/Zevir": the scene name trimmed and made a
    legal file name; "Saved_Scene" when nothing is left or only dots are (".." would lead
    out of "Zevir"). Any thread; pure. */
juce::String sceneFolderName (const juce::String& sceneName);

/** A page's sound id as text: a whole number as its decimal digits (42, not 42.0), anything
    else as the value's text. Any thread; pure. */
juce::String pageSoundIdText (const juce::var& value);

/** The file `name` directly inside `folder`, built from the folder's path (getChildFile would
    read a name beginning with "~" as the home folder). Any thread; pure. */
juce::File childFileOf (const juce::File& folder, const juce::String& name);

/** Fetches `address` onto `target` through "<target>.part" beside it. Only lower-case
    "http://" and "https://" addresses that name a host are fetched, and redirects only to
    such addresses (isWebSoundAddress), each also permitted by `hostRule` (for a page's
    address: mediaHostOnly); anything else fetches nothing and leaves the disk as it was.

    The body (25 s to connect, a transfer slower than 100 bytes a second for as long ends
    it) is written through a 16 KiB buffer into a part file made anew (one left by an earlier
    attempt, or a link in its place, is removed first: nothing is ever appended to it),
    flushed to disk, and renamed over the target only when the response was complete
    (status 200, the whole announced length, not cancelled), holds more than 512 bytes and
    at most the suite's sound-file cap. Any other outcome deletes the part file and leaves
    the target as it was, and sets `failure` (when given) to why, in words a musician reads
    (the media host's HTTP status, a host not reached, a short answer...). Returns whether
    the target was replaced.

    Two fetches of one target in this module run one after the other (they share the part
    file's name); fetches of different targets run side by side. Worker threads: blocks on
    the network (cut short by `canceller`) and the disk. */
bool fetchWavOntoTarget (const juce::File& target, const juce::String& address, const TransferCanceller& canceller,
                         const TransferAddressPolicy& hostRule, juce::String* failure = nullptr);
} // namespace deze::ambience
