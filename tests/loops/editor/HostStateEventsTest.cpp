// The two state pushes as the page receives them, checked byte for byte against hand-written
// JSON in golden/ (the text the page bridge sends: one line, full-precision numbers).
#include "loops/editor/HostStateEvents.h"
#include "suite/state/JsonFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace deze::loops;

namespace
{
// The path starts at the source directory, so the working directory does not matter. A missing
// file fails here by name, and the test then goes on to compare against an empty string.
juce::String golden (const char* name)
{
    const auto file = juce::File (DEZE_SOURCE_DIR).getChildFile ("tests/loops/editor/golden").getChildFile (name);
    EXPECT_TRUE (file.existsAsFile()) << name;
    return file.loadFileAsString();
}

// The golden files end in a newline, which the serialised line lacks. The endsWith checks below
// count on it as well.
juce::String text (const juce::var& payload)
{
    return deze::JsonFile::toJsonLine (payload) + "\n";
}

// A host playing at 127.125 BPM, a preview running, lane 0 playing with metadata and
// meters, lane 1 loaded and queued with a region and a filter, lanes 2 and 3 never used.
EngineSnapshot playingSnapshot()
{
    EngineSnapshot s;
    s.bpm = 127.125;
    s.isPlaying = true;
    s.hostName = "Ardour 8";
    s.bpmSyncEnabled = false;
    s.quantizeDivision = 2;
    s.auditionPlaying = true;
    s.auditionSoundId = "snd-77";
    s.instanceSeed = 424242;
    s.auditionProgress = 0.25;
    s.auditionCurrentTime = 1.5;
    s.auditionDuration = 6.0;
    s.auditionPitch = -3.5f;
    s.luftsMode = "-14";
    s.globalPitchSemitones = 2.0f;
    s.masterGlue = 0.25f;
    s.masterDjFilter = -0.5f;
    s.masterWidth = 1.5f;
    s.masterGain = 0.85f;
    s.masterReverbMix = 0.7f;
    s.masterReverbMode = 4;
    s.masterPeakL = 0.0035f;
    s.masterPeakR = 0.5f;
    s.masterMomentaryLufs = -14.25f;

    // Volume is left unset on this lane on purpose of the later check: the playing test reads back
    // the default, 0.85f.
    auto& a = s.tracks[0];
    a.isLoaded = true;
    a.isPlaying = true;
    // A third has no finite decimal form, so any shortening of the number shows up when it is
    // parsed back.
    a.progress = 1.0 / 3.0;
    a.soundId = "4711";
    // The two escaped bytes are one accented letter in UTF-8, while the quotes and the backslash
    // need escaping in JSON. The space after the second byte also ends the hex escape, which would
    // otherwise swallow a following hex digit.
    a.title = juce::String::fromUTF8 ("Caf\xc3\xa9 \"Loop\" \\ 1");
    a.isSoloed = true;
    a.pitch = 1.0f;
    a.bpm = 92.5;
    a.cleanLoopBeats = 8.0;
    a.isLocked = true;
    a.outputBusMode = 1;
    a.driveAmt = 0.25f;
    a.punchAmt = -0.5f;
    a.pan = 0.7f;
    a.peakL = 0.0035f;
    a.peakR = 0.0021f;
    a.productId = "P-1";
    a.packTitle = "Pack One";
    a.labelName = "Label";
    a.keySignature = "F#m";
    a.localWavPath = "/home/u/Documents/Deze Audio/Samples/4711.wav";

    auto& b = s.tracks[1];
    b.isLoaded = true;
    b.isQueued = true;
    b.soundId = "12";
    b.title = "Queued";
    b.volume = 1.5f;
    b.loopStartBeats = 2.0;
    b.loopLengthBeats = 4.0;
    b.phaseOffsetBeats = -0.25;
    b.speedMultiplier = 0.5f;
    b.reversePlayback = true;
    b.hpfHz = 120.0f;
    b.lpfHz = 8000.0f;
    b.lowGainDb = -6.5f;
    b.highGainDb = 3.0f;
    return s;
}

// The var holds a reference to the new object and frees it with the last one. An empty list still
// gives an object, not a void var, and the hostParams tests depend on that difference.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace

TEST (HostStatePayload, FreshEngineMatchesGoldenWithEmptyLanesAndNoHostParams)
{
    EngineSnapshot fresh;
    fresh.instanceSeed = 1;
    EXPECT_EQ (text (makeHostStatePayload (fresh, {})), golden ("host_state_fresh.json"));
}

TEST (HostStatePayload, PlayingEngineMatchesGoldenWithFullPrecisionAndHostParams)
{
    const auto hostParams = object ({{"lane1Gain", 0.5}, {"masterOutput", 1.25}});
    const auto payload = makeHostStatePayload (playingSnapshot(), hostParams);
    EXPECT_EQ (text (payload), golden ("host_state_playing.json"));

    // What the page reads back: the gain held as 0.85f arrives as that float, not as 0.85.
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (text (payload), parsed).wasOk());
    // Widened to double, 0.85f is about 0.850000024. The comparison is exact, so it passes only if
    // enough digits were written to restore the same double.
    EXPECT_EQ ((double) parsed["tracks"][0]["volume"], (double) 0.85f);
    EXPECT_NE ((double) parsed["tracks"][0]["volume"], 0.85);
    EXPECT_EQ ((double) parsed["tracks"][0]["progress"], 1.0 / 3.0);
}

// A void var leaves the key out, while an empty object keeps it as {}. Matching the end of the
// text also fixes hostParams as the last key in both payloads.
TEST (HostStatePayload, HostParamsKeyOnlyWhenNotVoid)
{
    const auto snapshot = playingSnapshot();
    EXPECT_FALSE (makeHostStatePayload (snapshot, {}).hasProperty ("hostParams"));
    EXPECT_TRUE (text (makeHostStatePayload (snapshot, object ({}))).endsWith ("\"hostParams\": {}}\n"));
    EXPECT_FALSE (makeRealtimeTickPayload (snapshot, {}).hasProperty ("hostParams"));
    EXPECT_TRUE (text (makeRealtimeTickPayload (snapshot, object ({}))).endsWith ("\"hostParams\": {}}\n"));
}

TEST (RealtimeTickPayload, IdleEngineHasTheTwelveKeysAndFourEmptyLanes)
{
    EXPECT_EQ (text (makeRealtimeTickPayload (EngineSnapshot{}, {})), golden ("tick_idle.json"));
}

// The lane peaks sit on both sides of the threshold: 0.0021f is just above it and stays 0.002,
// while 0.002f lies on it and becomes 0. JSON has no NaN, so the NaN peaks must become numbers
// before they are written.
TEST (RealtimeTickPayload, RoundingPeakThresholdAndNaNMatchGolden)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EngineSnapshot s;
    s.bpm = 127.125;
    s.isPlaying = true;
    s.auditionPlaying = true;
    s.auditionProgress = 1.0 / 3.0;
    s.auditionCurrentTime = 2.3456;
    s.masterPeakL = 0.0035f;
    s.masterPeakR = nan;
    s.masterMomentaryLufs = -14.25f;
    s.tracks[0].progress = 2.0 / 3.0;
    s.tracks[0].peakL = 0.0021f;
    s.tracks[0].peakR = 0.002f;
    s.tracks[1].progress = 1.0;
    s.tracks[1].peakL = 0.002f;
    s.tracks[1].peakR = 1.0f;
    s.tracks[1].isQueued = true;
    s.tracks[2].peakL = 0.123f;
    s.tracks[3].progress = 0.12346;
    s.tracks[3].peakL = nan;
    s.tracks[3].isQueued = true;
    EXPECT_EQ (text (makeRealtimeTickPayload (s, object ({}))), golden ("tick_rounding.json"));
}

// 127.125 and -14.25 are exact in binary, so they are true halves: 12712.5 goes to 12713 and gives
// 127.13, and -142.5 goes to -143 and gives -14.3. Rounding halves to even would give 127.12 and
// -14.2 instead.
TEST (RealtimeTickPayload, DecimalsRoundHalvesAwayFromZero)
{
    struct Case
    {
        double value;
        int decimals;
        double expected;
    };
    for (const auto& c :
         {Case{120.004, 2, 120.0}, Case{127.125, 2, 127.13}, Case{-14.25, 1, -14.3}, Case{-70.0, 1, -70.0},
          Case{0.00005, 4, 0.0001}, Case{-0.00005, 4, -0.0001}, Case{1.0, 4, 1.0}})
        EXPECT_EQ (roundToDecimals (c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;

    struct Peak
    {
        float peak;
        double expected;
    };
    // The threshold applies to the signed value, so -0.5f gives 0 despite its size. NaN never
    // equals anything, itself included, so a NaN passed through would fail the comparison.
    for (const auto& p : {Peak{0.002f, 0.0}, Peak{0.0035f, 0.004}, Peak{0.0021f, 0.002}, Peak{-0.5f, 0.0},
                          Peak{std::numeric_limits<float>::quiet_NaN(), 0.0}})
        EXPECT_EQ (tickPeak (p.peak), p.expected) << p.peak;
}
