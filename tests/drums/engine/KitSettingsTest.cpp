// The kit's engine settings against the units that play them: every named value of a list
// is a case of its own in the engine, and a value past the last is no further case; the
// table the page reads holds the same rows.

#include "drums/engine/KitSettings.h"
#include "drums/engine/DrumBusUnits.h"
#include "drums/engine/LaneVoices.h"
#include "tests/drums/engine/DrumTestLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace deze::drums
{
namespace
{
constexpr double rate = 48000.0;

float testTone (int i)
{
    return 0.7f * (float) std::sin (2.0 * unitPi * 220.0 * i / rate) + 0.2f * (float) std::sin (0.37 * i);
}

// What a person gets from each value of a list: the unit's output over a short signal.
std::vector<float> filtered (int mode)
{
    StereoSvf filter;
    std::vector<float> out;
    for (int i = 0; i < 512; ++i)
    {
        float l = testTone (i), r = l;
        filter.process (l, r, rate, mode, 1200.0f, 0.6f);
        out.push_back (l);
    }
    return out;
}

std::vector<float> driven (int mode)
{
    VoiceDrive drive;
    std::vector<float> out;
    for (int i = 0; i < 512; ++i)
    {
        float l = testTone (i), r = l;
        drive.process (l, r, mode, 0.8f, 1.0f);
        out.push_back (l);
    }
    return out;
}

std::vector<float> modulation (int shape)
{
    ModLfo lfo;
    std::vector<float> out;
    for (int i = 0; i < 2000; ++i)
        out.push_back (lfo.next (8000.0, shape, 7.0f, std::abs (testTone (i))));
    return out;
}

// A loaded lane with its filter on and a deep, fast modulation of `target`: both channels.
std::vector<float> modulatedLane (int target)
{
    auto lane = std::make_unique<DrumLane>();
    test::loadGeneratedSound (*lane, 6000, rate, testTone);
    test::makeLaneNeutral (*lane);
    lane->filterEnabled = true;
    lane->filterCutoffHz = 1500.0f;
    lane->modTarget = target;
    lane->modShape = 0;
    lane->modRateHz = 30.0f;
    lane->modDepth = 1.0f;
    std::vector<float> left (4000, 0.0f), right (4000, 0.0f);
    LaneRenderTargets targets;
    targets.mainLeft = left.data();
    targets.mainRight = right.data();
    triggerDrumVoice (*lane, lanePadFieldValues (*lane), 1.0f, 0, 0, rate, nullptr);
    renderLaneVoices (*lane, lanePadFieldValues (*lane), rate, 0, 4000, targets);
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// The delay's time: the first sample its wet output holds for a click.
std::vector<float> delayed (int division)
{
    TempoDelay delay;
    delay.prepare (rate);
    for (int i = 0; i < 30000; ++i)
        if (std::abs (delay.process (i == 0 ? 1.0f : 0.0f, 0.0f, division, 0.0f, 1.0f, 120.0).left) > 1.0e-6f)
            return {(float) i};
    return {-1.0f};
}

std::vector<float> saturated (int mode)
{
    std::vector<float> out;
    for (int i = 0; i < 512; ++i)
    {
        float l = testTone (i), r = l;
        saturateStereo (l, r, mode, 0.8f, 1.0f);
        out.push_back (l);
    }
    return out;
}
} // namespace

TEST (KitSettings, EachNamedValueIsACaseOfItsOwnAndNoneLiesPastTheLast)
{
    const struct
    {
        const EngineSetting& setting;
        std::function<std::vector<float> (int)> play;
        std::vector<float> silent; // what the unit gives for a value it has no case for, if not a named one's
    } lists[] = {
        {filterModeSetting, filtered, {}},
        {driveModeSetting, driven, {}},
        {modShapeSetting, modulation, std::vector<float> (2000, 0.0f)},
        {modTargetSetting, modulatedLane, {}},
        {delayDivisionSetting, delayed, {}},
        {masterSatModeSetting, saturated, {}},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE (list.setting.id);
        ASSERT_TRUE (list.setting.hasChoices());
        EXPECT_EQ (list.setting.minimum, 0.0);
        EXPECT_EQ (list.setting.maximum, list.setting.choiceCount - 1);
        std::vector<std::vector<float>> heard;
        for (int value = 0; value < list.setting.choiceCount; ++value)
        {
            heard.push_back (list.play (value));
            for (int earlier = 0; earlier < value; ++earlier)
                EXPECT_NE (heard[(size_t) earlier], heard.back())
                    << "\"" << list.setting.choices[earlier] << "\" and \"" << list.setting.choices[value]
                    << "\" play alike";
        }
        // A value past the last plays as one of the named ones (or, for the modulation's shape,
        // gives no modulation at all): the list names every case the unit has.
        const auto past = list.play (list.setting.choiceCount);
        EXPECT_TRUE (std::find (heard.begin(), heard.end(), past) != heard.end() || past == list.silent);
    }
}

TEST (KitSettings, TheUnitsHoldValuesToTheRowsRanges)
{
    // The modulation rate: beyond the row's range the source runs as at its ends.
    const auto rateOf = [] (float hz)
    {
        ModLfo lfo;
        std::vector<float> out;
        for (int i = 0; i < 4000; ++i)
            out.push_back (lfo.next (8000.0, 0, hz, 0.0f));
        return out;
    };
    EXPECT_EQ (rateOf (1000.0f), rateOf ((float) modRateSetting.maximum));
    EXPECT_EQ (rateOf (0.0001f), rateOf ((float) modRateSetting.minimum));
    EXPECT_NE (rateOf ((float) modRateSetting.maximum), rateOf ((float) modRateSetting.maximum - 5.0f));

    // Each lock row clamps to its own range; a lock names the lane setting it replaces.
    for (int i = 0; i < numPLockParams; ++i)
    {
        const auto& row = pLockParams()[(size_t) i];
        SCOPED_TRACE (row.key);
        EXPECT_EQ (clampPLockValue (i, 1.0e9f), row.maxValue);
        EXPECT_EQ (clampPLockValue (i, -1.0e9f), row.minValue);
        EXPECT_GE (row.defaultValue, row.minValue);
        EXPECT_LE (row.defaultValue, row.maxValue);
    }
}

TEST (KitSettings, TheTableHoldsEveryRowInOrder)
{
    const auto table = kitSettingsTable();
    const struct
    {
        const char* list;
        const EngineSetting* rows;
        size_t count;
    } lists[] = {{"lane", laneSettings, std::size (laneSettings)},
                 {"step", stepSettings, std::size (stepSettings)},
                 {"master", masterSettings, std::size (masterSettings)}};
    for (const auto& list : lists)
    {
        const auto* described = table[list.list].getArray();
        ASSERT_NE (described, nullptr) << list.list;
        ASSERT_EQ ((size_t) described->size(), list.count) << list.list;
        for (size_t i = 0; i < list.count; ++i)
        {
            const auto& row = (*described)[(int) i];
            const auto& setting = list.rows[i];
            SCOPED_TRACE (setting.id);
            EXPECT_EQ (row["id"].toString(), setting.id);
            EXPECT_EQ (row["label"].toString(), setting.label);
            EXPECT_EQ ((double) row["min"], setting.minimum);
            EXPECT_EQ ((double) row["max"], setting.maximum);
            EXPECT_EQ ((double) row["step"], setting.step);
            EXPECT_EQ ((double) row["default"], setting.defaultValue);
            EXPECT_EQ (row["unit"].toString(), setting.unit);
            if (setting.hasChoices())
                ASSERT_EQ (row["choices"].size(), setting.choiceCount);
            else
                EXPECT_TRUE (row["choices"].isVoid());
        }
    }
    // The lists of named values, as the page shows them.
    const auto texts = [&] (int index)
    {
        juce::StringArray out;
        for (const auto& text : *table["lane"][index]["choices"].getArray())
            out.add (text.toString());
        return out.joinIntoString ("|");
    };
    EXPECT_EQ (texts (2), "Low-pass|Band-pass|High-pass");
    EXPECT_EQ (texts (3), "Off|Tube|Soft clip|Hard clip|Crush");
    EXPECT_EQ (texts (5), "Sine|Triangle|Saw|S&H|Follower");

    const auto* locks = table["locks"].getArray();
    ASSERT_NE (locks, nullptr);
    ASSERT_EQ (locks->size(), numPLockParams);
    EXPECT_EQ ((*locks)[0]["id"].toString(), "pitch");
    EXPECT_EQ ((*locks)[0]["lane"].toString(), "pitchSemitones");
    EXPECT_EQ ((double) (*locks)[7]["max"], 0.95); // written as the decimal, not the float's
    EXPECT_EQ ((*locks)[11]["lane"].toString(), "decayMs");
}
} // namespace deze::drums
