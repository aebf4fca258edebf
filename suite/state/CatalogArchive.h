#pragma once

#include <juce_core/juce_core.h>

#include <functional>

struct sqlite3;

namespace deze
{
/** Turns off what an untrusted catalog file could use against the reader: schema-defined
    functions and virtual tables run only when marked harmless, and the defensive mode
    refuses writes that could corrupt the file.
*/
void hardenCatalogConnection (sqlite3* db);

enum class DecompressOutcome
{
    ok,
    cannotOpen,  // the archive cannot be read or the database file cannot be created
    writeFailed, // the database file could not be written (disk full)
    tooLarge,    // the decompressed data passed `maxBytes`
    corrupt,     // not a gzip stream, or it did not end cleanly with a matching check sum
    cancelled
};

/** Decompresses the gzip file `archive` into `database` (replaced), 32 KiB at a time. The
    stream must end cleanly: its trailer's CRC-32 and length must match what came out.
    `shouldStop` is asked between blocks. On any outcome but ok the database file may be
    left partly written; the caller deletes it.
*/
DecompressOutcome decompressCatalogArchive (const juce::File& archive, const juce::File& database, juce::int64 maxBytes,
                                            const std::function<bool()>& shouldStop);

/** Whether the schema of an open catalog is one the queries can read at a known cost:
    `sounds` and `packs` are tables, the full-text tables (when present) are not views, no
    trigger is defined on any of them and neither `sounds` nor `packs` has a generated column.
*/
bool hasPlainCatalogSchema (sqlite3* db);

/** Whether `file` is an intact SQLite database with a plain catalog schema (above): opened
    read-only and hardened, `PRAGMA quick_check` must report "ok". `shouldStop` interrupts
    the check (which then fails).
*/
bool isUsableCatalogFile (const juce::File& file, const std::function<bool()>& shouldStop);
} // namespace deze
