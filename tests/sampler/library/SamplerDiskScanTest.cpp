/*
 * Checks which catalog sounds a disk scan reports as present by seeding a catalog with extra
 * sounds, putting files in the samples folder and comparing the returned ids. The ids are sorted
 * before comparison, so the scan's own order is left free. A last test runs the scan on a suite
 * that has no catalog.
 */
#include "sampler/library/SamplerDiskScan.h"
#include "tests/sampler/library/TonalCatalogTestUtil.h"

#include <gtest/gtest.h>

using deze::sampler::scanDiskSoundIds;
using deze::test::ExtraSound;
using deze::test::TonalCatalog;
using deze::test::touchFile;

namespace
{
// Sounds 900006 to 900009 are the odd cases: no title, wrong group, a loop, and a title whose WAV
// exists only in forms that must not count.
std::vector<ExtraSound> scanSounds()
{
    ExtraSound notTonal{900007, "Lonely Kick"};
    notTonal.soundGroup = "drums";
    ExtraSound loop{900008, "Warm Pad"};
    loop.category = "loop";
    return {{900001, "Warm Pad"},
            {900002, "Deep Pad.wav"},
            {900003, "Pad: Warm"},
            {900004, "Twin Bell"},
            {900005, "Twin Bell"},
            {900006, ""},
            notTonal,
            loop,
            {900009, "Sub Only"}};
}

juce::StringArray scanned (TonalCatalog& c)
{
    juce::StringArray ids;
    const auto result = scanDiskSoundIds (*c.state);
    EXPECT_TRUE (result.isArray());
    for (const auto& id : *result.getArray())
    {
        EXPECT_TRUE (id.isString());
        ids.add (id.toString());
    }
    ids.sort (false);
    return ids;
}
} // namespace

TEST (SamplerDiskScan, TitlesMatchWavFilesDirectlyInTheSamplesFolder)
{
    TonalCatalog c (scanSounds());
    EXPECT_EQ (scanned (c), juce::StringArray()); // no WAV file yet

    for (const char* name : {"WARM_PAD.WAV", "deep_pad.wav", "Pad_Warm.wav", "Twin_Bell.wav", "Veri_Razoz_900006.wav",
                             "Lonely_Kick.wav", ".wav", "Sub_Only.mp3", "Patches/Sub_Only.wav"})
        touchFile (c.samples().getChildFile (name));
    // A folder named like a WAV must not count as one.
    ASSERT_TRUE (c.samples().getChildFile ("Sub_Only.wav").createDirectory() ||
                 c.samples().getChildFile ("Sub_Only.wav").isDirectory());

    EXPECT_EQ (scanned (c), juce::StringArray ({"900001", "900002", "900003", "900004", "900005"}));

    // Deleting first lets the new spelling reach the disk where the file system ignores case.
    ASSERT_TRUE (c.samples().getChildFile ("WARM_PAD.WAV").deleteFile());
    touchFile (c.samples().getChildFile ("Warm_Pad.wav"));
    EXPECT_EQ (scanned (c), juce::StringArray ({"900001", "900002", "900003", "900004", "900005"}));
}

TEST (SamplerDiskScan, NoCatalogGivesAnEmptyList)
{
    deze::test::SamplerSuite s;
    s.state->initialise();
    touchFile (s.defaultSamples().getChildFile ("Warm_Pad.wav"));
    const auto result = scanDiskSoundIds (*s.state);
    ASSERT_TRUE (result.isArray());
    EXPECT_EQ (result.size(), 0);
}
