#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/catalog/SoundRowJson.h"
#include "tests/suite/catalog/CatalogTestUtil.h"

using namespace deze;
using deze::test::CatalogStateFixture;
using deze::test::SoundRow;

namespace
{
/** The sound objects of `ids` in ascending id order, with their snake-case copies, written
    as a query writes them (no file read under the catalog mutex; pending durations read
    after it) and read back as the page receives them.
*/
juce::Array<juce::var> soundObjects (CatalogStateFixture& f, const std::vector<int>& ids)
{
    auto context = SoundRowContext::forQuery (*f.state, querySamplesFolder (*f.state));
    context.snakeCaseCopies = true;
    context.readDurationsNow = false;
    std::vector<SoundRowText> rows;
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        juce::StringArray list;
        for (const auto id : ids)
            list.add (juce::String (id));
        CatalogStatement statement (f.state->catalogDb, "SELECT " + soundSelectColumns (*f.state) +
                                                            " FROM sounds s WHERE s.id IN (" +
                                                            list.joinIntoString (",") + ") ORDER BY s.id;");
        EXPECT_TRUE (static_cast<bool> (statement));
        while (statement && statement.step())
            writeSoundRow (*f.state, statement.get(), context, rows.emplace_back());
    }
    juce::Array<juce::var> sounds;
    for (auto& row : rows)
    {
        if (row.durationPending)
            resolvePendingDuration (*f.state, row);
        std::string text;
        appendSoundJson (text, row);
        sounds.add (juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))));
    }
    return sounds;
}
} // namespace

TEST (CatalogQueryHelpers, DecodesHtmlEntitiesInOrder)
{
    struct Case
    {
        const char *in, *out;
    } cases[] = {
        {"Bass &amp; Drums", "Bass & Drums"},
        {"&amp;lt;tag&amp;gt;", "<tag>"}, // "&amp;" goes first, so this decodes twice
        {"Rock &amp Roll & more", "Rock &amp Roll & more"},
        {"Don&#039;t &ldquo;Stop&rdquo; &ndash; Now&nbsp;!", "Don't \"Stop\" - Now !"},
        {"&#8216;Q&#8217; &mdash; &lt;&gt;", "'Q' - <>"},
        {"No entities", "No entities"},
        {"&AMP;", "&AMP;"}, // case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ (decodeHtmlEntities (juce::CharPointer_UTF8 (c.in)), juce::CharPointer_UTF8 (c.out)) << c.in;
}

TEST (CatalogQueryHelpers, BuildsQuotedFullTextTerms)
{
    const juce::String pads = R"(("pad"* OR "ambient"* OR "drone"* OR "atmosphere"*))";
    struct Case
    {
        juce::String in, out;
    } cases[] = {
        {"dark pads 120", "\"dark\"* AND " + pads + " AND \"120\"*"},
        {"kicks", "\"kick\"*"},
        {"KICKS", "\"KICK\"*"},
        {"glass chorus tennis", "\"glass\"* AND \"chorus\"* AND \"tennis\"*"},
        {"keys", "\"key\"*"},
        {"bus", "\"bus\"*"},
        {"Vox", R"(("vocal"* OR "vox"* OR "voice"* OR "acapella"* OR "choir"* OR "chant"*))"},
        {"loops", "\"loop\"*"},
        {"\"hip hop\"", "\"hiphop\"*"},
        {"lo-fi  beat", "\"lo-fi\"* AND \"beat\"*"},
        {"x\"y OR\" z*", "\"xyOR\"* AND \"z\"*"}, // quotes and operators cannot escape the term
        {"!?. ,;", ""},
        {"", ""},
        {"house - deep _ --", "\"house\"* AND \"deep\"*"}, // lone "-" and "_" give no empty phrase
        {"tab\tseparated", "\"tabseparated\"*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (buildFtsMatchQuery (c.in), c.out) << c.in;
}

TEST (CatalogQueryHelpers, SanitisedFullTextTermsHaveNoSynonyms)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Rain Pads", "\"Rain\"* AND \"Pad\"*"},
        {"bass glass virus analysis gas", "\"bass\"* AND \"glass\"* AND \"virus\"* AND \"analysis\"* AND \"gas\"*"},
        {"\"dark ambient\"", "\"darkambient\"*"},
        {"sci-fi", "\"sci-fi\"*"},
        {"Dark Kick 24 G#m", "\"Dark\"* AND \"Kick\"* AND \"24\"* AND \"G-m\"*"}, // the tokenizer's parts
        {"rock'n'roll (live).", "\"rock-n-roll\"* AND \"live\"*"},
        {"\xc3\xa9t\xc3\xa9", "\"t\"*"},
        {"vox drums", "\"vox\"* AND \"drum\"*"},
        {"a  b", "\"a\"* AND \"b\"*"},
        {"-- _ !?", ""}, // no letter or digit: no term
        {"x\"y OR\" z*", "\"xyOR\"* AND \"z\"*"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseFtsToken (juce::CharPointer_UTF8 (c.in)), juce::String (c.out)) << c.in;
}

TEST (CatalogQueryHelpers, KeyNamesGiveRootNotesFromMiddleC)
{
    struct Case
    {
        const char* key;
        int note;
    } cases[] = {{"", 60},        {" db ", 61},  {"Gb", 66}, {"Bb", 70}, {"H", 60},  {"Cb", 60},
                 {"E minor", 64}, {"Bbm", 70},   {"C#", 61}, {"d#", 63}, {"Eb", 63}, {"F", 65},
                 {"F#m", 66},     {"G#", 68},    {"Ab", 68}, {"A#", 70}, {"A", 69},  {"B", 71},
                 {"E#", 64},      {"  \t ", 60}, {"G", 67},  {"x#", 60}, {"D", 62}};
    for (const auto& c : cases)
        EXPECT_EQ (keyNameToMidiNote (c.key), c.note) << "'" << c.key << "'";
}

TEST (CatalogQueryHelpers, RoleFilters)
{
    EXPECT_TRUE (roleFilterSql ("  Drums ").startsWith ("(s.title LIKE '%drum%'"));
    EXPECT_EQ (roleFilterSql ("perc"), roleFilterSql ("Percussion"));
    EXPECT_TRUE (roleFilterSql ("guitar/keys").contains ("'%rhodes%'"));
    EXPECT_TRUE (roleFilterSql ("zevir").contains ("'%zevir%'"));
    for (const auto* none : {"", "all", "Loops", "strings", "'; DROP TABLE sounds; --"})
        EXPECT_EQ (roleFilterSql (none), "") << none;
}

TEST (CatalogQueryHelpers, SoundObjectsFromCatalogRows)
{
    CatalogStateFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 200;
    SoundRow minor{900001,
                   "Dusty &amp; Warm Loop",
                   "loop",
                   92,
                   "A",
                   "Minor",
                   12,
                   "Pack &quot;One&quot;",
                   "Label &#039;X&#039;",
                   "one two three four five",
                   "0.25,,1",
                   77,
                   "Keys &amp; Piano",
                   "Lo&ndash;Fi"};
    SoundRow lower{900002, "Lower", "loop", 100, "A", "minor", 0, "", "", "two  spaces", "0", 1};
    SoundRow empty{900003, "", "loop", 100, "", "Major", 0, "", "", "", "", 1};
    SoundRow quoted{900004, "Caf\xc3\xa9 \"Lo\\Fi\"\t\x01 &amp;lt;3", "loop", 100, "", "", 0, "", "", "", "", 1};
    f.install (options, {minor, lower, empty, quoted});

    // The sound with the empty title has its WAV in the samples folder; so does "Lower",
    // whose duration is read from its header.
    test::writeWav (f.samplesFolder().getChildFile ("Veri_Razoz_900003.wav"), 48000, 2, 16, 3000);
    test::writeWav (f.samplesFolder().getChildFile ("Lower.wav"), 48000, 2, 16, 192000 * 3);
    f.state->indexLocalSamples();
    f.state->setSoundDuration (900003, 7.5, false);

    const auto sounds = soundObjects (f, {900001, 900002, 900003, 900004});
    ASSERT_EQ (sounds.size(), 4);

    // Written as JSON text and read back: quotes, backslashes, control characters and
    // non-ASCII letters arrive as they were stored.
    EXPECT_EQ (sounds[3]["title"].toString(),
               juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"Lo\\Fi\"\t\x01 <3")));

    const auto& a = sounds[0];
    EXPECT_EQ (test::keysOf (a),
               juce::StringArray ({"id",           "title",         "category",      "bpm",        "key",
                                   "rootKey",      "scale",         "downloads",     "audioUrl",   "productId",
                                   "packTitle",    "labelName",     "insTags",       "genreTags",  "soundGroup",
                                   "localWavPath", "artwork",       "duration",      "product",    "tags",
                                   "peaks",        "product_id",    "product_title", "label_name", "preview_url",
                                   "artwork_url",  "local_wav_path"}));
    EXPECT_EQ (a["title"].toString(), "Dusty & Warm Loop");
    EXPECT_EQ (a["key"].toString(), "Am");
    EXPECT_EQ (a["rootKey"].toString(), "A");
    EXPECT_EQ (a["packTitle"].toString(), "Pack \"One\"");
    EXPECT_EQ (a["labelName"].toString(), "Label 'X'");
    EXPECT_EQ (a["insTags"].toString(), "Keys & Piano");
    EXPECT_EQ (a["genreTags"].toString(), "Lo-Fi");
    EXPECT_EQ (a["audioUrl"].toString(), juce::String ("https://media.dezeaudio.com/_media/sounds/900001.mp3"));
    EXPECT_EQ (a["artwork"].toString(),
               juce::String ("https://media.dezeaudio.com/_media/images/card_images/p12.webp"));
    EXPECT_EQ (test::keysOf (a["product"]), juce::StringArray ({"id", "title", "label", "image"}));
    EXPECT_EQ (a["product"]["image"], a["artwork"]);
    EXPECT_EQ (a["product"]["title"].toString(), "Pack \"One\"");
    EXPECT_EQ (juce::JSON::toString (a["tags"], true), R"(["one", "two", "three", "four"])");
    ASSERT_TRUE (a["peaks"].isArray());
    EXPECT_EQ (a["peaks"].getArray()->size(), 3);
    EXPECT_DOUBLE_EQ (static_cast<double> (a["peaks"][0]), 0.25);
    EXPECT_DOUBLE_EQ (static_cast<double> (a["peaks"][1]), 0.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (a["peaks"][2]), 1.0);
    EXPECT_EQ (a["localWavPath"].toString(), "");
    EXPECT_EQ (static_cast<double> (a["duration"]), 0.0);

    const auto& b = sounds[1];
    EXPECT_EQ (b["key"].toString(), "A") << "only \"Minor\" in that case adds the m";
    EXPECT_EQ (b["artwork"].toString(), "");
    EXPECT_EQ (b["product"]["image"].toString(), "");
    EXPECT_EQ (juce::JSON::toString (b["tags"], true), R"(["two", "", "spaces"])");
    EXPECT_TRUE (b["peaks"].isVoid());
    EXPECT_EQ (juce::JSON::toString (b, true).contains ("\"peaks\": null"), true);
    EXPECT_EQ (b["localWavPath"].toString(), f.samplesFolder().getChildFile ("Lower.wav").getFullPathName());
    EXPECT_DOUBLE_EQ (static_cast<double> (b["duration"]), 3.0);
    EXPECT_DOUBLE_EQ (f.state->getSoundDuration (900002), 3.0) << "the read duration is cached in memory";
    const auto durations = f.home.config().getChildFile ("Deze Audio/sound_durations.json");
    EXPECT_FALSE (durations.loadFileAsString().contains ("900002")) << "the duration file is not written";

    const auto& c = sounds[2];
    EXPECT_EQ (c["key"].toString(), "");
    EXPECT_EQ (c["localWavPath"].toString(),
               f.samplesFolder().getChildFile ("Veri_Razoz_900003.wav").getFullPathName());
    EXPECT_DOUBLE_EQ (static_cast<double> (c["duration"]), 7.5) << "a cached duration wins over the header";
    EXPECT_TRUE (c["peaks"].isVoid());
    EXPECT_EQ (c["tags"].getArray()->size(), 0);
}

TEST (CatalogQueryHelpers, SelectListFollowsTheOptionalColumns)
{
    CatalogStateFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 300;
    options.insTags = options.genreTags = options.soundGroup = false;
    f.install (options, {});

    std::lock_guard<std::mutex> lock (f.state->catalogMutex);
    EXPECT_TRUE (soundSelectColumns (*f.state).endsWith ("s.downloads, '', '', 'loops'"));
    f.state->hasInsTags = f.state->hasGenreTags = f.state->hasSoundGroup = true;
    EXPECT_TRUE (soundSelectColumns (*f.state).endsWith ("s.downloads, s.ins_tags, s.genre_tags, s.sound_group"));
}

TEST (CatalogQueryHelpers, StatusWithoutAnOpenableCatalog)
{
    CatalogStateFixture f;
    f.state->initialise();
    const auto status = catalogStatus (*f.state);
    EXPECT_FALSE (status.isReady);
    EXPECT_EQ (status.soundCount, 192189);
    EXPECT_EQ (status.packCount, 1517);
}

TEST (CatalogQueryHelpers, StatusOpensTheCatalogLazily)
{
    CatalogStateFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 500;
    f.install (options, {});
    {
        std::lock_guard<std::mutex> lock (f.state->catalogMutex);
        f.state->closeCatalogDatabase();
    }
    const auto status = catalogStatus (*f.state);
    EXPECT_TRUE (status.isReady);
    std::lock_guard<std::mutex> lock (f.state->catalogMutex);
    EXPECT_EQ (status.soundCount, f.state->catalogLoopCount);
    EXPECT_GT (status.soundCount, 300);
}

// A title beginning with "~" names a file of the samples folder, never the home folder of
// a user or a path in the host's working folder.
TEST (CatalogQueryHelpers, ATitleBeginningWithATildeHasItsWavInTheSamplesFolder)
{
    CatalogStateFixture f;
    fixtures::CatalogOptions options;
    options.soundCount = 200;
    f.install (options, {SoundRow{900011, "~Dusty Break", "loop", 90, "", "", 0, "", "", "", "", 1}});

    const juce::File wav (f.samplesFolder().getFullPathName() + "/~Dusty_Break.wav");
    test::writeWav (wav, 48000, 2, 16, 3000);
    f.state->indexLocalSamples();

    const auto sounds = soundObjects (f, {900011});
    ASSERT_EQ (sounds.size(), 1);
    EXPECT_EQ (sounds[0]["localWavPath"].toString(), wav.getFullPathName());
}
