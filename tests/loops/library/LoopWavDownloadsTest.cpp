#include "loops/library/LoopWavDownloads.h"
#include "loops/engine/lane/SoundDecoder.h"
#include "loops/library/WrittenWavs.h"
#include "suite/log/DiagnosticLog.h"
#include "tests/loops/library/LibraryTestUtil.h"
#include "tests/loops/library/LoopWavTestUtil.h"

#include <cstring>
#include <optional>
#include <thread>

using namespace deze;
using namespace deze::loops;
using deze::test::LibraryFixture;

namespace
{
// A download host that records what the downloader asks of the plug-in, and in which order
// the page would see the host state and the reply.
struct RecordingHost : LoopDownloadHost
{
    std::vector<std::pair<juce::String, juce::String>> swaps; // sound id, file
    juce::StringArray events;
    bool stateChangedOnMessageThread = false;

    void swapSoundIntoLanes (const juce::String& soundId, const juce::File& file) override
    {
        swaps.emplace_back (soundId, file.getFullPathName());
    }
    void hostStateChanged() override
    {
        stateChangedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        events.add ("hostStateChange");
    }
};

struct Downloads : LibraryFixture
{
    test::SoundServer server;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();

    Downloads()
    {
        state->initialise();
        state->setMediaEndpoint (server.service.baseUrl()); // the page's addresses come from the media host
    }

    juce::var download (const juce::Array<juce::var>& args)
    {
        auto c = context();
        c.downloadHost = host;
        platform::NativeDispatcher dispatcher (loops::withLibraryNativeFunctions ({}, c));
        juce::var reply;
        bool answered = false;
        dispatcher.call ("downloadUnlockedLoopWavs", args,
                         [&] (const juce::var& r)
                         {
                             host->events.add ("reply");
                             reply = r;
                             answered = true;
                         });
        EXPECT_TRUE (test::pumpUntil ([&] { return answered; }, std::chrono::seconds (60)));
        return juce::JSON::parse (juce::JSON::toString (reply, true));
    }

    static juce::var item (const juce::String& id, const juce::String& title, const juce::String& wavUrl)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("title", title);
        o->setProperty ("wavUrl", wavUrl);
        return juce::var (o);
    }

    static juce::var items (const juce::Array<juce::var>& list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("items", list);
        return juce::var (o);
    }

    juce::var downloadOne (const juce::String& id, const juce::String& title, const juce::String& wavUrl)
    {
        return download ({items ({item (id, title, wavUrl)})});
    }
};

// Two seconds of a stereo 44.1 kHz loop, 16-bit: 352,844 bytes.
juce::MemoryBlock loopWav (double hz = 220.0)
{
    return test::wavOf (test::onsetTone (2.0, 44100.0, 0, hz), 44100.0);
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

TEST (LoopWavItems, RequestShapes)
{
    const auto list = test::json (R"([{"id": 7, "title": "A b", "wavUrl": "http://x/a.wav"}, {"title": 3}])");
    auto wrapped = test::json (R"({"items": null})");
    wrapped.getDynamicObject()->setProperty ("items", list);

    for (const auto& args : {juce::Array<juce::var>{wrapped}, juce::Array<juce::var>{list}})
    {
        const auto items = readLoopWavItems (args);
        ASSERT_EQ (items.size(), 2u);
        EXPECT_EQ (items[0].id, "7"); // numbers become text
        EXPECT_EQ (items[0].title, "A b");
        EXPECT_EQ (items[0].wavUrl, "http://x/a.wav");
        EXPECT_EQ (items[1].id, "");
        EXPECT_EQ (items[1].title, "3");
    }

    for (const auto& args : {juce::Array<juce::var>{}, juce::Array<juce::var>{test::json (R"({"items": 5})")},
                             juce::Array<juce::var>{test::json (R"({"items": {"id": "1"}})")},
                             juce::Array<juce::var>{juce::var ("[]")}, juce::Array<juce::var>{juce::var (5)}})
        EXPECT_TRUE (readLoopWavItems (args).empty());
}

TEST (LoopWavItems, BeatSnappingAndLoggedAddresses)
{
    const std::pair<double, int> beats[] = {{0.2, 1},   {2.5, 3},   {3.5, 4},   {4.5, 4},   {4.6, 5},   {5.2, 5},
                                            {7.5, 8},   {8.5, 8},   {8.6, 9},   {15.0, 16}, {17.0, 16}, {17.2, 17},
                                            {31.0, 32}, {33.0, 32}, {63.0, 64}, {65.0, 64}, {70.0, 70}};
    for (const auto& [value, snapped] : beats)
        EXPECT_EQ (snapStagedBeats (value), snapped) << value;

    EXPECT_EQ (addressForLog ("https://cdn.example/a/Loop.mp3?token=s3cret&x=1"), "https://cdn.example/a/Loop.mp3");
    EXPECT_EQ (addressForLog ("http://user:pw@127.0.0.1:8/a.wav#k=v"), "http://127.0.0.1:8/a.wav");
    EXPECT_EQ (addressForLog ("assets/x.mp3"), "assets/x.mp3");
}

TEST (LoopWavDownloads, ReplyShapesAndWavDownloads)
{
    Downloads f;
    f.server.put ("a.wav", loopWav());
    const auto samples = f.samplesFolder();

    // The wrapped and the bare list give the same result, one entry per item in order.
    auto list = juce::Array<juce::var>{Downloads::item ("11", "Deep Loop 1", f.server.url ("a.wav")),
                                       Downloads::item ("", "No id", f.server.url ("a.wav"))};
    for (const auto& args : {juce::Array<juce::var>{Downloads::items (list)}, juce::Array<juce::var>{juce::var (list)}})
    {
        samples.getChildFile ("Deep_Loop_1.wav").deleteFile();
        const auto reply = f.download (args);
        EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"ok", "downloadedCount", "results"}));
        EXPECT_TRUE (static_cast<bool> (reply["ok"]));
        EXPECT_EQ (static_cast<int> (reply["downloadedCount"]), 1);
        ASSERT_EQ (reply["results"].size(), 2);

        const auto first = reply["results"][0];
        EXPECT_EQ (test::keysOf (first), juce::StringArray ({"id", "ok", "localWavPath"}));
        EXPECT_EQ (first["id"].toString(), "11");
        EXPECT_TRUE (static_cast<bool> (first["ok"]));
        const juce::File file (first["localWavPath"].toString());
        EXPECT_EQ (file, samples.getChildFile ("Deep_Loop_1.wav"));
        EXPECT_EQ (contentsOf (file), loopWav()) << "a WAV response is stored as it came";

        EXPECT_EQ (juce::JSON::toString (reply["results"][1], true), R"({"id": "", "ok": false})");
    }
    EXPECT_TRUE (f.state->isLocalWavIndexed ("deep_loop_1.wav"));
    EXPECT_EQ (f.host->swaps.size(), 2u);
    EXPECT_EQ (f.host->swaps[0].first, "11");

    for (const auto& args : {juce::Array<juce::var>{test::json (R"({"items": 5})")}, juce::Array<juce::var>{}})
        EXPECT_EQ (juce::JSON::toString (f.download (args), true),
                   R"({"ok": true, "downloadedCount": 0, "results": []})");
    EXPECT_TRUE (test::temporaryFilesIn (samples).isEmpty()) << test::temporaryFilesIn (samples).joinIntoString (" ");
}

// The host state reaches the page before the reply, on the message thread, once per call.
TEST (LoopWavDownloads, HostStateIsPushedBeforeTheReply)
{
    Downloads f;
    f.server.put ("a.wav", loopWav());
    f.downloadOne ("12", "Swap", f.server.url ("a.wav"));
    EXPECT_EQ (f.host->events, juce::StringArray ({"hostStateChange", "reply"}));
    EXPECT_TRUE (f.host->stateChangedOnMessageThread);
    ASSERT_EQ (f.host->swaps.size(), 1u);
    EXPECT_EQ (f.host->swaps[0].second, f.samplesFolder().getChildFile ("Swap.wav").getFullPathName());

    // A failed item swaps nothing; the page still gets the state first.
    f.host->events.clear();
    f.downloadOne ("13", "Missing", f.server.url ("missing.wav"));
    EXPECT_EQ (f.host->events, juce::StringArray ({"hostStateChange", "reply"}));
    EXPECT_EQ (f.host->swaps.size(), 1u);
}

// Only complete, successful WAV responses replace a sound's file; a failure leaves an earlier
// valid file in place (and then counts as success); nothing temporary is left behind.
TEST (LoopWavDownloads, FailedResponsesNeverReplaceAFile)
{
    Downloads f;
    const auto samples = f.samplesFolder();
    const auto wav = loopWav();
    f.server.put ("a.wav", wav);
    f.server.put (
        "page.html",
        juce::MemoryBlock (juce::String ("<html>" + juce::String::repeatedString ("x", 5000) + "</html>").toRawUTF8(),
                           5013));

    tools::ServedFault bytes44, bytes45, notFound, serverError, cutOff, slow;
    bytes44.truncateTo = 44;
    bytes45.truncateTo = 45;
    notFound.status = 404;
    notFound.statusWithContent = true; // an error status whose body is a whole WAV file
    serverError.status = 500;
    cutOff.dropAfterBytes = 100000; // announces 352,844 bytes, sends 100,000
    slow.delayMs = 1500;

    struct Case
    {
        const char* name;
        std::optional<tools::ServedFault> fault;
        const char* file;
        bool ok;
    } cases[] = {
        {"44 bytes", bytes44, "a.wav", false},
        {"45 bytes of RIFF WAVE", bytes45, "a.wav", false},
        {"404 with a WAV body", notFound, "a.wav", false},
        {"500", serverError, "a.wav", false},
        {"cut off", cutOff, "a.wav", false},
        {"an HTML page", std::nullopt, "page.html", false},
        {"slow but whole", slow, "a.wav", true},
    };

    for (const bool earlierFile : {false, true})
    {
        for (const auto& c : cases)
        {
            const auto target = samples.getChildFile ("Case.wav");
            target.deleteFile();
            if (earlierFile)
            {
                ASSERT_TRUE (target.replaceWithData (wav.getData(), wav.getSize()));
            }
            f.server.service.clearFaults();
            if (c.fault)
                f.server.fault (c.file, *c.fault);

            const auto reply = f.downloadOne ("21", "Case", f.server.url (c.file));
            const bool ok = static_cast<bool> (reply["results"][0]["ok"]);
            EXPECT_EQ (ok, c.ok || earlierFile) << c.name << (earlierFile ? " (earlier file)" : "");
            EXPECT_EQ (static_cast<int> (reply["downloadedCount"]), ok ? 1 : 0) << c.name;
            if (c.ok || earlierFile)
            {
                EXPECT_EQ (contentsOf (target), wav) << c.name;
            }
            else
            {
                EXPECT_FALSE (target.exists()) << c.name;
            }
            EXPECT_TRUE (test::temporaryFilesIn (samples).isEmpty())
                << c.name << ": " << test::temporaryFilesIn (samples).joinIntoString (" ");
        }
    }
}

// A download is put on the list of files this plug-in wrote; a file of the same name that the
// user put in the samples folder is never replaced (it serves as the sound, as before).
TEST (LoopWavDownloads, DownloadsAreListedAndTheUsersFilesAreNeverReplaced)
{
    Downloads f;
    const auto samples = f.samplesFolder();
    f.server.put ("a.wav", loopWav());
    const auto ours =
        juce::File (f.downloadOne ("31", "Fetched", f.server.url ("a.wav"))["results"][0]["localWavPath"].toString());
    EXPECT_TRUE (loops::WrittenWavs::isOurs (*f.state, ours));

    const auto own = samples.getChildFile ("My_Take.wav");
    juce::MemoryBlock mine (4096, true);
    std::memcpy (mine.getData(), "RIFF\0\0\0\0WAVE", 12);
    ASSERT_TRUE (own.replaceWithData (mine.getData(), mine.getSize()));
    const auto reply = f.downloadOne ("32", "My Take", f.server.url ("a.wav"));
    EXPECT_TRUE (static_cast<bool> (reply["results"][0]["ok"]));
    EXPECT_EQ (contentsOf (own), mine);
    EXPECT_FALSE (loops::WrittenWavs::isOurs (*f.state, own));

    // A download of its own is replaced by the next one.
    f.server.put ("b.wav", loopWav (330.0));
    f.downloadOne ("31", "Fetched", f.server.url ("b.wav"));
    EXPECT_EQ (contentsOf (ours), loopWav (330.0));
}

// Addresses other than http(s) are never fetched, "HTTP" and "HTTPS" in capitals are.
TEST (LoopWavDownloads, OnlyWebAddressesAreFetched)
{
    Downloads f;
    f.server.put ("a.wav", loopWav());
    const auto port = f.server.service.port();

    auto reply = f.downloadOne ("31", "Caps", "HTTP://127.0.0.1:" + juce::String (port) + "/sounds/a.wav");
    EXPECT_TRUE (static_cast<bool> (reply["results"][0]["ok"]));

    // A listener that only counts connections, standing for a host other than the catalog's
    // media host: no address of it is dialled, https or not, nor an ftp address.
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    std::atomic<int> connections{0};
    std::atomic<bool> done{false};
    std::thread acceptor (
        [&]
        {
            while (!done)
                if (listener.waitUntilReady (true, 50) == 1)
                    if (std::unique_ptr<juce::StreamingSocket> peer (listener.waitForNextConnection()); peer != nullptr)
                        ++connections;
        });
    const auto at = "127.0.0.1:" + juce::String (listener.getBoundPort());

    reply = f.downloadOne ("32", "Secure", "HTTPS://" + at + "/a.wav");
    EXPECT_FALSE (static_cast<bool> (reply["results"][0]["ok"]));
    reply = f.downloadOne ("34", "Plain", "http://" + at + "/a.wav");
    EXPECT_FALSE (static_cast<bool> (reply["results"][0]["ok"]));
    EXPECT_EQ (connections.load(), 0);

    for (const juce::String& address :
         juce::StringArray{"ftp://" + at + "/a.wav", "file:///etc/passwd", "httpx://" + at})
    {
        reply = f.downloadOne ("33", "Other", address);
        EXPECT_FALSE (static_cast<bool> (reply["results"][0]["ok"])) << address;
    }
    EXPECT_EQ (connections.load(), 0);
    done = true;
    acceptor.join();

    // Not fetched, but already on disk: success, and the file is indexed.
    const auto wav = loopWav();
    ASSERT_TRUE (f.samplesFolder().getChildFile ("Other.wav").replaceWithData (wav.getData(), wav.getSize()));
    reply = f.downloadOne ("33", "Other", "ftp://" + at + "/a.wav");
    EXPECT_TRUE (static_cast<bool> (reply["results"][0]["ok"]));
    EXPECT_TRUE (f.state->isLocalWavIndexed ("Other.wav"));

    // An id that is no catalog id, without a title, names no file: nothing is written.
    const auto before = f.samplesFolder().findChildFiles (juce::File::findFiles, true, "*").size();
    reply = f.downloadOne ("../../escape", "", f.server.url ("a.wav"));
    EXPECT_FALSE (static_cast<bool> (reply["results"][0]["ok"]));
    EXPECT_EQ (f.samplesFolder().findChildFiles (juce::File::findFiles, true, "*").size(), before);
}

// Another format is decoded and written as a 24-bit loop WAV with its tempo and loop data;
// the address is logged without its query.
TEST (LoopWavDownloads, Mp3ResponseIsStagedAsA24BitLoop)
{
    Downloads f;
    const auto mp3 = test::mp3Of (test::onsetTone (2.0, 44100.0, 0), 44100.0, true);
    ASSERT_GT (mp3.getSize(), 1024u) << "lame (Debian package \"lame\") must be installed";
    f.server.put ("loop.mp3", mp3);

    const auto reply = f.downloadOne ("41", "Mp3 Loop", f.server.url ("loop.mp3") + "?token=s3cret");
    ASSERT_TRUE (static_cast<bool> (reply["results"][0]["ok"]));
    const juce::File file (reply["results"][0]["localWavPath"].toString());
    EXPECT_EQ (file, f.samplesFolder().getChildFile ("Mp3_Loop.wav"));

    const auto read = test::readWavAudio (file);
    EXPECT_EQ (read.bits, 24);
    EXPECT_EQ (read.rate, 44100.0);
    EXPECT_EQ (read.audio.getNumChannels(), 2);
    EXPECT_EQ (read.audio.getNumSamples(), 88200) << "the decoder drops the delay the file names";

    const auto chunks = test::readRiffChunks (file);
    ASSERT_NE (chunks.find ("acid"), nullptr);
    ASSERT_NE (chunks.find ("smpl"), nullptr);
    const auto acid = test::AcidChunk::from (*chunks.find ("acid"));
    EXPECT_EQ (acid.flags, 0x14u) << "stretch and acidizer set, not a one-shot";
    EXPECT_EQ (acid.beats, 4u);
    EXPECT_EQ (acid.denominator, 4);
    EXPECT_EQ (acid.numerator, 4);
    EXPECT_EQ (acid.tempo, 120.0f);
    const auto smpl = test::SmplChunk::from (*chunks.find ("smpl"));
    EXPECT_EQ (smpl.samplePeriod, 22675u); // 1e9 / 44100 ns, truncated
    EXPECT_EQ (smpl.loopCount, 1u);
    EXPECT_EQ (smpl.loopType, 0u);
    EXPECT_EQ (smpl.loopStart, 0u);
    EXPECT_EQ (smpl.loopEnd, 88199u);

    const auto log = diagnosticLogFile().loadFileAsString();
    EXPECT_TRUE (
        log.contains ("Staging drag audio from: " + f.server.url ("loop.mp3") + " to: " + file.getFullPathName()))
        << log;
    EXPECT_FALSE (log.contains ("s3cret"));
    EXPECT_TRUE (test::temporaryFilesIn (f.samplesFolder()).isEmpty());

    // Bytes that decode as no sound leave an earlier file as it was. No byte is 0xFF, so no
    // MPEG frame header can be found in them (random bytes may hold one, which decodes as a
    // low-rate frame of noise).
    const auto before = contentsOf (file);
    juce::MemoryBlock noise (6000);
    juce::Random random (3);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char> (noise[i] & 0x7f);
    f.server.put ("noise.mp3", noise);
    EXPECT_TRUE (static_cast<bool> (f.downloadOne ("41", "Mp3 Loop", f.server.url ("noise.mp3"))["results"][0]["ok"]));
    EXPECT_EQ (contentsOf (file), before);
    EXPECT_TRUE (test::temporaryFilesIn (f.samplesFolder()).isEmpty());
}

namespace
{
enum class Source
{
    wav,
    mp3WithoutHeader,
    mp3WithHeader
};

struct StagingCase
{
    const char* name;
    Source source;
    double seconds, rate;
    int onset;
    double bpm;
    const char* category;
    int expectedLength; // samples in the file
    int expectedLeadIn; // source samples dropped at the start
    juce::uint32 beats; // "acid beats"
    float tempo;        // "acid tempo"
};
} // namespace

// Loops within 4000 samples of their whole beats are cut to them, losing an MP3's encoder
// delay (when its decoder did not) or leading silence of 64 samples and more; the file is
// read back and compared sample by sample with the decoded source.
TEST (SoundStaging, LoopsAreCutToWholeBeats)
{
    LibraryFixture f;
    f.state->initialise();
    const auto assets = f.uiFolder().getChildFile ("assets");
    assets.createDirectory();

    const StagingCase cases[] = {
        {"wav, silence of 40 kept", Source::wav, 2.05, 44100.0, 40, 120.0, "loop", 88200, 0, 4, 120.0f},
        {"wav, silence of 300 dropped", Source::wav, 2.05, 44100.0, 300, 120.0, "loop", 88200, 300, 4, 120.0f},
        {"mp3 without delay header", Source::mp3WithoutHeader, 2.05, 44100.0, 0, 120.0, "loop", 88200, 576, 4, 120.0f},
        {"mp3 with delay header", Source::mp3WithHeader, 2.05, 44100.0, 0, 120.0, "loop", 88200, 0, 4, 120.0f},
        {"2.2 s: too far from 4 beats", Source::wav, 2.2, 44100.0, 0, 120.0, "loop", 97020, 0, 4, 120.0f},
        {"5.2 beats", Source::wav, 2.6, 44100.0, 0, 120.0, "loop", 114660, 0, 5, 120.0f},
        {"70 beats", Source::wav, 35.0, 8000.0, 0, 120.0, "loop", 280000, 0, 70, 120.0f},
        {"4.5 beats snap to 4", Source::wav, 2.25, 44100.0, 0, 120.0, "loop", 99225, 0, 4, 120.0f},
        {"a tempo with a fraction", Source::wav, 8.0 * 60.0 / 123.5 + 0.01, 44100.0, 0, 123.5, "loop", 171401, 0, 8,
         123.5f},
        {"no tempo: not cut", Source::wav, 2.05, 44100.0, 300, 0.0, "Loops", 90405, 0, 4, 120.0f},
        {"tempo without category: a loop", Source::wav, 2.05, 44100.0, 300, 120.0, "", 88200, 300, 4, 120.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto original = test::onsetTone (c.seconds, c.rate, c.onset);
        const bool isMp3 = c.source != Source::wav;
        const auto bytes =
            isMp3 ? test::mp3Of (original, c.rate, c.source == Source::mp3WithHeader) : test::wavOf (original, c.rate);
        ASSERT_GT (bytes.getSize(), 1024u) << "lame (Debian package \"lame\") must be installed";
        const auto sourceFile = assets.getChildFile (isMp3 ? "source.mp3" : "source.wav");
        ASSERT_TRUE (sourceFile.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        DecodedSound decoded;
        ASSERT_TRUE (decodeSound (formats, bytes.getData(), bytes.getSize(), decoded));

        SoundByteCache cache;
        const auto target = stageSoundWav (*f.state, "51", "Staged", "assets/" + sourceFile.getFileName(), c.bpm,
                                           c.category, nullptr, f.uiFolder(), cache);
        EXPECT_EQ (target, f.samplesFolder().getChildFile ("Staged.wav"));
        ASSERT_TRUE (isValidWavFile (target));

        const auto read = test::readWavAudio (target);
        EXPECT_EQ (read.bits, 24);
        EXPECT_EQ (read.rate, c.rate);
        ASSERT_EQ (read.audio.getNumSamples(), c.expectedLength);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.expectedLength; ++i)
            {
                const int from = i + c.expectedLeadIn;
                const float expected = from < decoded.audio.getNumSamples() ? decoded.audio.getSample (ch, from) : 0.0f;
                worst = std::max (worst, std::abs (read.audio.getSample (ch, i) - expected));
            }
        EXPECT_LT (worst, 1.0e-6f) << "the file holds the source from the lead-in on, at 24 bits";

        const auto chunks = test::readRiffChunks (target);
        ASSERT_NE (chunks.find ("acid"), nullptr);
        ASSERT_NE (chunks.find ("smpl"), nullptr);
        const auto acid = test::AcidChunk::from (*chunks.find ("acid"));
        EXPECT_EQ (acid.beats, c.beats);
        EXPECT_EQ (acid.tempo, c.tempo);
        const auto smpl = test::SmplChunk::from (*chunks.find ("smpl"));
        EXPECT_EQ (smpl.loopCount, 1u);
        EXPECT_EQ (smpl.loopEnd, (juce::uint32) c.expectedLength - 1);
        EXPECT_EQ (smpl.samplePeriod, (juce::uint32) (1.0e9 / c.rate));
        EXPECT_TRUE (test::temporaryFilesIn (f.samplesFolder()).isEmpty());
    }
}

TEST (SoundStaging, OneShotsAndSourcesThatGiveNothing)
{
    LibraryFixture f;
    f.state->initialise();
    const auto assets = f.uiFolder().getChildFile ("assets");
    assets.createDirectory();
    const auto bytes = test::wavOf (test::onsetTone (0.5, 44100.0, 0), 44100.0);
    ASSERT_TRUE (assets.getChildFile ("hit.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    SoundByteCache cache;
    const auto target =
        stageSoundWav (*f.state, "61", "Hit", "assets/hit.wav", 120.0, "One-Shot", nullptr, f.uiFolder(), cache);
    const auto read = test::readWavAudio (target);
    EXPECT_EQ (read.audio.getNumSamples(), 22050) << "a one-shot is never cut";
    const auto chunks = test::readRiffChunks (target);
    ASSERT_NE (chunks.find ("acid"), nullptr);
    EXPECT_EQ (test::AcidChunk::from (*chunks.find ("acid")).flags, 0x01u) << "only the one-shot flag";
    if (const auto* smpl = chunks.find ("smpl"))
    {
        EXPECT_EQ (test::SmplChunk::from (*smpl).loopCount, 0u);
    }

    // Nothing usable: no file, nothing temporary.
    const auto missing =
        stageSoundWav (*f.state, "62", "Nothing", "assets/none.wav", 120.0, "loop", nullptr, f.uiFolder(), cache);
    EXPECT_FALSE (missing.exists());
    EXPECT_TRUE (test::temporaryFilesIn (f.samplesFolder()).isEmpty());
}

// The owner of the workers going away ends a download in progress: the worker returns long
// before the body would have arrived, and nothing is written.
TEST (LoopWavDownloads, AStopAbandonsADownloadInProgress)
{
    Downloads f;
    const auto wav = test::wavOf (test::onsetTone (12.0, 44100.0, 0), 44100.0); // about 2 MB
    f.server.put ("long.wav", wav);
    tools::ServedFault trickle;
    trickle.bytesPerSecond = 20000; // the whole body would take about 100 s
    f.server.fault ("long.wav", trickle);

    platform::WorkerGroup group;
    std::atomic<bool> returned{false};
    ASSERT_TRUE (group.start (
        [&] (const platform::WorkerStop& stop)
        {
            downloadLoopWavs (*f.state, {{"71", "Long", f.server.url ("long.wav")}}, f.host.get(), {},
                              SoundByteCache::forModule(), &stop);
            returned = true;
        }));
    while (f.server.service.bytesSent (f.server.path ("long.wav")) == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    group.stopAndWait();
    EXPECT_TRUE (returned.load());
    EXPECT_LT (f.server.service.bytesSent (f.server.path ("long.wav")), (std::int64_t) wav.getSize() / 4);
    EXPECT_TRUE (f.host->swaps.empty());
    EXPECT_FALSE (f.samplesFolder().getChildFile ("Long.wav").exists());
    EXPECT_TRUE (test::temporaryFilesIn (f.samplesFolder()).isEmpty());
}

// A title beginning with "~" names a file of the samples folder: the download goes through
// a temporary file there, never through the home folder or the host's working folder
// (a host started from a menu works in "/").
TEST (LoopWavDownloads, ATitleBeginningWithATildeStaysInTheSamplesFolder)
{
    Downloads f;
    f.server.put ("a.wav", loopWav());
    const auto samples = f.samplesFolder();

    // The working folder is one that no longer exists: nothing can be written there, even
    // by root.
    const auto workingFolder = f.home.home().getChildFile ("working");
    ASSERT_TRUE (workingFolder.createDirectory());
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (workingFolder.setAsCurrentWorkingDirectory());
    ASSERT_TRUE (workingFolder.deleteRecursively());
    const auto reply = f.downloadOne ("21", "~Dusty Break", f.server.url ("a.wav"));
    previous.setAsCurrentWorkingDirectory();

    ASSERT_EQ (reply["results"].size(), 1);
    EXPECT_TRUE (static_cast<bool> (reply["results"][0]["ok"]));
    const juce::File file (reply["results"][0]["localWavPath"].toString());
    EXPECT_EQ (file.getParentDirectory(), samples);
    EXPECT_EQ (file.getFileName(), "~Dusty_Break.wav");
    EXPECT_EQ (contentsOf (file), loopWav());
    EXPECT_TRUE (test::temporaryFilesIn (samples).isEmpty()) << test::temporaryFilesIn (samples).joinIntoString (" ");
}
