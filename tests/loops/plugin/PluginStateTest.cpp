/*
 * Saves and restores the plugin's state and checks that the page's text, the host parameters and
 * the lanes' sounds come back, and that refused data leaves them as they were. A state is a 32-bit
 * version, the page's JSON with a zero byte and, in version 3, the parameter XML with another zero
 * byte. Tests build such bytes by hand or take them from a processor, restore them, wait for the
 * background loading and then read the engine's fields. The JSON is applied first and the XML
 * after it, so the XML decides where both hold a value. The last test repeats the round trip
 * through the VST3 module and compares the audio.
 */
#include "loops/plugin/LoopsStateBlob.h"
#include "tests/loops/plugin/LaneTestSupport.h"
#include "tools/testhost/PluginHost.h"

namespace
{
using deze::test::LaneProcessorTest;

// The version is written with its lowest byte first, so 3 becomes 03 00 00 00. The separate flag
// lets a version 3 blob leave out the XML section entirely, which is not the same as an empty XML
// text with its zero byte.
juce::MemoryBlock blobOf (int version, const juce::String& json, const juce::String& xml = {}, bool withXml = false)
{
    juce::MemoryOutputStream out;
    out.writeInt (version);
    out.write (json.toRawUTF8(), json.getNumBytesAsUTF8());
    out.writeByte (0);
    if (withXml)
    {
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
    }
    return out.getMemoryBlock();
}

// Restores, and waits for the lanes' sounds, which come back in the background.
void restore (juce::AudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    // A plugin hosted through the VST3 module is another class, so the cast gives null and the
    // wait is skipped: only a processor built directly in the test exposes its lanes.
    if (auto* loops = dynamic_cast<DazoVozovaAudioProcessor*> (&p))
    {
        EXPECT_TRUE (deze::test::waitForRestoredSounds (*loops));
    }
}

juce::String storedJson (DazoVozovaAudioProcessor& p)
{
    // The copy is made under the processor's own mutex for this text, so the caller can compare it
    // after the lock is gone.
    const std::lock_guard<std::mutex> lock (p.instanceStateMutex);
    return p.instanceStateJson;
}

// The page's state for four lanes playing the given files, plus two items that must be ignored.
juce::String pageState (const juce::StringArray& files, int seed = 4242)
{
    // Values follow the index so that mixed-up lanes show: item 2 gets a high-pass of 100 + 10 x 2
    // = 120 Hz and a pitch of 2. Item 1 has no volume, to reach the default, and item 2 alone asks
    // for output bus mode 2. Items without a file get an empty path.
    juce::String tracks;
    for (int i = 0; i < 6; ++i)
    {
        const auto path = i < files.size() ? files[i] : juce::String();
        tracks << (i > 0 ? ", " : "") << "{\"id\": \"" << (100 + i) << "\", \"title\": \"Loop " << i
               << "\", \"localWavPath\": \"" << path << "\", \"bpm\": 120, \"hpfHz\": " << (100 + 10 * i)
               << ", \"pan\": -0.25, \"pitch\": " << i << ", \"loopStartBeats\": 1, \"loopLengthBeats\": 2"
               << ", \"outputBusMode\": " << (i == 2 ? 2 : 1) << ", \"locked\": true, \"packTitle\": \"Pack " << i
               << "\"" << (i == 1 ? "" : ", \"volume\": 0.5") << "}";
    }
    // The text has no "masterGain", so a restore must fall back to its default, and "pageOnly"
    // stands for data that the engine must keep without using it.
    return "{\"instanceSeed\": " + juce::String (seed) +
           ", \"smartLoopEnabled\": false, \"syncEnabled\": false, \"bpmSyncEnabled\": false, \"quantizeDivision\": 0, "
           "\"globalPitchSemitones\": 3, \"masterGlue\": 0.4, \"masterWidth\": 1.5, \"masterReverbMix\": 0.3, "
           "\"masterReverbMode\": 4, \"arrangerTracks\": [" +
           tracks + "], \"pageOnly\": {\"view\": \"full\"}}";
}

struct PluginStateTest : LaneProcessorTest
{
    juce::StringArray writeLoops (int count)
    {
        juce::StringArray files;
        // Both tone values grow with the index, from 2.0 and 0.3 to 3.0 and 0.4 and so on, so no
        // two lanes share a sound.
        for (int i = 0; i < count; ++i)
            files.add (deze::test::writeWav (scratch(), "state_loop_" + juce::String (i),
                                             deze::test::makeTone (2.0 + i, 44100.0, 0.3f + 0.1f * (float) i), 44100.0)
                           .getFullPathName());
        return files;
    }
};
} // namespace

TEST_F (PluginStateTest, BlobLayoutWithAnEmptyInstanceState)
{
    DazoVozovaAudioProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // Six bytes would be the version, the zero byte of an empty JSON and the zero byte of an empty
    // XML, so a larger block must hold parameter text.
    ASSERT_GT (block.getSize(), 6u);
    EXPECT_EQ (bytes[0], 3);
    EXPECT_EQ (bytes[1] | bytes[2] | bytes[3], 0);
    EXPECT_EQ (bytes[4], 0); // empty JSON and its zero byte
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The XML begins at offset 5, after four version bytes and the lone zero byte of the empty
    // JSON. The constructor reads up to the next zero byte.
    const juce::String xml (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 5)));
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (xml.contains ("<DezeLoopsParams"));
    EXPECT_TRUE (xml.contains ("PARAM id=\"lane1Hpf\""));
    // The sizes must add up exactly, so nothing may follow the second zero byte.
    EXPECT_EQ (5 + (size_t) xml.getNumBytesAsUTF8() + 1, block.getSize());
}

TEST_F (PluginStateTest, RestoreAppliesThePageStateToTheEngine)
{
    const auto files = writeLoops (2);
    DazoVozovaAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    const auto json = pageState (files);
    restore (p, blobOf (2, json));

    // The text is kept as it came, including the two surplus tracks and the page's own data.
    EXPECT_EQ (storedJson (p), json);
    EXPECT_EQ (p.instanceSeed, 4242);
    EXPECT_FALSE (p.smartLoopEnabled.load());
    EXPECT_FALSE (p.syncEnabled.load());
    EXPECT_FALSE (p.bpmSyncEnabled.load());
    EXPECT_FLOAT_EQ (deze::test::hostValue (p, "globalPitch"), 3.0f);
    EXPECT_NEAR (deze::test::hostValue (p, "masterGlue"), 0.4f, 1e-4f);
    EXPECT_NEAR (deze::test::hostValue (p, "masterWidth"), 1.5f, 1e-4f);
    EXPECT_NEAR (deze::test::hostValue (p, "masterOutput"), 1.0f, 1e-4f); // missing "masterGain"
    EXPECT_EQ (p.masterReverbMode.load(), 4);

    // Lanes 0 and 1 reload from their files; lanes 2 and 3 have none and stay empty.
    EXPECT_TRUE (p.lanes[0].isLoaded.load());
    EXPECT_TRUE (p.lanes[1].isLoaded.load());
    EXPECT_FALSE (p.lanes[2].isLoaded.load());
    {
        // The lanes' text fields are read under the metadata mutex, unlike the atomic flags and
        // numbers around them.
        const std::lock_guard<std::mutex> lock (p.metadataMutex);
        EXPECT_EQ (p.lanes[0].soundId, "100");
        EXPECT_EQ (p.lanes[1].packTitle, "Pack 1");
        EXPECT_EQ (p.lanes[1].localWavPath, files[1]);
    }
    // Parameter names count lanes from 1 and the array from 0: "lane3Hpf" belongs to lanes[2],
    // whose track had 100 + 10 x 2 = 120 Hz. Lanes 2 and 3 have no sound, yet their settings are
    // applied all the same.
    EXPECT_NEAR (deze::test::hostValue (p, "lane1Gain"), 0.5f, 1e-4f);
    EXPECT_NEAR (deze::test::hostValue (p, "lane2Gain"), 0.85f, 1e-4f); // no "volume": 0.85
    EXPECT_NEAR (deze::test::hostValue (p, "lane3Hpf"), 120.0f, 0.5f);
    EXPECT_NEAR (deze::test::hostValue (p, "lane4Pitch"), 3.0f, 1e-4f);
    EXPECT_NEAR (deze::test::hostValue (p, "lane1Pan"), -0.25f, 1e-4f);
    EXPECT_EQ (p.lanes[0].outputBusMode.load(), 1);
    EXPECT_EQ (p.lanes[2].outputBusMode.load(), 0); // 2 leaves the lane on the mix
    EXPECT_TRUE (p.lanes[3].locked.load());
    EXPECT_DOUBLE_EQ (p.lanes[0].loopStartBeats.load(), 1.0);
    EXPECT_DOUBLE_EQ (p.lanes[1].loopLengthBeats.load(), 2.0);

    // The restore is not reported back to the page as host moves.
    EXPECT_TRUE (p.parameterBridge.collectChangedValues().isVoid());
}

TEST_F (PluginStateTest, SeedsOfZeroOrLessAreIgnored)
{
    for (int seed : {0, -5})
    {
        // A new instance for each seed, so the second case does not start from what the first one
        // left behind.
        DazoVozovaAudioProcessor p;
        const int before = p.instanceSeed;
        restore (p, blobOf (3, "{\"instanceSeed\": " + juce::String (seed) + "}"));
        EXPECT_EQ (p.instanceSeed, before);
    }
}

TEST_F (PluginStateTest, VersionThreeXmlWinsOverPublishedValues)
{
    DazoVozovaAudioProcessor source;
    // These values are set on the parameters alone. The source has no page text, so only the XML
    // part of its state can carry them.
    source.parameterBridge.setParameterValue ("lane1Hpf", 500.0f);
    source.parameterBridge.setParameterValue ("masterGlue", 0.25f);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    const auto blob = deze::loops::readStateBlob (saved.getData(), (int) saved.getSize());

    DazoVozovaAudioProcessor p;
    // The JSON publishes a glue of 0.9, the XML holds 0.25: the XML is restored last.
    restore (p, blobOf (3, "{\"masterGlue\": 0.9}", blob.parameterXml, true));
    EXPECT_NEAR (deze::test::hostValue (p, "masterGlue"), 0.25f, 1e-4f);
    EXPECT_NEAR (deze::test::hostValue (p, "lane1Hpf"), 500.0f, 0.5f);

    // An XML of another tree changes no parameter.
    restore (p, blobOf (3, "{}", "<OtherParams><PARAM id=\"masterGlue\" value=\"1\"/></OtherParams>", true));
    EXPECT_NEAR (deze::test::hostValue (p, "masterGlue"), 0.0f, 1e-4f); // {} published the default
}

TEST_F (PluginStateTest, BlobsThatAreNotOursChangeNothing)
{
    DazoVozovaAudioProcessor p;
    restore (p, blobOf (3, "{\"instanceSeed\": 77}"));
    // Together with the seed of 77 this is the state that has to survive. The refused blobs carry
    // a seed of 5 or a pan of -0.5, so even a half-applied one would show.
    p.parameterBridge.setParameterValue ("lane2Pan", 0.5f);
    const auto json = storedJson (p);

    juce::Random random (99);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);
    // The first byte is the lowest of the version number, so whatever the random bytes after it
    // are, the number cannot be 2 or 3.
    noise[0] = 9; // not a version

    // Nesting that would overflow the stack in JUCE's recursive parsers: 50,000 arrays in
    // 100 KB of JSON, 30,000 elements of parameter XML. Refused whole, XML part included.
    const juce::String panXml ("<DezeLoopsParams><PARAM id=\"lane2Pan\" value=\"-0.5\"/></DezeLoopsParams>");
    const auto deepJson = "{\"instanceSeed\": 5, \"deep\": " + juce::String::repeatedString ("[", 50000) +
                          juce::String::repeatedString ("]", 50000) + "}";
    const auto deepXml = "<DezeLoopsParams>" + juce::String::repeatedString ("<PARAM>", 30000) +
                         juce::String::repeatedString ("</PARAM>", 30000) + "</DezeLoopsParams>";

    // The first two cases pair one over-deep part with one good part, so a reader that applied the
    // good half would be caught. The others are an empty block, three bytes where a version needs
    // four, the versions 0, 4 and -1, and noise.
    const juce::MemoryBlock cases[] = {
        blobOf (3, deepJson, panXml, true),
        blobOf (3, "{\"instanceSeed\": 5}", deepXml, true),
        {},
        juce::MemoryBlock ("\x03\x00\x00", 3),
        blobOf (0, "{\"instanceSeed\": 5}"),
        blobOf (4, "{\"instanceSeed\": 5}"),
        blobOf (-1, "{\"instanceSeed\": 5}"),
        noise,
    };
    for (const auto& c : cases)
    {
        restore (p, c);
        EXPECT_EQ (storedJson (p), json);
        EXPECT_EQ (p.instanceSeed, 77);
        EXPECT_NEAR (deze::test::hostValue (p, "lane2Pan"), 0.5f, 1e-4f);
    }
    // Covers a null pointer with a positive size and a valid pointer with a size of zero, which
    // the restore helper would not produce.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (cases[1].getData(), 0);
    EXPECT_EQ (storedJson (p), json);

    // A state far larger than any of ours is refused before it is read.
    juce::MemoryBlock huge (65 * 1024 * 1024, true);
    huge[0] = 3;
    restore (p, huge);
    EXPECT_EQ (storedJson (p), json);
}

TEST_F (PluginStateTest, TextsThatDoNotParseAreKeptButNotApplied)
{
    DazoVozovaAudioProcessor p;
    const int seed = p.instanceSeed;
    // A cut-off object, an array, plain words and a bare number: the second and fourth are
    // well-formed JSON, but none of the four is a complete object with settings to apply.
    const juce::String cases[] = {"{\"instanceSeed\": 12", "[1, 2, 3]", "not json at all", "42"};
    for (const auto& text : cases)
    {
        restore (p, blobOf (2, text));
        EXPECT_EQ (storedJson (p), text);
        EXPECT_EQ (p.instanceSeed, seed);
    }

    // A text without its zero byte runs to the end of the data.
    juce::MemoryOutputStream out;
    out.writeInt (3);
    // writeString adds a zero byte after the text, and the restore below passes one byte less to
    // cut it off.
    out.writeString ("{\"instanceSeed\": 31}");
    const auto block = out.getMemoryBlock();
    restore (p, juce::MemoryBlock (block.getData(), block.getSize() - 1));
    EXPECT_EQ (p.instanceSeed, 31);
}

TEST_F (PluginStateTest, SaveAndRestoreIntoAFreshInstance)
{
    const auto files = writeLoops (4);
    DazoVozovaAudioProcessor a;
    a.prepareToPlay (48000.0, 512);
    restore (a, blobOf (2, pageState (files)));
    // The page's JSON says nothing about drive, so this value reaches the second instance only
    // through the XML.
    a.parameterBridge.setParameterValue ("lane4Drive", 0.3f);
    juce::MemoryBlock saved;
    a.getStateInformation (saved);

    DazoVozovaAudioProcessor b;
    b.prepareToPlay (48000.0, 512);
    restore (b, saved);
    juce::MemoryBlock again;
    b.getStateInformation (again);

    // Saving what was just restored must give the same bytes, otherwise a project would change
    // each time it is opened and saved.
    EXPECT_TRUE (saved == again);
    EXPECT_EQ (storedJson (b), storedJson (a));
    // getValue returns the normalised 0 to 1 value, so one comparison serves parameters of any
    // range.
    for (int i = 0; i < a.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (a.getParameters()[i]->getValue(), b.getParameters()[i]->getValue()) << i;
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (b.lanes[i].isLoaded.load()) << i;
        EXPECT_EQ (b.lanes[i].audio.getNumSamples(), a.lanes[i].audio.getNumSamples());
        EXPECT_DOUBLE_EQ (b.lanes[i].loopStartBeats.load(), a.lanes[i].loopStartBeats.load());
    }
}

// The page saves its picture after a push: a switch changed since (the page's save still
// on its way, or no push at all) must come back as the engine had it when the host saved.
TEST_F (PluginStateTest, SavedSwitchesAreTheEnginesEvenWhenThePageTextIsStale)
{
    DazoVozovaAudioProcessor a;
    const juce::String stale =
        "{\"instanceSeed\": 7, \"syncEnabled\": true, \"bpmSyncEnabled\": true, "
        "\"smartLoopEnabled\": true, \"quantizeDivision\": 0, \"view\": {\"stackName\": \"Night\"}}";
    restore (a, blobOf (3, stale));
    // Each switch now differs from the stored text: three go from true to false and the quantize
    // division from 0 to 1. The page has sent no new text in between.
    a.setSyncEnabled (false);
    a.bpmSyncEnabled = false;
    a.setSmartLoopEnabled (false);
    a.setQuantizeDivision (1);

    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    DazoVozovaAudioProcessor b;
    restore (b, saved);
    EXPECT_FALSE (b.syncEnabled.load());
    EXPECT_FALSE (b.bpmSyncEnabled.load());
    EXPECT_FALSE (b.smartLoopEnabled.load());
    EXPECT_EQ (b.quantizeDivision.load(), 1);
    // Bringing the switches up to date must leave the other keys alone, nested ones included.
    const auto text = juce::JSON::parse (storedJson (b));
    EXPECT_EQ (text["view"]["stackName"].toString(), "Night");
    EXPECT_EQ ((int) text["instanceSeed"], 7);

    // A text whose switches agree with the engine is kept byte for byte.
    const juce::String agreeing = "{\"syncEnabled\": false,  \"bpmSyncEnabled\": false, \"smartLoopEnabled\": false, "
                                  "\"quantizeDivision\": 1}";
    restore (b, blobOf (3, agreeing));
    juce::MemoryBlock again;
    b.getStateInformation (again);
    EXPECT_EQ (deze::loops::readStateBlob (again.getData(), (int) again.getSize()).instanceStateJson, agreeing);
}

// Through the real VST3 module: an instance with four loaded lanes is saved and restored
// into a fresh instance, which then renders exactly what the first one renders.
TEST_F (PluginStateTest, HostedRoundTripIsANullTest)
{
    const auto files = writeLoops (4);
    const juce::File module (DEZE_LOOPS_VST3_MODULE);
    // A VST3 bundle keeps its binary in Contents and a platform folder below that, so three steps
    // up from the module lead to the bundle that the host loads.
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();

    juce::String error;
    auto first = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_NE (first, nullptr) << error;
    deze::host::preparePlugin (*first, 48000.0, 512);
    // The first instance gets the bare component bytes. The state saved from it next is in the
    // host's own wrapping, so the second instance is restored along the path a project takes.
    deze::host::setComponentState (*first, blobOf (2, pageState (files)));
    const auto saved = deze::host::getState (*first);

    auto second = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_NE (second, nullptr) << error;
    deze::host::preparePlugin (*second, 48000.0, 512);
    restore (*second, saved); // the host's own format, as a project reload does

    const auto componentA = deze::host::getComponentState (*first);
    const auto componentB = deze::host::getComponentState (*second);
    const auto a = deze::loops::readStateBlob (componentA.getData(), (int) componentA.getSize());
    const auto b = deze::loops::readStateBlob (componentB.getData(), (int) componentB.getSize());
    EXPECT_EQ (a.instanceStateJson, b.instanceStateJson);
    // The engine's switches agree with the page's text here, so saving has no reason to rewrite it
    // and the original characters come back.
    EXPECT_EQ (a.instanceStateJson, pageState (files));
    EXPECT_EQ (a.parameterXml, b.parameterXml);
    for (int i = 0; i < first->getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (first->getParameters()[i]->getValue(), second->getParameters()[i]->getValue()) << i;

    juce::MidiBuffer midi;
    // 200 blocks of 512 samples are 102400 samples, about 2.1 s at 48 kHz. Both instances are
    // freshly prepared and render the same number of blocks, so they start from the same position.
    const auto audioA = deze::host::renderBlocks (*first, 48000.0, 512, 200, midi);
    const auto audioB = deze::host::renderBlocks (*second, 48000.0, 512, 200, midi);
    ASSERT_EQ (audioA.getNumChannels(), audioB.getNumChannels());
    float difference = 0.0f;
    for (int ch = 0; ch < audioA.getNumChannels(); ++ch)
        for (int i = 0; i < audioA.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (audioA.getSample (ch, i) - audioB.getSample (ch, i)));
    // Exact equality is intended: the same state and the same processing must give identical
    // samples, and a tolerance could hide a setting that was restored slightly off.
    EXPECT_EQ (difference, 0.0f);
}
