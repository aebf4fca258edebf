#pragma once

// The catalog layer: the reply of "getPackSoundsSummary", the sounds of one pack that a
// product's page lists under the pack.

#include <juce_core/juce_core.h>

struct sqlite3;

namespace deze
{
/** The sounds of pack `packId` that meet `soundCondition` (fixed SQL over `sounds`, written
    by the product's code, never from a request), in id order, each as {"id", "title",
    "category", "bpm", "audioUrl"} (the preview under `mediaHost`); titles decoded from their
    HTML entities when `decodeTitles`. Answers {"success": true, "packId", "totalSounds",
    "sounds"}, or {"success": false, "error"} when the statement fails. Caller holds
    `catalogMutex` and has checked the catalog and the id.
*/
juce::var packSoundsSummaryReply (sqlite3* db, int packId, const char* soundCondition, const juce::String& mediaHost,
                                  bool decodeTitles);
} // namespace deze
