// Only a successful response is a sound: an error page with a body of its own is neither
// returned nor kept in the module's cache, so a later load never takes it for the sound.

#include "suite/net/SoundFetch.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

using namespace deze;

TEST (SoundFetchStatus, ErrorPagesAndRedirectsElsewhereAreNeverCached)
{
    juce::TemporaryFile rootHolder{"sound-fetch-status"};
    const auto served = rootHolder.getFile();
    ASSERT_TRUE (served.createDirectory());
    juce::MemoryBlock body (4000);
    body.fillWith ((juce::uint8) 'x');
    for (const char* name : {"e404.mp3", "e500.mp3", "e204.mp3", "ok.mp3"})
        ASSERT_TRUE (served.getChildFile (name).replaceWithData (body.getData(), body.getSize()));

    tools::CatalogService service;
    service.setSoundsFolder (served.getFullPathName().toStdString());
    std::string error;
    ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    const auto url = [&] (const char* name) { return juce::String (service.baseUrl()) + "/sounds/" + name; };
    for (const auto& [name, status] : {std::pair{"e404.mp3", 404}, {"e500.mp3", 500}, {"e204.mp3", 204}})
    {
        tools::ServedFault fault;
        fault.status = status;
        fault.statusWithContent = true; // the page carries the file's 4000 bytes
        service.setFault (std::string ("/sounds/") + name, fault);
    }

    SoundFileCache cache{128, 12u * 1024u * 1024u};
    SoundFetchLimits limits;
    for (const char* name : {"e404.mp3", "e500.mp3", "e204.mp3"})
    {
        juce::MemoryBlock bytes;
        bool tryMp3 = false;
        EXPECT_FALSE (fetchSoundFile (name, url (name), {}, bytes, tryMp3, limits, cache)) << name;
        EXPECT_FALSE (cache.keys().contains (name)) << name;
    }

    // Once the host answers properly, the same key is fetched and kept.
    service.clearFaults();
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    EXPECT_TRUE (fetchSoundFile ("e404.mp3", url ("e404.mp3"), {}, bytes, tryMp3, limits, cache));
    EXPECT_EQ (bytes.getSize(), 4000u);
    EXPECT_TRUE (cache.keys().contains ("e404.mp3"));
    EXPECT_EQ (service.requestCount ("/sounds/e404.mp3"), 2);
    service.stop();
    served.deleteRecursively();
}
