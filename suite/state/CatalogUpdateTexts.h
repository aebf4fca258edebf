#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The catalog updater's status and reply texts. Each product's module words them its own
    way; the update logic is shared. "{mb}", "{loops}" and "{packs}" are replaced with
    decimal numbers.
*/
struct CatalogUpdateTexts
{
    juce::String shuttingDown;
    juce::String alreadyRunning;
    juce::String checking;
    juce::String versionUnavailable;
    juce::String invalidMetadata;
    juce::String upToDate;
    juce::String downloading; // "{mb}"
    juce::String downloadFailed;
    juce::String partFileFailed;
    juce::String archiveIncomplete; // the transfer broke off, brought too much or too little
    juce::String archiveCorrupt;    // not a gzip stream that ends cleanly with its CRC and length
    juce::String decompressing;     // empty when the unpacking has no status text
    juce::String databaseFileFailed;
    juce::String databaseInvalid;
    juce::String installed;     // "{loops}", "{packs}"
    juce::String installFailed; // a rename of the swap failed; the previous database is back
    juce::String busyElsewhere; // another plug-in of the suite kept the install lock

    /** "Deze Loops". */
    static CatalogUpdateTexts loops()
    {
        CatalogUpdateTexts t;
        t.shuttingDown = "Shutting down";
        t.alreadyRunning = "Update already in progress";
        t.checking = "Checking for catalog updates...";
        t.versionUnavailable = "Could not check remote version";
        t.invalidMetadata = "Invalid remote catalog metadata";
        t.upToDate = "Catalog is already up to date";
        t.downloading = "Downloading catalog cache ({mb} MB)...";
        t.downloadFailed = "Failed to download catalog archive from Cloudflare R2";
        t.partFileFailed = "Failed to write temp archive file";
        t.archiveIncomplete = "Downloaded archive incomplete";
        t.archiveCorrupt = "Decompressed database invalid";
        t.decompressing = "Decompressing SQLite database...";
        t.databaseFileFailed = "Failed to write uncompressed database";
        t.databaseInvalid = "Decompressed database invalid";
        t.installed = "Catalog cache updated ({loops} loops, {packs} packs)";
        t.installFailed = "Failed to install catalog database";
        t.busyElsewhere = "Another plug-in is updating the catalog";
        return t;
    }

    /** "Deze Zevir": its own wording of the failures and of the finished install (no counts);
        the texts it has no own wording for are those of "Deze Loops". An archive that did not
        arrive whole or intact is a failed download; the unpacking shows no text.
    */
    static CatalogUpdateTexts zevir()
    {
        auto t = loops();
        t.downloadFailed = "Failed to download catalog archive";
        t.partFileFailed = "Failed to write temp archive";
        t.archiveIncomplete = t.downloadFailed;
        t.archiveCorrupt = t.downloadFailed;
        t.decompressing = {};
        t.databaseFileFailed = "Failed to decompress database";
        t.installed = "Catalog ready";
        return t;
    }
};
} // namespace deze
