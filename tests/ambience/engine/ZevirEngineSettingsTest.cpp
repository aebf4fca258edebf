// The engine settings of "Deze Zevir" the page shows as lists, against what plays them: each
// named layer engine and orbit figure is a case of its own, a value past the last is none,
// and the table the page reads holds the same rows.

#include "ambience/engine/ZevirEngineSettings.h"
#include "ambience/engine/LayerVoice.h"

#include "LayerEngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace deze::ambience
{
namespace
{
constexpr double rate = 48000.0;

// A fresh layer's engine over a noise sound: both channels of its first samples.
std::vector<float> engineOutput (int mode)
{
    static const auto sound = test::makeNoise (96000, 2, 0.5f);
    auto layer = std::make_unique<ZevirRenderLayer>();
    layer->granular.reset (1);
    layer->scatter.reset (1);
    LayerVoiceValues values;
    values.engineMode = mode;
    values.scatterMinSec = 0.15;
    values.scatterMaxSec = 0.2;
    std::vector<float> out;
    for (int i = 0; i < 12000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        renderLayerEngine (voiceUnitsOf (*layer), sound, rate, rate, values, i / 24000.0, 120.0, l, r);
        out.push_back (l);
        out.push_back (r);
    }
    return out;
}

// The morph point's way over one cycle of a figure, with a drawn path of three points.
std::vector<float> orbitWay (int shape)
{
    const std::vector<OrbitPoint> path{{0.1f, 0.1f}, {0.9f, 0.2f}, {0.5f, 0.9f}};
    std::vector<float> out;
    for (int i = 0; i < 64; ++i)
    {
        float x = 0.0f, y = 0.0f;
        orbitPosition (shape, i / 64.0, 0.5f, 0.5f, path, x, y);
        out.push_back (x);
        out.push_back (y);
    }
    return out;
}
} // namespace

TEST (ZevirEngineSettings, EachNamedValueIsACaseOfItsOwnAndNoneLiesPastTheLast)
{
    const struct
    {
        const EngineSetting& setting;
        std::vector<float> (*play) (int);
    } lists[] = {{engineModeSetting, engineOutput}, {orbitShapeSetting, orbitWay}};
    for (const auto& list : lists)
    {
        SCOPED_TRACE (list.setting.id);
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
        const auto past = list.play (list.setting.choiceCount);
        EXPECT_NE (std::find (heard.begin(), heard.end(), past), heard.end());
    }
}

TEST (ZevirEngineSettings, TheTableHoldsTheListsInTheEnginesOrder)
{
    const auto table = zevirSettingsTable();
    const auto texts = [] (const juce::var& row)
    {
        juce::StringArray out;
        for (const auto& text : *row["choices"].getArray())
            out.add (text.toString());
        return out.joinIntoString ("|");
    };
    ASSERT_EQ (table["layer"].size(), 1);
    ASSERT_EQ (table["master"].size(), 1);
    const auto& mode = table["layer"][0];
    EXPECT_EQ (mode["id"].toString(), "engineMode");
    EXPECT_EQ ((double) mode["max"], 2.0);
    EXPECT_EQ (texts (mode), "Player|Grains|Scatter");
    const auto& orbit = table["master"][0];
    EXPECT_EQ (orbit["id"].toString(), "orbitShape");
    EXPECT_EQ ((int) orbit["max"], customOrbitShape);
    EXPECT_EQ (texts (orbit), "Still|Orbit 1|Orbit 2|Orbit 3|Orbit 4|Orbit 5|Drawn path");
}
} // namespace deze::ambience
