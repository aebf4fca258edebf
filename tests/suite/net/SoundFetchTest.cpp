// Fetching a sound's bytes: a local file inside the samples folder, the module's memory cache
// of downloads, then a download from a local catalog service on 127.0.0.1.

#include "suite/net/SoundFetch.h"
#include "suite/net/SavedSoundFetch.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <unistd.h>

using namespace deze;

namespace
{
void writeBytes (const juce::File& file, size_t size)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) 'x');
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// A samples folder, a folder outside it, and sound files served on 127.0.0.1.
struct FetchFixture : ::testing::Test
{
    juce::TemporaryFile rootHolder{"sound-fetch"};
    juce::File root = rootHolder.getFile();
    juce::File samples = root.getChildFile ("samples");
    juce::File outside = root.getChildFile ("outside");
    juce::File served = root.getChildFile ("served");
    tools::CatalogService service;
    SoundFileCache cache{128, 12u * 1024u * 1024u};
    SoundFetchLimits limits;

    void SetUp() override
    {
        ASSERT_TRUE (samples.createDirectory());
        ASSERT_TRUE (outside.createDirectory());
        ASSERT_TRUE (served.createDirectory());
        limits.samplesFolder = samples;
        service.setSoundsFolder (served.getFullPathName().toStdString());
        std::string error;
        ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    }
    void TearDown() override
    {
        service.stop();
        root.deleteRecursively();
    }

    juce::String url (const juce::String& name) const { return juce::String (service.baseUrl()) + "/sounds/" + name; }
    int requests (const juce::String& name) const { return service.requestCount ("/sounds/" + name.toStdString()); }
};
} // namespace

TEST_F (FetchFixture, LocalFileCacheAndDownloadInTheirOrder)
{
    writeBytes (samples.getChildFile ("b128.wav"), 128);
    writeBytes (samples.getChildFile ("b129.wav"), 129);
    writeBytes (samples.getChildFile ("deep/x.MP3"), 300);
    writeBytes (outside.getChildFile ("far.wav"), 4000);
    ASSERT_TRUE (samples.getChildFile ("folder").createDirectory());
    // A link inside the samples folder that leads out of it.
    ASSERT_EQ (::symlink (outside.getChildFile ("far.wav").getFullPathName().toRawUTF8(),
                          samples.getChildFile ("link.wav").getFullPathName().toRawUTF8()),
               0);
    writeBytes (served.getChildFile ("d255.mp3"), 255);
    writeBytes (served.getChildFile ("d256.mp3"), 256);
    writeBytes (served.getChildFile ("loud.WAV"), 1000);
    writeBytes (served.getChildFile ("loud.ogg"), 1001);
    writeBytes (served.getChildFile ("plain"), 1002);
    writeBytes (served.getChildFile ("big.wav"), 12582912);
    writeBytes (served.getChildFile ("under.wav"), 12582911);

    const auto local = [&] (const juce::String& name) { return samples.getChildFile (name).getFullPathName(); };
    const struct
    {
        const char* what;
        juce::String key, url, path;
        bool ok;
        size_t size;
        bool tryMp3, cached;
    } cases[] = {
        {"a local file of 128 bytes is passed over", "", "", local ("b128.wav"), false, 0, false, false},
        {"129 bytes are used, never cached", "", "", local ("b129.wav"), true, 129, false, false},
        {"an MP3 extension in capitals sets the hint", "", "", local ("deep/x.MP3"), true, 300, true, false},
        {"a folder falls through to the download", "", url ("d256.mp3"), local ("folder"), true, 256, true, true},
        {"a missing file falls through", "m", url ("loud.ogg"), local ("none.wav"), true, 1001, true, true},
        {"a file outside the samples folder is not read", "", "", outside.getChildFile ("far.wav").getFullPathName(),
         false, 0, false, false},
        {"nor one a link leads to", "", "", local ("link.wav"), false, 0, false, false},
        {"a climb out of the folder is not read", "", "", local ("../outside/far.wav"), false, 0, false, false},
        {"a download of 255 bytes fails", "k255", url ("d255.mp3"), {}, false, 0, false, false},
        {"a WAV address in capitals clears the hint", "kw", url ("loud.WAV"), {}, true, 1000, false, true},
        {"an address with no extension sets it", "kp", url ("plain"), {}, true, 1002, true, true},
        {"12 MiB are not cached", "kbig", url ("big.wav"), {}, true, 12582912, false, false},
        {"one byte less is", "kunder", url ("under.wav"), {}, true, 12582911, false, true},
        {"a scheme in capitals is not downloaded",
         "kcaps",
         juce::String ("HTTP://") + url ("d256.mp3").fromFirstOccurrenceOf ("://", false, false),
         {},
         false,
         0,
         false,
         false},
        {"nor another scheme",
         "kfile",
         "file://" + outside.getChildFile ("far.wav").getFullPathName(),
         {},
         false,
         0,
         false,
         false},
        {"empty key, address and path", "", "", "", false, 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock bytes;
        bool tryMp3 = !c.tryMp3;
        const bool ok = fetchSoundFile (c.key, c.url, c.path, bytes, tryMp3, limits, cache);
        EXPECT_EQ (ok, c.ok);
        if (ok)
        {
            EXPECT_EQ (bytes.getSize(), c.size);
            EXPECT_EQ (tryMp3, c.tryMp3);
        }
        const auto cacheKey = c.key.isNotEmpty() ? c.key : c.url;
        EXPECT_EQ (cache.keys().contains (cacheKey), c.cached);
    }

    // The same key with another address gets the cached bytes and hint; no request is made.
    juce::MemoryBlock bytes;
    bool tryMp3 = true;
    ASSERT_TRUE (fetchSoundFile ("kw", url ("loud.ogg"), {}, bytes, tryMp3, limits, cache));
    EXPECT_EQ (bytes.getSize(), 1000u);
    EXPECT_FALSE (tryMp3);
    EXPECT_EQ (requests ("loud.ogg"), 1);
}

TEST_F (FetchFixture, The129thDownloadEvictsTheLeastRecentlyUsed)
{
    writeBytes (served.getChildFile ("s.mp3"), 300);
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (fetchSoundFile ("k" + juce::String (i), url ("s.mp3"), {}, bytes, tryMp3, limits, cache));
    ASSERT_TRUE (fetchSoundFile ("k0", url ("s.mp3"), {}, bytes, tryMp3, limits, cache)); // k0 is fresh again
    EXPECT_EQ (requests ("s.mp3"), 128);

    ASSERT_TRUE (fetchSoundFile ("k128", url ("s.mp3"), {}, bytes, tryMp3, limits, cache));
    const auto keys = cache.keys();
    EXPECT_EQ (keys.size(), 128);
    EXPECT_EQ (keys[0], "k128");
    EXPECT_EQ (keys[1], "k0");
    EXPECT_FALSE (keys.contains ("k1")) << "k1 was the least recently used";
}

TEST_F (FetchFixture, ADownloadEndsFailedAtItsCapOrWhenCancelledDuringAStall)
{
    writeBytes (served.getChildFile ("s.mp3"), 5000);
    writeBytes (served.getChildFile ("stall.mp3"), 5000);
    juce::MemoryBlock bytes;
    bool tryMp3 = false;

    auto capped = limits;
    capped.maximumBytes = 4999;
    EXPECT_FALSE (fetchSoundFile ("a", url ("s.mp3"), {}, bytes, tryMp3, capped, cache));
    capped.maximumBytes = 5000;
    EXPECT_TRUE (fetchSoundFile ("b", url ("s.mp3"), {}, bytes, tryMp3, capped, cache));

    // The body stops after 1000 bytes for a minute; the owner cancels after the first bytes.
    tools::ServedFault stall;
    stall.stallAfterBytes = 1000;
    stall.stallMs = 60000;
    service.setFault ("/sounds/stall.mp3", stall);
    TransferCanceller canceller;
    auto cancellable = limits;
    cancellable.canceller = &canceller;
    auto fetch = std::async (std::launch::async,
                             [&]
                             {
                                 juce::MemoryBlock got;
                                 bool hint = false;
                                 return fetchSoundFile ("c", url ("stall.mp3"), {}, got, hint, cancellable, cache);
                             });
    while (service.bytesSent ("/sounds/stall.mp3") < 1000)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    canceller.cancel();
    ASSERT_EQ (fetch.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_FALSE (fetch.get());
    EXPECT_FALSE (cache.keys().contains ("c"));
}

TEST_F (FetchFixture, ADripEndsAtTheOverallTimeLimitAndSaysSo)
{
    writeBytes (served.getChildFile ("drip.mp3"), 100000);
    tools::ServedFault drip; // fast enough for the stall rule, far too slow to end
    drip.bytesPerSecond = 150;
    service.setFault ("/sounds/drip.mp3", drip);

    auto bounded = limits;
    bounded.transferTimeoutMs = 1500;
    auto fetch = std::async (std::launch::async,
                             [&]
                             {
                                 juce::MemoryBlock got;
                                 bool hint = false;
                                 juce::String failure;
                                 const bool ok = fetchSoundFile ({}, url ("drip.mp3"), {}, got, hint, bounded, cache,
                                                                 nullptr, &failure);
                                 return std::make_pair (ok, failure);
                             });
    // A hang bound, not a duration goal: the drip alone would take 11 minutes.
    ASSERT_EQ (fetch.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    const auto [ok, failure] = fetch.get();
    EXPECT_FALSE (ok);
    EXPECT_TRUE (failure.contains ("did not answer in time")) << failure;
    EXPECT_GT (service.bytesSent ("/sounds/drip.mp3"), 0);
    EXPECT_TRUE (cache.keys().isEmpty());
}

TEST_F (FetchFixture, ACancellerLinkedToItsOwnersFlagEndsAStalledDownload)
{
    writeBytes (served.getChildFile ("stall.mp3"), 5000);
    tools::ServedFault stall;
    stall.stallAfterBytes = 1000;
    stall.stallMs = 60000;
    service.setFault ("/sounds/stall.mp3", stall);

    // The owner raises a flag of its own (a worker group's stop, say); the canceller reads it.
    std::atomic<bool> ownerGoing{false};
    TransferCanceller linked ([&ownerGoing] { return ownerGoing.load(); });
    auto cancellable = limits;
    cancellable.canceller = &linked;
    auto fetch =
        std::async (std::launch::async,
                    [&]
                    {
                        juce::MemoryBlock got;
                        bool hint = false;
                        juce::String failure;
                        fetchSoundFile ({}, url ("stall.mp3"), {}, got, hint, cancellable, cache, nullptr, &failure);
                        return failure;
                    });
    while (service.bytesSent ("/sounds/stall.mp3") < 1000)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ownerGoing = true;
    ASSERT_EQ (fetch.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_EQ (fetch.get(), "the download was stopped");
}

// A saved catalog sound whose project kept its id but not its address (a lane written by an
// older "Download kit WAVs") is fetched from the media host by its id; a sound that is not
// the catalog's has nothing to fetch and says so.
TEST_F (FetchFixture, ASavedCatalogSoundWithoutAnAddressIsFetchedByItsId)
{
    writeBytes (served.getChildFile ("880042.mp3"), 300);
    const auto mediaHost = juce::String (service.baseUrl());

    SavedSoundSource byId;
    ASSERT_TRUE (fetchSavedSound ({"880042", "Kick", {}, {}}, samples, mediaHost, nullptr, byId)) << byId.failure;
    EXPECT_EQ (byId.bytes.getSize(), 300u);
    EXPECT_EQ (requests ("880042.mp3"), 1);

    SavedSoundSource ownSound;
    EXPECT_FALSE (fetchSavedSound ({"", "My Take", {}, {}}, samples, mediaHost, nullptr, ownSound));
    EXPECT_TRUE (ownSound.failure.contains ("no download address")) << ownSound.failure;

    SavedSoundSource noHost;
    EXPECT_FALSE (fetchSavedSound ({"880043", "Snare", {}, {}}, samples, {}, nullptr, noHost));
    EXPECT_TRUE (noHost.failure.contains ("no download address")) << noHost.failure;
}
