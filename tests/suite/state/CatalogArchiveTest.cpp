/*
 * Checks decompressCatalogArchive with whole, oversized and damaged gzip streams, then checks
 * which hosts and paths the CatalogService test server accepts. Both tests work in a TempHome,
 * where writeBytes lays down the input files. The damaged archives derive from one gzipped buffer,
 * so a different outcome comes from the named change or cap. The server test first tries hosts
 * that must be refused, then starts a fresh service on its default address and fetches from it
 * over HTTP.
 */
#include "suite/state/CatalogArchive.h"
#include "tests/common/TempHome.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

namespace
{
juce::File writeBytes (const juce::File& file, const std::string& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}
} // namespace

TEST (CatalogArchive, DecompressionAcceptsOnlyAWholeGzipStreamWithinItsCap)
{
    deze::test::TempHome home;
    const auto target = home.home().getChildFile ("out.db");
    std::string data (300000, '\0');
    // The bytes vary, so the comparison would notice shifted or missing output. The first is 0,
    // not the 0x1f that opens a gzip stream, which lets the raw buffer double as the input that is
    // not gzip.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char> ((i * 7919u) >> 5);
    const auto gz = deze::tools::gzipBytes (data);

    using deze::DecompressOutcome;
    struct Case
    {
        const char* name;
        std::string archive;
        juce::int64 cap;
        DecompressOutcome expected;
    };

    // A gzip stream ends in eight bytes: the CRC-32, then the uncompressed length, both low byte
    // first. A bit flipped at size - 8 breaks just the check sum, one at size - 4 just the length.
    auto badCrc = gz;
    badCrc[badCrc.size() - 8] ^= 0x01;
    auto badLength = gz;
    badLength[badLength.size() - 4] ^= 0x01;

    const std::vector<Case> cases{
        {"whole stream", gz, 1 << 20, DecompressOutcome::ok},
        {"exactly at the cap", gz, static_cast<juce::int64> (data.size()), DecompressOutcome::ok},
        {"one byte over the cap", gz, static_cast<juce::int64> (data.size()) - 1, DecompressOutcome::tooLarge},
        {"cut before the trailer", gz.substr (0, gz.size() - 8), 1 << 20, DecompressOutcome::corrupt},
        {"cut in the middle", gz.substr (0, gz.size() / 2), 1 << 20, DecompressOutcome::corrupt},
        {"check sum differs", badCrc, 1 << 20, DecompressOutcome::corrupt},
        {"length differs", badLength, 1 << 20, DecompressOutcome::corrupt},
        {"bytes after the stream", gz + "trailing", 1 << 20, DecompressOutcome::corrupt},
        {"not gzip at all", data, 1 << 20, DecompressOutcome::corrupt},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto archive = writeBytes (home.home().getChildFile ("in.gz"), c.archive);
        EXPECT_EQ (deze::decompressCatalogArchive (archive, target, c.cap, {}), c.expected);
        // The output is compared on success alone; the cases share one target, and what it holds
        // after a failure is not pinned here.
        if (c.expected == DecompressOutcome::ok)
        {
            juce::MemoryBlock out;
            target.loadFileAsData (out);
            EXPECT_TRUE (out == juce::MemoryBlock (data.data(), data.size()));
        }
    }

    // A stop request ends the copy.
    const auto archive = writeBytes (home.home().getChildFile ("in.gz"), gz);
    EXPECT_EQ (deze::decompressCatalogArchive (archive, target, 1 << 20, [] { return true; }),
               DecompressOutcome::cancelled);
    EXPECT_EQ (deze::decompressCatalogArchive (home.home().getChildFile ("missing.gz"), target, 1 << 20, {}),
               DecompressOutcome::cannotOpen);
}

TEST (CatalogService, ListensOnLoopbackOnlyAndServesPlainFileNamesFromItsFolder)
{
    for (const char* host : {"0.0.0.0", "::", "localhost", "192.0.2.1"})
    {
        deze::tools::CatalogService service;
        std::string error;
        EXPECT_FALSE (service.start (host, 0, &error)) << host;
        EXPECT_FALSE (error.empty());
    }

    deze::test::TempHome home;
    const auto sounds = home.home().getChildFile ("sounds");
    sounds.createDirectory();
    writeBytes (sounds.getChildFile ("Loop_1.wav"), "RIFF....WAVE");
    // Lies one level above the served folder, where the encoded "../" below would lead if it were
    // followed.
    writeBytes (home.home().getChildFile ("secret.txt"), "outside");

    deze::tools::CatalogService service;
    ASSERT_TRUE (service.start());
    service.setSoundsFolder (sounds.getFullPathName().toStdString());

    // Returns the body, or an empty string when no stream opens, and passes the HTTP status out
    // through the reference. Redirects are not followed, so the status belongs to the path asked
    // for.
    const auto fetch = [&service] (const juce::String& path, int& status)
    {
        juce::StringPairArray headers;
        auto stream = juce::URL (juce::String (service.baseUrl()) + path)
                          .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                  .withConnectionTimeoutMs (5000)
                                                  .withStatusCode (&status)
                                                  .withNumRedirectsToFollow (0));
        return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
    };

    int status = 0;
    EXPECT_EQ (fetch ("/sounds/Loop_1.wav", status), "RIFF....WAVE");
    EXPECT_EQ (status, 200);
    for (const char* path : {"/sounds/..%2Fsecret.txt", "/sounds/%2E%2E", "/sounds/missing.wav", "/elsewhere"})
    {
        fetch (path, status);
        EXPECT_EQ (status, 404) << path;
    }
}
