#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** Figures and rules of the catalog updater that need no state. */
namespace CatalogUpdateRules
{
constexpr juce::int64 checkIntervalMs = 86400000;    // 24 hours
constexpr juce::int64 usableDatabaseBytes = 1048576; // a local catalog at least this big counts
constexpr int versionTimeoutMs = 8000;
constexpr int archiveTimeoutMs = 60000;
constexpr int readBlockBytes = 32768;
constexpr juce::int64 smallestArchiveBytes = 1048576;
constexpr juce::int64 smallestDatabaseBytes = 10485760;
constexpr juce::int64 assumedArchiveBytes = 40894464; // 39 MiB, when the document states none
constexpr int maxVersionDocumentBytes = 1 << 20;

/** A check is due when none was recorded (`lastCheckedMs` < 1), or 24 hours or more
    have passed since it. A recorded time in the future is not due until 24 hours after it.
*/
inline bool isCheckDue (juce::int64 lastCheckedMs, juce::int64 nowMs)
{
    return lastCheckedMs < 1 || nowMs - lastCheckedMs > checkIntervalMs - 1;
}

/** The whole megabytes shown while downloading: the stated size truncated, or 39 when
    the document states none.
*/
inline juce::int64 shownMegabytes (juce::int64 archiveBytes)
{
    return archiveBytes > 0 ? archiveBytes / 1048576 : 39;
}

/** Download progress: from 0.05 up to at most 0.7 as `received` nears `total`. */
inline float downloadProgress (juce::int64 received, juce::int64 total)
{
    const double value = 0.05 + 0.65 * static_cast<double> (received) / static_cast<double> (total);
    return static_cast<float> (juce::jmin (0.7, value));
}

/** The most a download may bring: twice the stated size (a document may state it a little
    wrong; the gzip check catches a cut or damaged archive), or a generous bound when the
    document states none, so a hostile or broken server cannot fill the disk.
*/
inline juce::int64 maxArchiveBytes (juce::int64 archiveBytes)
{
    return archiveBytes > 0 ? archiveBytes * 2 : juce::int64 (1) << 30;
}

/** Room left free on the cache folder's disk while a catalog is decompressed. */
constexpr juce::int64 freeSpaceReserveBytes = juce::int64 (64) << 20;

/** The most the archive may decompress to: the absolute ceiling, and no more than the disk
    holding the cache folder has free (less a reserve). `freeBytesOnDisk` of 0 or less means
    unknown. A catalog compresses very differently depending on its content, so the ratio to
    the archive size is no measure of a decompression bomb.
*/
inline juce::int64 maxDatabaseBytes (juce::int64 ceilingBytes, juce::int64 freeBytesOnDisk)
{
    if (freeBytesOnDisk <= 0)
        return ceilingBytes;
    return juce::jlimit<juce::int64> (0, ceilingBytes, freeBytesOnDisk - freeSpaceReserveBytes);
}
} // namespace CatalogUpdateRules

/** The remote version document: missing keys read as empty text or 0. */
struct RemoteCatalogInfo
{
    juce::String version;
    juce::String archiveUrl;
    juce::int64 archiveBytes = 0;
    int soundCount = 0;
    int packCount = 0;
    juce::String documentAddress; // where the document was requested

    /** Parses `text`; false when it is not a JSON object. */
    static bool parse (const juce::String& text, RemoteCatalogInfo& info);
};
} // namespace deze
