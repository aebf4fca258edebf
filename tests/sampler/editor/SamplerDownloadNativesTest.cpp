// The page's patch and pack sound downloads of "Deze Sampler": WAV files fetched from a local
// catalog service on 127.0.0.1 into the samples folder (and a saved patch's folder), read
// back from disk; failed downloads leave no file; layers are reloaded and relinked.

#include "suite/audio/Mp3Delays.h"
#include "suite/catalog/SoundWavRecord.h"
#include "tests/common/LowRateClicks.h"
#include "tests/loops/library/LoopWavTestUtil.h"
#include "tests/sampler/editor/SamplerNativesFixture.h"

#include <atomic>
#include <thread>

using namespace deze::sampler::test;
using deze::sampler::patchFolderName;
using deze::test::pageObject;

namespace
{
using SamplerDownloads = SamplerNativesFixture;

// Carries no "layerIndex"; withLayer adds one where a test needs it, so both shapes of item are
// covered.
juce::var item (const juce::String& soundId, const juce::String& title, const juce::String& downloadUrl)
{
    return pageObject ({{"soundId", soundId}, {"title", title}, {"downloadUrl", downloadUrl}});
}

// A var holding an object shares it when copied, so this changes the caller's object too. The
// tests pass temporaries, where that makes no difference.
juce::var withLayer (juce::var object, int layerIndex)
{
    object.getDynamicObject()->setProperty ("layerIndex", layerIndex);
    return object;
}

juce::var request (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return pageObject (properties);
}

// Lists the keys in the order they were set, so joined keys check a reply's order as well as its
// contents. The argument has to be an object, since a null dynamic object would be dereferenced.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& p : object.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

// A file that cannot be read gives an empty block, so a match with a non-empty fixture also proves
// that the file is there.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Searches subfolders too, so a temporary file left in a patch's folder is counted as well.
int partFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*.part").size();
}
} // namespace

TEST_F (SamplerDownloads, PatchFolderNamesStayInsidePatches)
{
    // Outer spaces are trimmed and characters a file name cannot hold are dropped: "a/../b" loses
    // its slashes and becomes the single name "a..b". A name with nothing usable left, or made of
    // dots alone, falls back to "Saved_Patch".
    const struct
    {
        const char* given;
        const char* folder;
    } cases[] = {{" My Patch ", "My Patch"}, {"", "Saved_Patch"},    {"???", "Saved_Patch"},
                 {"..", "Saved_Patch"},      {" . ", "Saved_Patch"}, {"a/../b", "a..b"}};
    for (const auto& c : cases)
        EXPECT_EQ (patchFolderName (c.given), juce::String (c.folder)) << c.given;

    // Through the page: no "patchName" and no "items" still make the folder.
    const auto reply = call ("downloadUnlockedPatchWavs", {request ({{"items", "none"}})});
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "ok,patchFolder,files,failed");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["patchFolder"].toString(), samples.getChildFile ("Patches/Saved_Patch").getFullPathName());
    EXPECT_TRUE (samples.getChildFile ("Patches/Saved_Patch").isDirectory());
    EXPECT_EQ (reply["files"].size(), 0);
    EXPECT_TRUE (reply["files"].isArray());

    // The opposite case: a name but no "items". The folder is made under the trimmed name.
    const auto mine = call ("downloadUnlockedPatchWavs", {request ({{"patchName", " My Patch "}})});
    EXPECT_TRUE (samples.getChildFile ("Patches/My Patch").isDirectory());
    EXPECT_EQ (mine["patchFolder"].toString(), samples.getChildFile ("Patches/My Patch").getFullPathName());

    // No argument, a string and an array are not request objects. Both natives answer them with a
    // plain false, not with an object whose "ok" is false.
    for (const auto& args : {juce::Array<juce::var>(), juce::Array<juce::var> ({"text"}),
                             juce::Array<juce::var> ({juce::var (juce::Array<juce::var>())})})
    {
        EXPECT_EQ (call ("downloadUnlockedPatchWavs", args), juce::var (false));
        EXPECT_EQ (call ("downloadClaimedPackWavs", args), juce::var (false));
    }
}

TEST_F (SamplerDownloads, APatchsSoundsAreSavedCopiedReloadedAndListedOnlyWhenComplete)
{
    // The downloads use 330 Hz and the file already on disk 220 Hz, so the bytes tell later
    // whether that file was replaced.
    const auto tone = toneWav (330.0, 0.5);
    const auto existing = writeFile (samples.getChildFile ("Warm_Pad.wav"), toneWav (220.0, 0.5));
    // A folder takes the very name the sound "Folder Named" would be saved under.
    ASSERT_TRUE (samples.getChildFile ("Folder_Named.wav").createDirectory());

    // Layer A shows the sound whose file is already there, without a local path.
    ASSERT_TRUE (processor.loadSoundIntoLayer (0, tone, false, "347", "Warm Pad", "", "", "", "", "", "", -1));

    // The 404 comes with a complete, valid WAV as its body, so the status alone has to make the
    // download fail.
    deze::tools::ServedFault notFound;
    notFound.status = 404;
    notFound.statusWithContent = true;
    // The connection drops after 2000 bytes, in the middle of the sound.
    deze::tools::ServedFault cut;
    cut.dropAfterBytes = 2000;
    // These 300 bytes start like the real WAV, so a look at the header's first bytes would not be
    // enough to reject them.
    deze::tools::ServedFault short300;
    short300.truncateTo = 300;
    served.serve ("404.wav", tone);
    served.service.setFault ("/sounds/404.wav", notFound);
    served.serve ("cut.wav", tone);
    served.service.setFault ("/sounds/cut.wav", cut);
    served.serve ("300.wav", tone);
    served.service.setFault ("/sounds/300.wav", short300);
    // A URL scheme is case-insensitive, so this address has to work like the lower-case one.
    const auto capitals = served.serve ("caps.wav", tone).replace ("http://", "HTTP://");

    // Twelve items: five end up in "files", six in "failed", and the bare string is passed over
    // without an entry. Sound 347 has an address that could not be fetched, yet it succeeds
    // because Warm_Pad.wav is already in the folder.
    const juce::Array<juce::var> items{
        withLayer (item ("345", "", served.serve ("v.wav", tone)), 4),
        item ("346", " Soft Keys ", served.serve ("s.wav", tone)),
        "not an item",
        item ("347", "Warm Pad", "ftp://example.invalid/x.wav"),
        item ("348", "Capital Scheme", capitals),
        item ("349", "Ftp Only", "ftp://127.0.0.1/x.wav"),
        item ("350", "Error Page", url ("404.wav")),
        item ("351", "Cut Body", url ("cut.wav")),
        item ("352", "Short", url ("300.wav")),
        item ("353", "Not A Wav", served.serve ("junk.wav", junk (4000))),
        item ("354", "Folder Named", served.serve ("f.wav", tone)),
        item ("", "", served.serve ("nameless.wav", tone)),
    };
    const auto reply =
        call ("downloadUnlockedPatchWavs", {request ({{"patchName", "Glass Keys"}, {"items", juce::var (items)}})});
    ASSERT_TRUE ((bool) reply["ok"]);
    const auto patch = samples.getChildFile ("Patches/Glass Keys");
    EXPECT_EQ (reply["patchFolder"].toString(), patch.getFullPathName());

    const auto& files = reply["files"];
    // Has to hold before the loop below reads five entries by index.
    ASSERT_EQ (files.size(), 5) << juce::JSON::toString (files);
    const struct
    {
        const char* soundId;
        const char* fileName;
        // An item that named no layer also answers 0, so this number alone does not say that layer
        // 0 was asked for. The first item asked for 4 and gets 1, the index of layer B.
        int layerIndex;
        bool reloaded;
    } expected[] = {{"345", "Veri_Razoz_345.wav", 1, true},
                    {"346", "Soft_Keys.wav", 0, false},
                    {"347", "Warm_Pad.wav", 0, false},
                    {"348", "Capital_Scheme.wav", 0, false},
                    // A folder holds the title's name: the sound takes the name with its id.
                    {"354", "Folder_Named_354.wav", 0, false}};
    for (int i = 0; i < 5; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.fileName);
        const auto& entry = files[i];
        // The "layer" key is present in each entry, reloaded or not; the check on its value
        // further down tells the two apart.
        EXPECT_EQ (keysOf (entry).joinIntoString (","), "layerIndex,soundId,localWavPath,layer");
        EXPECT_EQ (entry["soundId"].toString(), e.soundId);
        EXPECT_EQ ((int) entry["layerIndex"], e.layerIndex);
        const auto saved = samples.getChildFile (e.fileName);
        EXPECT_EQ (entry["localWavPath"].toString(), saved.getFullPathName());
        EXPECT_TRUE (saved.existsAsFile());
        EXPECT_TRUE (bytesOf (patch.getChildFile (e.fileName)) == bytesOf (saved)) << "the patch keeps a copy";
        EXPECT_EQ (entry["layer"].isObject(), e.reloaded);
    }
    EXPECT_TRUE (bytesOf (samples.getChildFile ("Veri_Razoz_345.wav")) == tone) << "the whole body";

    // "layerIndex" 4 reloaded layer B from the file; layer A now names its existing file.
    EXPECT_EQ (processor.layerToJson (1, false)["soundId"].toString(), "345");
    EXPECT_EQ (processor.layerToJson (1, false)["localWavPath"].toString(),
               samples.getChildFile ("Veri_Razoz_345.wav").getFullPathName());
    // Layer A was loaded with an empty path and its item named no layer, so the path can only have
    // come from matching sound id 347.
    EXPECT_EQ (processor.layerToJson (0, false)["localWavPath"].toString(), existing.getFullPathName());
    EXPECT_TRUE (bytesOf (existing) == toneWav (220.0, 0.5)) << "an existing file is not fetched again";

    // Every item that is not an object and not saved is listed with its reason.
    juce::StringArray failedIds;
    for (const auto& f : *reply["failed"].getArray())
    {
        failedIds.add (f["soundId"].toString());
        EXPECT_TRUE (f["reason"].toString().isNotEmpty()) << f["soundId"].toString();
    }
    // The failures keep the order of the items. The trailing comma is the last item, whose id is
    // empty.
    EXPECT_EQ (failedIds.joinIntoString (","), "349,350,351,352,353,");

    // The failures left nothing behind.
    for (const char* name : {"Error_Page.wav", "Cut_Body.wav", "Short.wav", "Not_A_Wav.wav", "Ftp_Only.wav"})
        EXPECT_FALSE (samples.getChildFile (name).exists()) << name;
    // The folder in the way is left as it was, since the sound was saved under the name with its
    // id.
    EXPECT_TRUE (samples.getChildFile ("Folder_Named.wav").isDirectory());
    EXPECT_EQ (partFilesIn (samples), 0);
    // With neither an id nor a title there is no name to save under, and the item is turned down
    // before any request goes out.
    EXPECT_EQ (served.service.requestCount ("/sounds/nameless.wav"), 0);
}

TEST_F (SamplerDownloads, APacksSoundsReloadOnlyLayersZeroAndOneAndCountTheFoldersWavsButNotPatchCopies)
{
    // The downloads and the WAV files placed by hand share these bytes, which makes the expected
    // total a plain multiple of one size.
    const auto tone = toneWav (440.0, 0.5);
    writeFile (samples.getChildFile ("sub/one.wav"), tone);
    writeFile (samples.getChildFile ("Patches/Old/two.wav"), tone);
    writeFile (samples.getChildFile ("notes.txt"), junk (100));

    // Covers a layer index of 4, none at all, 0, and a 1 whose file the service does not have. The
    // last must leave layer B alone because its download fails.
    const juce::Array<juce::var> items{
        withLayer (item ("901", "Pack Four", served.serve ("a.wav", tone)), 4),
        item ("902", "Pack Plain", served.serve ("b.wav", tone)),
        withLayer (item ("903", "Pack Zero", served.serve ("c.wav", tone)), 0),
        withLayer (item ("904", "Pack Gone", url ("missing.wav")), 1),
    };
    const auto reply = call ("downloadClaimedPackWavs", {request ({{"items", juce::var (items)}})});
    EXPECT_EQ (keysOf (reply).joinIntoString (","),
               "ok,samplesDirectory,sampleFileCount,sampleTotalBytes,files,failed");
    EXPECT_EQ (reply["samplesDirectory"].toString(), samples.getFullPathName());
    const auto& files = reply["files"];
    ASSERT_EQ (files.size(), 3);

    // Unlike a patch's entries, these start with "soundId" and carry "layerIndex" and "layer" only
    // if the item gave a layer.
    EXPECT_EQ (keysOf (files[0]).joinIntoString (","), "soundId,localWavPath,layerIndex,layer");
    // The index comes back as it was sent; the patch download turns the same 4 into 1.
    EXPECT_EQ ((int) files[0]["layerIndex"], 4);
    EXPECT_TRUE (files[0]["layer"].isVoid());
    EXPECT_EQ (keysOf (files[1]).joinIntoString (","), "soundId,localWavPath");
    EXPECT_EQ (files[1]["localWavPath"].toString(), samples.getChildFile ("Pack_Plain.wav").getFullPathName());
    EXPECT_EQ ((int) files[2]["layerIndex"], 0);
    EXPECT_EQ (files[2]["layer"]["soundId"].toString(), "903");
    // Were 4 read as layer B, as the patch download reads it, this layer would now be loaded. It
    // also shows that the failed sound 904 loaded nothing.
    EXPECT_FALSE (processor.layers[1].isLoaded.load()) << "layer 4 reloads nothing";

    // Three downloads and the one in a subfolder; not the patch copy (of a sound the folder
    // holds) nor the text file.
    EXPECT_EQ ((int) reply["sampleFileCount"], 4);
    // Counts sub/one.wav and the three saved sounds, all of the same size. Patches/Old/two.wav
    // would make it five.
    EXPECT_EQ ((juce::int64) reply["sampleTotalBytes"], 4 * (juce::int64) tone.getSize());

    // Without "items": the totals and an empty list.
    const auto none = call ("downloadClaimedPackWavs", {request ({})});
    // The same four as before: a request without items adds no file and still counts the folder.
    EXPECT_EQ ((int) none["sampleFileCount"], 4);
    EXPECT_TRUE (none["files"].isArray());
    EXPECT_EQ (none["files"].size(), 0);
}

TEST_F (SamplerDownloads, TwoDownloadsOfOneSoundNeverShareAPartFile)
{
    // 400 kB trickling out over about a second, asked for twice at once.
    const auto tone = toneWav (300.0, 4.5);
    deze::tools::ServedFault slow;
    slow.bytesPerSecond = 400000;
    const auto address = served.serve ("slow.wav", tone);
    served.service.setFault ("/sounds/slow.wav", slow);

    // One argument list serves both requests, so they have the same sound, address and final file
    // name, Twice.wav.
    const auto args = juce::Array<juce::var> (
        {request ({{"items", juce::var (juce::Array<juce::var> ({item ("77", "Twice", address)}))}})});
    // Shared with the watcher thread, hence atomic. Clearing "watching" is what ends the watcher's
    // loop, so that has to happen before the join.
    std::atomic<bool> watching{true};
    std::atomic<int> mostParts{0};
    std::thread watcher (
        [&]
        {
            while (watching)
            {
                // Only this thread writes the maximum, so reading and then storing it loses no
                // update. A look every 5 ms is frequent enough to catch both part files during a
                // transfer of about a second.
                mostParts = std::max (mostParts.load(), partFilesIn (samples));
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    // The native is called directly because call() returns the finished reply, so a second request
    // made through it would start after the first had ended. The function has to be registered,
    // since the search result is dereferenced unchecked.
    const auto& pack = *std::find_if (options.getNativeFunctions().begin(), options.getNativeFunctions().end(),
                                      [] (const auto& f) { return f.name == "downloadClaimedPackWavs"; });
    // Shared with the callbacks by value, so a reply that comes after the wait below has given up
    // still has a valid counter to add to.
    auto answers = std::make_shared<std::atomic<int>> (0);
    // A good reply adds 1 and a bad one 100, so the total of 2 checked below means two successes;
    // one failure would give 101.
    for (int i = 0; i < 2; ++i)
        pack.function (args, [answers] (juce::var reply) { answers->fetch_add ((bool) reply["ok"] ? 1 : 100); });
    // The replies need the message loop to run, so the wait pumps messages in steps of 5 ms, for
    // about 20 seconds at most.
    for (int waited = 0; waited < 20000 && answers->load() < 2; waited += 5)
        deze::test::pumpMessages (5);
    watching = false;
    watcher.join();

    EXPECT_EQ (answers->load(), 2);
    // Both downloads went to the service, so neither was answered from the other's result. Without
    // this, a single part file could simply mean a single transfer.
    EXPECT_EQ (served.service.requestCount ("/sounds/slow.wav"), 2);
    EXPECT_EQ (mostParts.load(), 2) << "each download wrote its own part file";
    // Both finish on the same name, and the file has to hold one whole body, not a mix of two.
    EXPECT_TRUE (bytesOf (samples.getChildFile ("Twice.wav")) == tone);
    EXPECT_EQ (partFilesIn (samples), 0);
}

TEST_F (SamplerDownloads, CompressedPreviewsAreSavedAsPlayableWavFilesOrListedWithTheirReason)
{
    // A tone of 440 Hz as the media host serves previews: MP3 under ".mp3" (lame, as a test
    // makes it), a WAV under an ".mp3" name, and bytes that are no sound.
    const double rate = 44100.0;
    const auto toneBuffer = deze::test::onsetTone (1.0, rate, 0, 440.0);
    const auto mp3 = deze::test::mp3Of (toneBuffer, rate, true);
    // Stops the test here with a clear message if no MP3 could be made, before the downloads fail
    // for a less obvious reason.
    ASSERT_GT (mp3.getSize(), 1000u) << "lame must be installed to make the MP3 fixture";
    const auto wav = toneWav (440.0, 1.0);

    // The contents decide, not the ending: 602 is a WAV under an ".mp3" address and is saved,
    // while 603 has the same ending and holds noise. 604 names another host, and 605 is an address
    // nothing is served at.
    const juce::Array<juce::var> items{
        withLayer (item ("601", "Mp3 Pad", served.serve ("601.mp3", mp3)), 0),
        item ("602", "Wav Named Mp3", served.serve ("602.mp3", wav)),
        item ("603", "Noise Bytes", served.serve ("603.mp3", junk (5000))),
        item ("604", "Off Host", "http://127.0.0.2:9/604.mp3"),
        item ("605", "Gone", url ("605.mp3")),
        // A broken WAV the host sends whole, with status 200: too short to be one.
        item ("606", "Short Wav", served.serve ("606.wav", junk (16))),
    };
    const auto reply = call ("downloadClaimedPackWavs", {request ({{"items", juce::var (items)}})});
    // Two of the six are saved, 601 and 602; the other four are checked under "failed".
    ASSERT_EQ (reply["files"].size(), 2) << juce::JSON::toString (reply);

    // The MP3 became a WAV of the same tone: 24 bits, its rate, about its length.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto decodedFile = samples.getChildFile ("Mp3_Pad.wav");
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (decodedFile));
    ASSERT_NE (reader, nullptr);
    // The reader names the format it found, which shows that the MP3 was decoded and not just
    // stored under a ".wav" name.
    EXPECT_EQ (juce::String (reader->getFormatName()), "WAV file");
    EXPECT_EQ ((int) reader->bitsPerSample, 24);
    EXPECT_EQ (reader->sampleRate, rate);
    // The length may be off by a tenth of a second, since MP3 works in whole frames and can pad
    // the sound.
    EXPECT_NEAR ((double) reader->lengthInSamples / rate, 1.0, 0.1);
    juce::AudioBuffer<float> back (2, (int) reader->lengthInSamples);
    reader->read (&back, 0, back.getNumSamples(), 0, true, true);
    const std::vector<float> left (back.getReadPointer (0), back.getReadPointer (0) + back.getNumSamples());
    // The measurement starts 4410 samples in, 0.1 s at this rate, so the tone's beginning does not
    // affect the frequency.
    EXPECT_NEAR (deze::test::crossingFrequency (left, rate, 4410, 30000), 440.0, 2.0);
    EXPECT_EQ (processor.layerToJson (0, false)["localWavPath"].toString(), decodedFile.getFullPathName())
        << "the layer was reloaded from the saved WAV";

    // A WAV is kept as served.
    EXPECT_TRUE (bytesOf (samples.getChildFile ("Wav_Named_Mp3.wav")) == wav);

    // The others are listed with their reasons and left no file.
    const auto& failed = reply["failed"];
    // Must hold before the loop below reads the four entries by index. They come in the order of
    // the items.
    ASSERT_EQ (failed.size(), 4);
    const struct
    {
        const char* soundId;
        const char* reason;
        const char* fileName;
    } reasons[] = {{"603", "is not a sound", "Noise_Bytes.wav"},
                   {"604", "not on the catalog's media host", "Off_Host.wav"},
                   {"605", "answered HTTP 404", "Gone.wav"},
                   {"606", "answered 16 bytes, which is not a WAV file", "Short_Wav.wav"}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (failed[i]["soundId"].toString(), reasons[i].soundId);
        EXPECT_TRUE (failed[i]["reason"].toString().contains (reasons[i].reason)) << failed[i]["reason"].toString();
        EXPECT_FALSE (samples.getChildFile (reasons[i].fileName).exists());
    }
    // Hidden files: only the record of which sound each file holds, no temporary file.
    for (const auto& hidden : samples.findChildFiles (juce::File::findFiles, true, ".*"))
        EXPECT_EQ (hidden, deze::SoundWavRecord::fileIn (samples)) << "no temporary file stays";
}

// A preview served as an MP3 (lame, with and without the header that names its encoder delay,
// at 44.1 kHz and at an MPEG-2 rate) is saved as a WAV whose click lies where the click of
// the sound's own WAV does: the decoder's and the encoder's delays are not written out.
TEST_F (SamplerDownloads, AWavSavedFromAnMp3PreviewStartsWhereTheSoundsWavDoes)
{
    // Raised before each use, so the first case is 701. Every case gets its own sound id and file
    // name and cannot meet a file saved by an earlier one.
    int id = 700;
    for (const auto& c : deze::test::mp3OnsetCases())
    {
        const auto what = c.describe();
        SCOPED_TRACE (what);
        // One click 50 ms into a sound of 0.55 s.
        const auto source = deze::test::lowRateClickLoop (c.rate, 1, 0.05);
        // Written outside the samples folder, and over the previous case's file; it is only the
        // encoder's input.
        const auto wav = deze::test::writeLowRateWav (outside.getChildFile ("clicks.wav"), source, c.rate);
        ASSERT_TRUE (wav.existsAsFile());
        juce::MemoryBlock mp3;
        ASSERT_TRUE (deze::test::encodeWithLame (wav, c.withoutHeader, c.kbps, c.rate).loadFileAsData (mp3))
            << "lame must be installed to make the MP3 fixture";
        // Checks the fixture itself: the encoder delay can be read exactly in the cases made with
        // lame's header. Otherwise both kinds of case might test the same thing.
        deze::Mp3EncoderDelay named;
        ASSERT_EQ (deze::readMp3EncoderDelay (mp3.getData(), mp3.getSize(), named), !c.withoutHeader)
            << "lame writes its header only into a frame large enough for it";

        const auto soundId = juce::String (++id);
        const auto reply =
            call ("downloadClaimedPackWavs",
                  {request ({{"items", juce::var (juce::Array<juce::var>{item (
                                           soundId, "Clicks " + soundId, served.serve (soundId + ".mp3", mp3))})}})});
        ASSERT_EQ (reply["files"].size(), 1) << juce::JSON::toString (reply);

        const auto saved = deze::test::readWavAudio (samples.getChildFile ("Clicks_" + soundId + ".wav"));
        // The positions below are sample numbers, which compare only if both sounds have the same
        // rate.
        ASSERT_EQ (saved.rate, c.rate);
        // The first 0.3 s hold the click with room to spare: at 44.1 kHz that is 13230 samples,
        // and the click lies at about 2205.
        const double window = 0.3 * c.rate;
        const auto heard = deze::test::heardClickBetween (saved.audio, 0, 0.0, window);
        const auto expected = deze::test::heardClickBetween (source, 0, 0.0, window);
        // Makes sure a real click was found, since a position picked out of near silence would
        // mean nothing.
        ASSERT_GT (heard.peak, 0.3f);
        // The tolerance is 1 ms, about 44 samples at 44.1 kHz. The usual MP3 decoder delay of 529
        // samples, about 12 ms, would already fail if it were written into the file.
        EXPECT_NEAR (heard.at, expected.at, 0.001 * c.rate) << "the saved click, in samples";
    }
}
