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

// A failed fetch says why, as the pages and notices show it: the media host's status, a host
// that is not there, a body cut off, an answer too short to be a sound, an address off the
// host a restored project may use.
TEST (SoundFetchStatus, AFailedFetchNamesItsCause)
{
    juce::TemporaryFile rootHolder{"sound-fetch-cause"};
    const auto served = rootHolder.getFile();
    ASSERT_TRUE (served.createDirectory());
    juce::MemoryBlock body (4000);
    body.fillWith ((juce::uint8) 'x');
    for (const char* name : {"e500.mp3", "e404.mp3", "cut.mp3", "short.mp3"})
        ASSERT_TRUE (served.getChildFile (name).replaceWithData (body.getData(), body.getSize()));

    tools::CatalogService service;
    service.setSoundsFolder (served.getFullPathName().toStdString());
    std::string error;
    ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    const juce::String base (service.baseUrl());
    const auto url = [&] (const char* name) { return base + "/sounds/" + name; };
    tools::ServedFault e500, e404, cut, shortBody;
    e500.status = 500;
    e404.status = 404;
    cut.dropAfterBytes = 1000;
    shortBody.truncateTo = 16;
    service.setFault ("/sounds/e500.mp3", e500);
    service.setFault ("/sounds/e404.mp3", e404);
    service.setFault ("/sounds/cut.mp3", cut);
    service.setFault ("/sounds/short.mp3", shortBody);

    // A port nothing listens on: bound, then closed.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const auto deadPort = probe.getBoundPort();
    probe.close();
    const auto nowhere = "http://127.0.0.1:" + juce::String (deadPort) + "/sounds/x.mp3";

    SoundFetchLimits mediaOnly;
    mediaOnly.policy = TransferAddressPolicy::media (base);
    const struct
    {
        juce::String address;
        SoundFetchLimits limits;
        const char* cause;
    } cases[] = {
        {url ("e500.mp3"), {}, "answered HTTP 500"},
        {url ("e404.mp3"), {}, "answered HTTP 404"},
        {nowhere, {}, "could not be reached"},
        {url ("cut.mp3"), {}, "broke off"},
        {url ("short.mp3"), {}, "answered 16 bytes, which is not a sound"},
        {nowhere, mediaOnly, "is not the catalog's media host"},
        {"file:///etc/hostname", {}, "is not a web address"},
        {{}, {}, "has no address"},
    };
    for (const auto& c : cases)
    {
        SoundFileCache cache{8, 1u << 20};
        juce::MemoryBlock bytes;
        bool tryMp3 = false;
        juce::String failure;
        EXPECT_FALSE (fetchSoundFile ({}, c.address, {}, bytes, tryMp3, c.limits, cache, nullptr, &failure))
            << c.address;
        EXPECT_TRUE (failure.contains (c.cause)) << c.address << ": " << failure;
    }
    service.stop();
    served.deleteRecursively();
}
