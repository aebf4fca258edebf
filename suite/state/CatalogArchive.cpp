#include "suite/state/CatalogArchive.h"

#include <sqlite3.h>
#include <zlib.h>

namespace deze
{
void hardenCatalogConnection (sqlite3* db)
{
    if (db == nullptr)
        return;
    sqlite3_db_config (db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config (db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

namespace
{
juce::uint32 readLittleEndian32 (const juce::uint8* p)
{
    return static_cast<juce::uint32> (p[0]) | (static_cast<juce::uint32> (p[1]) << 8) |
           (static_cast<juce::uint32> (p[2]) << 16) | (static_cast<juce::uint32> (p[3]) << 24);
}

// The CRC-32 and the length modulo 2^32 that a single-member gzip file ends with.
bool readGzipTrailer (const juce::File& archive, juce::uint32& crc, juce::uint32& length)
{
    juce::FileInputStream in (archive);
    if (!in.openedOk() || in.getTotalLength() < 18)
        return false;
    juce::uint8 trailer[8];
    if (!in.setPosition (in.getTotalLength() - 8) || in.read (trailer, 8) != 8)
        return false;
    crc = readLittleEndian32 (trailer);
    length = readLittleEndian32 (trailer + 4);
    return true;
}
} // namespace

DecompressOutcome decompressCatalogArchive (const juce::File& archive, const juce::File& database, juce::int64 maxBytes,
                                            const std::function<bool()>& shouldStop)
{
    auto source = std::make_unique<juce::FileInputStream> (archive);
    if (!source->openedOk())
        return DecompressOutcome::cannotOpen;

    juce::GZIPDecompressorInputStream gzip (source.release(), true, juce::GZIPDecompressorInputStream::gzipFormat);

    database.deleteFile();
    juce::FileOutputStream out (database, 16384);
    if (!out.openedOk())
        return DecompressOutcome::cannotOpen;

    juce::HeapBlock<char> block (32768);
    juce::int64 total = 0;
    uLong crc = crc32 (0L, Z_NULL, 0);

    for (;;)
    {
        if (shouldStop && shouldStop())
            return DecompressOutcome::cancelled;

        const int n = gzip.read (block.get(), 32768);
        if (n <= 0)
            break;

        total += n;
        if (total > maxBytes)
            return DecompressOutcome::tooLarge;

        crc = crc32 (crc, reinterpret_cast<const Bytef*> (block.get()), static_cast<uInt> (n));
        if (!out.write (block.get(), static_cast<size_t> (n)))
            return DecompressOutcome::writeFailed;
    }

    out.flush();
    if (out.getStatus().failed())
        return DecompressOutcome::writeFailed;

    juce::uint32 expectedCrc = 0, expectedLength = 0;
    if (total == 0 || !readGzipTrailer (archive, expectedCrc, expectedLength) ||
        expectedCrc != static_cast<juce::uint32> (crc) ||
        expectedLength != static_cast<juce::uint32> (total & 0xffffffff))
        return DecompressOutcome::corrupt;

    return DecompressOutcome::ok;
}

namespace
{
// The type sqlite_master gives `name`, or an empty text when there is no such object.
juce::String schemaTypeOf (sqlite3* db, const char* name)
{
    sqlite3_stmt* statement = nullptr;
    juce::String type;
    if (sqlite3_prepare_v2 (db, "SELECT type FROM sqlite_master WHERE name = ?1;", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text (statement, 1, name, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step (statement) == SQLITE_ROW)
    {
        if (const auto* text = sqlite3_column_text (statement, 0))
            type = juce::String::fromUTF8 (reinterpret_cast<const char*> (text));
    }
    sqlite3_finalize (statement);
    return type;
}

bool statementHasRow (sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    bool row = false;
    if (sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) == SQLITE_OK)
        row = sqlite3_step (statement) == SQLITE_ROW;
    sqlite3_finalize (statement);
    return row;
}
} // namespace

bool hasPlainCatalogSchema (sqlite3* db)
{
    // `sounds` and `packs` are real tables, the full-text tables are not views.
    if (schemaTypeOf (db, "sounds") != "table" || schemaTypeOf (db, "packs") != "table")
        return false;
    for (auto* name : {"sounds_fts", "packs_fts"})
        if (const auto type = schemaTypeOf (db, name); type.isNotEmpty() && type != "table")
            return false;

    // No triggers on them, and no generated columns (computed again on every read, so one
    // costly expression makes every count and query as slow as its author likes).
    if (statementHasRow (db, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN "
                             "('sounds', 'packs', 'sounds_fts', 'packs_fts');"))
        return false;
    if (statementHasRow (db, "SELECT 1 FROM pragma_table_xinfo('sounds') WHERE hidden IN (2, 3) UNION ALL "
                             "SELECT 1 FROM pragma_table_xinfo('packs') WHERE hidden IN (2, 3);"))
        return false;
    return true;
}

bool isUsableCatalogFile (const juce::File& file, const std::function<bool()>& shouldStop)
{
    if (!file.existsAsFile())
        return false;

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        sqlite3_close_v2 (db);
        return false;
    }
    hardenCatalogConnection (db);

    // Lets the teardown interrupt a long check of a large file.
    const std::function<bool()>* stop = &shouldStop;
    sqlite3_progress_handler (
        db, 10000,
        [] (void* context) -> int
        {
            const auto& f = *static_cast<const std::function<bool()>*> (context);
            return f && f() ? 1 : 0;
        },
        const_cast<std::function<bool()>*> (stop));

    // The schema first: it is cheap, and a hostile one can make the check itself slow.
    bool ok = hasPlainCatalogSchema (db);
    sqlite3_stmt* check = nullptr;
    if (ok && sqlite3_prepare_v2 (db, "PRAGMA quick_check;", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step (check) == SQLITE_ROW)
    {
        const auto* text = sqlite3_column_text (check, 0);
        ok = text != nullptr && juce::String::fromUTF8 (reinterpret_cast<const char*> (text)) == "ok" &&
             sqlite3_step (check) == SQLITE_DONE;
    }
    else
    {
        ok = false;
    }
    sqlite3_finalize (check);

    sqlite3_close_v2 (db);
    return ok;
}
} // namespace deze
