/*
 * Downloads and local reads of sound bytes are tried here against real files and an HTTP service
 * on the loopback address, next to the naming and checking of WAV files. ServedSounds writes files
 * of chosen sizes, starts the service and counts requests per path, so a test can tell a cached
 * reply from a downloaded one. The SoundBytes tests each own a SoundByteCache and pass it to
 * fetchSoundBytes. The test that goes through the function registry uses the module's shared cache
 * instead, and clears it before and after.
 */
#include "loops/library/SoundFiles.h"
#include "tests/loops/library/LibraryTestUtil.h"
#include "tools/catalog_service/CatalogService.h"

#include <future>

using namespace deze;
using namespace deze::loops;
using deze::test::LibraryFixture;

namespace
{
// Fills a file with one repeated byte. The content is not audio, so a fetch that succeeds on it
// shows that fetchSoundBytes judges length and address, not format. A failed ASSERT leaves this
// helper, not the test that called it.
void writeBytes (const juce::File& file, size_t size, char fill = 'x')
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block (size);
    block.fillWith (static_cast<juce::uint8> (fill));
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// Sound files served by a local catalog service on 127.0.0.1.
struct ServedSounds
{
    // The holder picks a unique path and must be declared before the folder, which is initialised
    // from it. The destructor body empties the folder before the holder is destroyed, since a
    // directory with files in it cannot be removed by a plain delete.
    juce::TemporaryFile folderHolder;
    juce::File folder = folderHolder.getFile();
    tools::CatalogService service;

    // The files of 1024 and 1025 bytes sit on either side of the size limit. Port 0 lets the
    // system choose a free port, so two instances can run side by side, and addresses have to be
    // built from baseUrl() after the start.
    ServedSounds()
    {
        folder.createDirectory();
        writeBytes (folder.getChildFile ("b1024.mp3"), 1024);
        writeBytes (folder.getChildFile ("b1025.mp3"), 1025);
        writeBytes (folder.getChildFile ("loop.mp3"), 4000);
        writeBytes (folder.getChildFile ("loop.WAV"), 4000);
        writeBytes (folder.getChildFile ("x.ogg"), 4000);
        writeBytes (folder.getChildFile ("slow.mp3"), 4000);
        service.setSoundsFolder (folder.getFullPathName().toStdString());
        std::string error;
        EXPECT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    }
    ~ServedSounds() { folder.deleteRecursively(); }

    juce::String url (const juce::String& name) const { return juce::String (service.baseUrl()) + "/sounds/" + name; }
    /** The rule the page's sounds follow, with this service as the catalog's media host. */
    TransferAddressPolicy policy() const { return TransferAddressPolicy::media (service.baseUrl()); }
    // Counts what reached the service, by path. An unchanged count after a successful fetch proves
    // that the bytes came from memory.
    int requests (const juce::String& name) const { return service.requestCount ("/sounds/" + name.toStdString()); }
};
} // namespace

TEST (SoundBytes, DownloadsOnlyMoreThan1024BytesAndCachesThemByKey)
{
    ServedSounds served;
    SoundByteCache cache;
    juce::MemoryBlock out;
    bool compressed = false;

    // The limit is strict: 1024 bytes fail here and 1025 succeed below.
    EXPECT_FALSE (fetchSoundBytes ("a", served.url ("b1024.mp3"), {}, served.policy(), out, compressed, cache));
    EXPECT_TRUE (cache.keys().isEmpty()) << "a failed download is not cached";

    ASSERT_TRUE (fetchSoundBytes ("b", served.url ("b1025.mp3"), {}, served.policy(), out, compressed, cache));
    EXPECT_EQ (out.getSize(), 1025u);
    EXPECT_TRUE (compressed);
    EXPECT_EQ (cache.keys(), juce::StringArray ("b"));

    // A hit is served from memory, with the flag stored for it.
    out.reset();
    // The key is the cached one but the address names another file. A download would give 4000
    // bytes and an uncompressed flag, so 1025 bytes and true show that a hit ignores the address.
    ASSERT_TRUE (fetchSoundBytes ("b", served.url ("loop.WAV"), {}, served.policy(), out, compressed, cache));
    EXPECT_EQ (out.getSize(), 1025u);
    EXPECT_TRUE (compressed);
    EXPECT_EQ (served.requests ("b1025.mp3"), 1);
    EXPECT_EQ (served.requests ("loop.WAV"), 0);

    // An empty key neither reads nor fills the cache.
    ASSERT_TRUE (fetchSoundBytes ("", served.url ("b1025.mp3"), {}, served.policy(), out, compressed, cache));
    // Key "b" already holds this very address, yet the count goes from 1 to 2: the cache is looked
    // up by key, not by address.
    EXPECT_EQ (served.requests ("b1025.mp3"), 2);
    EXPECT_EQ (cache.keys(), juce::StringArray ("b"));

    // An error status is not a sound, however long its body.
    tools::ServedFault notFound;
    notFound.status = 404;
    served.service.setFault ("/sounds/loop.mp3", notFound);
    EXPECT_FALSE (fetchSoundBytes ("c", served.url ("loop.mp3"), {}, served.policy(), out, compressed, cache));
    // Key "c" can be used again because the failed fetch before it left no entry. With one, this
    // call would be a hit and return true.
    EXPECT_FALSE (
        fetchSoundBytes ("c", "http://127.0.0.1:1/sounds/none.mp3", {}, served.policy(), out, compressed, cache));

    // Nor is a body cut off before its announced length.
    tools::ServedFault cutOff;
    // 2000 bytes is above the size limit, so the length rule alone would accept the part that
    // arrives. The refusal has to come from comparing it with the announced 4000.
    cutOff.dropAfterBytes = 2000;
    served.service.setFault ("/sounds/x.ogg", cutOff);
    EXPECT_FALSE (fetchSoundBytes ("d", served.url ("x.ogg"), {}, served.policy(), out, compressed, cache));
    EXPECT_FALSE (cache.keys().contains ("d"));
}

TEST (SoundBytes, The51stKeyEvictsTheLeastRecentlyUsed)
{
    ServedSounds served;
    SoundByteCache cache;
    juce::MemoryBlock out;
    bool compressed = false;

    // All keys share one address, so a single counter shows how many of the fetches were misses.
    // After the loop the cache is full, with k0 the oldest entry.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (fetchSoundBytes ("k" + juce::String (i), served.url ("b1025.mp3"), {}, served.policy(), out,
                                      compressed, cache));
    ASSERT_TRUE (fetchSoundBytes ("k0", served.url ("b1025.mp3"), {}, served.policy(), out, compressed,
                                  cache)); // hit: k0 is fresh
    // Still 50: the second fetch of k0 was a hit, and it moved k0 from the oldest place to the
    // newest.
    EXPECT_EQ (served.requests ("b1025.mp3"), 50);

    // The cache holds 50 entries, so one has to go. The order before this call is k1 to k49, then
    // k0; k1 is dropped and k50 joins at the end.
    ASSERT_TRUE (fetchSoundBytes ("k50", served.url ("b1025.mp3"), {}, served.policy(), out, compressed, cache));
    const auto keys = cache.keys();
    EXPECT_EQ (keys.size(), 50);
    EXPECT_TRUE (keys.contains ("k0"));
    EXPECT_FALSE (keys.contains ("k1")) << "k1 was the least recently used";
    // keys() lists the least recently used first, so the newest key is the last one.
    EXPECT_EQ (keys[keys.size() - 1], "k50");
    EXPECT_EQ (keys[keys.size() - 2], "k0");

    // Keys compare exactly: "K0" is another sound.
    ASSERT_TRUE (fetchSoundBytes ("K0", served.url ("b1025.mp3"), {}, served.policy(), out, compressed, cache));
    // 50 first downloads, one for k50 and one for "K0" make 52.
    EXPECT_EQ (served.requests ("b1025.mp3"), 52);
}

TEST (SoundBytes, CompressedFlagAndUiFolderFiles)
{
    ServedSounds served;
    SoundByteCache cache;
    juce::TemporaryFile uiHolder;
    const auto ui = uiHolder.getFile();
    writeBytes (ui.getChildFile ("assets/x.mp3"), 3000);
    writeBytes (ui.getChildFile ("assets/x.ogg"), 3000);
    writeBytes (ui.getChildFile ("assets/small.mp3"), 1024);

    // One source with its expected outcome. The flag and byte count are compared just for sources
    // that succeed. The rows show that a query such as "?v=2" does not hide the extension, and
    // that a leading "ui/" is dropped in either case, even with a doubled slash.
    struct Case
    {
        juce::String source;
        bool ok, compressed;
        size_t bytes;
    } cases[] = {
        {served.url ("loop.WAV") + "?v=2", true, false, 4000},
        {served.url ("loop.mp3"), true, true, 4000},
        {served.url ("x.ogg"), true, true, 4000},
        {"assets/x.ogg", true, false, 3000}, // only ".mp3" counts for local files
        {"ui//assets/x.mp3", true, true, 3000},
        {"UI/assets/x.mp3", true, true, 3000},
        {"assets/small.mp3", false, true, 0},   // 1024 bytes: too short
        {"assets/missing.mp3", false, true, 0}, // tried as an address, which it is not
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock out;
        // Starts as the opposite of the expected flag, so a fetch that leaves it unset fails the
        // comparison.
        bool compressed = !c.compressed;
        // The empty key keeps the rows independent of each other although they share one cache.
        EXPECT_EQ (fetchSoundBytes ("", c.source, ui, served.policy(), out, compressed, cache), c.ok) << c.source;
        if (c.ok)
        {
            EXPECT_EQ (compressed, c.compressed) << c.source;
            EXPECT_EQ (out.getSize(), c.bytes) << c.source;
        }
    }
    EXPECT_TRUE (cache.keys().isEmpty());
    ui.deleteRecursively();
}

// Sources from the page may name files of the UI folder only; anything else must be an
// http(s) address.
TEST (SoundBytes, RefusesSourcesOutsideTheUiFolderAndOtherSchemes)
{
    SoundByteCache cache;
    // Even a policy that lets every web address through reads no file outside the folder.
    const TransferAddressPolicy anyHost{[] (const juce::String&) { return true; },
                                        [] (const juce::String&, const juce::String&) { return true; }};
    juce::TemporaryFile rootHolder;
    const auto root = rootHolder.getFile();
    const auto ui = root.getChildFile ("ui");
    writeBytes (ui.getChildFile ("assets/ok.mp3"), 3000);
    // Lies one level above the UI folder and is well over 1024 bytes, so its size cannot be the
    // reason for a refusal.
    const auto secret = root.getChildFile ("secret.mp3");
    writeBytes (secret, 3000);

    // Three sources climb out with "..", one is an absolute path, two use the file scheme in
    // different case and one uses ftp. The "httpx" address shows that a scheme merely beginning
    // with "http" is not enough.
    for (const juce::String& source :
         {juce::String ("../secret.mp3"), juce::String ("ui/../secret.mp3"), juce::String ("assets/../../secret.mp3"),
          secret.getFullPathName(), "file://" + secret.getFullPathName(), "FILE:" + secret.getFullPathName(),
          juce::String ("ftp://127.0.0.1/secret.mp3"), juce::String ("httpx://127.0.0.1/secret.mp3")})
    {
        juce::MemoryBlock out;
        bool compressed = false;
        // One key serves the whole loop. A source that was wrongly accepted would be cached under
        // it and make the later ones succeed as well.
        EXPECT_FALSE (fetchSoundBytes ("k", source, ui, anyHost, out, compressed, cache)) << source;
    }
    EXPECT_TRUE (cache.keys().isEmpty());

    juce::MemoryBlock out;
    bool compressed = false;
    // The control: the same key, policy and folder work for a file inside the folder, so the
    // refusals above were due to the sources themselves.
    EXPECT_TRUE (fetchSoundBytes ("k", "assets/ok.mp3", ui, anyHost, out, compressed, cache));
    root.deleteRecursively();
}

// A hit on one key is served while another key's download is still waiting for its server.
TEST (SoundBytes, CacheIsUsableWhileADownloadRuns)
{
    ServedSounds served;
    SoundByteCache cache;
    juce::MemoryBlock out;
    bool compressed = false;
    ASSERT_TRUE (fetchSoundBytes ("cached", served.url ("b1025.mp3"), {}, served.policy(), out, compressed, cache));

    tools::ServedFault slow;
    slow.delayMs = 3000;
    served.service.setFault ("/sounds/slow.mp3", slow);
    // The async policy forces a thread of its own. A deferred call would not start before get(),
    // and the polling loop below would wait forever. The future is declared after the service and
    // the cache, so on an early exit its destructor waits for the thread while both still exist.
    auto download =
        std::async (std::launch::async,
                    [&]
                    {
                        juce::MemoryBlock bytes;
                        bool c = false;
                        return fetchSoundBytes ("slow", served.url ("slow.mp3"), {}, served.policy(), bytes, c, cache);
                    });
    // Once the service has counted the request, the download is past its cache lookup and waiting
    // for the delayed reply.
    while (served.requests ("slow.mp3") == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    juce::MemoryBlock hit;
    // The address is empty, so this can succeed only as a hit. The insertion that follows tries
    // the writing side of the cache too, since a lock held across the download would block either.
    EXPECT_TRUE (fetchSoundBytes ("cached", "", {}, served.policy(), hit, compressed, cache));
    cache.insert ("other", hit, true);
    // A wait of zero seconds just asks for the state. If the two cache calls had waited for the
    // download, the future would be ready by now.
    EXPECT_NE (download.wait_for (std::chrono::seconds (0)), std::future_status::ready)
        << "the lookup and insertion ran while the download was in progress";
    // get() joins the download, so the key it stores on success is there to be read on the next
    // line.
    EXPECT_TRUE (download.get());
    EXPECT_TRUE (cache.keys().contains ("slow"));
}

TEST (SoundFiles, LocalWavNames)
{
    const juce::File samples ("/tmp/samples");
    struct Case
    {
        // An empty name stands for "no file". In the rows, each space becomes one underscore, so
        // two spaces give two, while "/", ":" and "?" are dropped. A final ".wav" is kept in any
        // case, but one in the middle does not count. An empty title falls back to a name made
        // from the id.
        const char *id, *title, *name;
    } cases[] = {
        {"1", "My Loop  1", "My_Loop__1.wav"},
        {"2", "Beat.WAV", "Beat.WAV"},
        {"42", "", "Veri_Razoz_42.wav"},
        {"43", "A/B: C?", "AB_C.wav"},
        {"44", "Pad.wav.mp3", "Pad.wav.mp3.wav"},
        {"45", " Pad ", "Pad.wav"}, // the title trimmed
        {"../../x", "", ""},        // no title and no catalog id: no file
    };
    for (const auto& c : cases)
        EXPECT_EQ (localWavPathFor (samples, c.id, c.title),
                   juce::String (c.name).isEmpty() ? juce::File() : samples.getChildFile (c.name))
            << c.title;
    // A title beginning with "~" stays a file of the folder (not a home folder).
    EXPECT_EQ (localWavPathFor (samples, "45", "~root").getFullPathName(), "/tmp/samples/~root.wav");

    // The overload that takes the state resolves the name in the state's own samples folder.
    LibraryFixture f;
    f.state->initialise();
    EXPECT_EQ (localWavPathFor (*f.state, "42", ""), f.samplesFolder().getChildFile ("Veri_Razoz_42.wav"));
}

TEST (SoundFiles, WavValidityAndDuration)
{
    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    folder.createDirectory();

    const auto stereo = folder.getChildFile ("stereo.wav");
    // 48000 frames of 2 channels at 2 bytes make 192000 bytes a second, and 1000000 / 192000 =
    // 5.208, which is reported with one decimal as 5.2.
    test::writeWav (stereo, 48000, 2, 16, 1000000);
    EXPECT_TRUE (isValidWavFile (stereo));
    EXPECT_DOUBLE_EQ (wavDurationSeconds (stereo), 5.2);

    // 2048 bytes in all is too short to be usable, though its header reads.
    const auto tiny = folder.getChildFile ("tiny.wav");
    // 44 bytes is the size of the plain WAV header, so the whole file comes to exactly 2048 bytes.
    test::writeWav (tiny, 48000, 2, 16, 2048 - 44);
    EXPECT_FALSE (isValidWavFile (tiny));

    const auto notWav = folder.getChildFile ("text.wav");
    // 5000 bytes is long enough, so this file is refused for its content.
    writeBytes (notWav, 5000);
    EXPECT_FALSE (isValidWavFile (notWav));
    EXPECT_EQ (wavDurationSeconds (notWav), 0.0);
    EXPECT_FALSE (isValidWavFile (folder));
    EXPECT_FALSE (isValidWavFile (folder.getChildFile ("missing.wav")));

    // Chunk walking: an odd-sized chunk is padded; "data" before "fmt " gives 0.
    const auto build = [&] (const juce::String& name, bool dataFirst)
    {
        // Writes a WAV by hand, its integers little-endian as the format needs. The RIFF size
        // stays 0 and the duration still comes out right, so the reader does not depend on it.
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (0);
        out.write ("WAVE", 4);
        out.write ("LIST", 4);
        // The chunk announces 3 bytes but takes 4, because RIFF pads odd sizes to even. A reader
        // that moved on by 3 would miss the start of the next chunk.
        out.writeInt (3);
        out.write ("abc\0", 4);
        const auto data = [&]
        {
            out.write ("data", 4);
            // Just the chunk header is written, announcing 96000 bytes where far fewer follow. At
            // 48000 frames of 2 bytes that is 96000 / 96000 = 1.0 second, so the duration comes
            // from the announced size and not from the file's length.
            out.writeInt (96000);
        };
        if (dataFirst)
            data();
        out.write ("fmt ", 4);
        // 18 bytes: the 16 of the basic format and a two-byte extension size, written last as 0.
        out.writeInt (18);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (48000);
        out.writeInt (96000);
        out.writeShort (2);
        out.writeShort (16);
        out.writeShort (0);
        if (!dataFirst)
            data();
        juce::MemoryBlock zeros (3000, true);
        out.write (zeros.getData(), zeros.getSize());
        const auto file = folder.getChildFile (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };
    EXPECT_DOUBLE_EQ (wavDurationSeconds (build ("padded.wav", false)), 1.0);
    EXPECT_EQ (wavDurationSeconds (build ("datafirst.wav", true)), 0.0);
    folder.deleteRecursively();
}

TEST (SoundFiles, PrepareSoundFileWarmsTheCacheThroughTheRegistry)
{
    ServedSounds served;
    LibraryFixture f;
    f.state->setMediaEndpoint (served.service.baseUrl()); // the page's sounds come from the media host
    // This cache outlives a single test. An entry left under "77" would satisfy the check below
    // without a download.
    SoundByteCache::forModule().clear();

    auto request = test::json ("{\"id\": \"77\"}");
    request.getDynamicObject()->setProperty ("audioUrl", served.url ("loop.mp3"));
    const auto reply = f.call ("prepareSoundFile", {request});
    // The reply carries "filePath" even though it is empty: the sound is held in memory under the
    // request's id, ready for a later fetch with that key.
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"ok", "filePath"}));
    EXPECT_TRUE (static_cast<bool> (reply["ok"]));
    EXPECT_EQ (reply["filePath"].toString(), "");
    EXPECT_TRUE (SoundByteCache::forModule().keys().contains ("77"));

    // A call without arguments and a request without an address both answer with ok false.
    EXPECT_FALSE (static_cast<bool> (f.call ("prepareSoundFile", {})["ok"]));
    EXPECT_FALSE (static_cast<bool> (f.call ("prepareSoundFile", {test::json ("{\"id\": \"78\"}")})["ok"]));
    SoundByteCache::forModule().clear();
}

// A page's sound address (or a saved lane's) is downloaded from the catalog's media host
// only, and a redirect is followed only while it stays there: another host, here a second
// local service, never sees a request.
TEST (SoundBytes, OnlyTheMediaHostIsAskedAndRedirectsStayOnIt)
{
    ServedSounds media, foreign;
    SoundByteCache cache;
    juce::MemoryBlock out;
    bool compressed = false;

    EXPECT_FALSE (fetchSoundBytes ("f", foreign.url ("loop.mp3"), {}, media.policy(), out, compressed, cache));
    EXPECT_EQ (foreign.requests ("loop.mp3"), 0);

    tools::ServedFault away, within;
    // One redirect is an absolute address on the other service, the other a bare path that has to
    // be resolved against the address first asked.
    away.redirectTo = foreign.url ("loop.mp3").toStdString();
    within.redirectTo = "/sounds/loop.WAV";
    media.service.setFault ("/away.mp3", away);
    media.service.setFault ("/within.mp3", within);
    const juce::String base (media.service.baseUrl());
    EXPECT_FALSE (fetchSoundBytes ("a", base + "/away.mp3", {}, media.policy(), out, compressed, cache));
    // The media host was asked once and its redirect was read, but the target was not requested.
    EXPECT_EQ (media.service.requestCount ("/away.mp3"), 1);
    EXPECT_EQ (foreign.requests ("loop.mp3"), 0);

    ASSERT_TRUE (fetchSoundBytes ("w", base + "/within.mp3", {}, media.policy(), out, compressed, cache));
    // The 4000 bytes are those of loop.WAV, so the redirect was followed. The entry is kept under
    // the key that was asked for.
    EXPECT_EQ (out.getSize(), 4000u);
    EXPECT_EQ (media.requests ("loop.WAV"), 1);
    EXPECT_TRUE (cache.keys().contains ("w"));
    EXPECT_FALSE (cache.keys().contains ("a"));
}
