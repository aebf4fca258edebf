// Golden snapshots of the drum voice and master bus units at their main settings: a fixed
// input (a decaying tone burst plus noise, different on the two sides), a warm-up, then a few
// hundred output samples compared with tests/drums/engine/golden/drum_units.txt within an
// absolute tolerance. They guard refactors of DSP whose exact output is heard.
//
// After an intended change of a unit's sound, run
//     DEZE_UPDATE_GOLDEN=1 build/tests/drums_engine_tests --gtest_filter='DrumUnitsGolden.*'
// which rewrites the file from the current code (the test then fails once to say so); review
// the difference before committing it.

#include "drums/engine/DrumBusUnits.h"
#include "tests/drums/engine/DrumUnitTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace deze::drums
{
namespace
{
constexpr int warmUpSamples = 64;
constexpr int recordedSamples = 256;
constexpr double goldenTolerance = 2.0e-6;

/** Input sample `i` of the fixed signal: a 220 Hz (left) / 330 Hz (right) burst decaying over
    about 10 ms, restarting every 200 samples, with a little noise. */
void goldenInput (int i, test::TestNoise& noise, float& left, float& right)
{
    const int t = i % 200;
    const double decay = std::exp (-t / 480.0);
    left = (float) (0.8 * decay * std::sin (2.0 * test::pi * 220.0 * t / 48000.0)) + 0.05f * noise.next();
    right = (float) (0.6 * decay * std::sin (2.0 * test::pi * 330.0 * t / 48000.0)) + 0.05f * noise.next();
}

/** Runs `unit` over the fixed input and returns the recorded samples, left and right interleaved. */
std::vector<float> snapshot (const test::StereoStep& unit, int warmUp = warmUpSamples)
{
    test::TestNoise noise;
    std::vector<float> out;
    for (int i = 0; i < warmUp + recordedSamples; ++i)
    {
        float left = 0.0f, right = 0.0f;
        goldenInput (i, noise, left, right);
        unit (left, right);
        if (i >= warmUp)
        {
            out.push_back (left);
            out.push_back (right);
        }
    }
    return out;
}

/** Every snapshot, by name. */
std::map<std::string, std::vector<float>> currentSnapshots()
{
    constexpr double rate = 48000.0;
    std::map<std::string, std::vector<float>> all;

    struct SvfCase
    {
        const char* name;
        int mode;
        float cutoff, resonance;
    };
    for (const auto& c :
         {SvfCase{"svf_lowpass_800_r05", 0, 800.0f, 0.5f}, SvfCase{"svf_bandpass_2k_r09", 1, 2000.0f, 0.9f},
          SvfCase{"svf_highpass_300_r02", 2, 300.0f, 0.2f}})
    {
        StereoSvf svf;
        all[c.name] = snapshot ([&] (float& l, float& r) { svf.process (l, r, rate, c.mode, c.cutoff, c.resonance); });
    }
    {
        // Cutoff swept per sample, as a voice's modulation does.
        StereoSvf svf;
        int n = 0;
        all["svf_lowpass_swept"] =
            snapshot ([&] (float& l, float& r) { svf.process (l, r, rate, 0, 200.0f + 30.0f * (float) (n++), 0.7f); });
    }

    for (int mode = 1; mode <= 4; ++mode)
    {
        VoiceDrive drive;
        all["drive_mode" + std::to_string (mode)] =
            snapshot ([&] (float& l, float& r) { drive.process (l, r, mode, 0.6f, 0.8f); });
    }

    for (int shape = 0; shape <= 4; ++shape)
    {
        ModLfo lfo;
        all["lfo_shape" + std::to_string (shape)] = snapshot (
            [&] (float& l, float& r)
            {
                // 40 Hz at 8 kHz wraps every 200 samples; the follower gets a fifth of the level.
                const float value = lfo.next (8000.0, shape, 40.0f, 0.1f * (std::abs (l) + std::abs (r)));
                l = value;
                r = (float) lfo.phase;
            });
    }
    {
        AhdEnvelope env;
        int n = 0;
        env.trigger (rate, 1.0f, 0.5f, 3.0f);
        all["envelope_ahd_release"] = snapshot (
            [&] (float& l, float& r)
            {
                if (++n == 250)
                    env.release (rate);
                l = env.next();
                r = (float) env.stage;
            });
    }

    {
        TempoDelay delay;
        delay.prepare (8000.0);
        all["delay_div0_260bpm_fb06"] = snapshot (
            [&] (float& l, float& r)
            {
                const auto wet = delay.process (l, r, 0, 0.6f, 0.8f, 260.0);
                l = wet.left;
                r = wet.right;
            },
            400); // the first repeat arrives after 462 samples
    }
    {
        PunchShaper punch;
        punch.prepare (rate);
        all["punch_a08_s-05"] = snapshot ([&] (float& l, float& r) { punch.process (l, r, 0.8f, -0.5f, 1.0f); });
    }
    {
        BusEq eq;
        eq.prepare (rate);
        all["buseq_6_-4_3_monosub"] =
            snapshot ([&] (float& l, float& r) { eq.process (l, r, 6.0f, -4.0f, 3.0f, true); });
    }
    {
        LofiCrusher lofi;
        lofi.prepare (rate);
        all["lofi_8bit_r05_t04"] =
            snapshot ([&] (float& l, float& r) { lofi.process (l, r, true, 8.0f, 0.5f, 0.4f, 0.9f); });
    }
    for (int mode = 1; mode <= 3; ++mode)
        all["saturate_mode" + std::to_string (mode)] =
            snapshot ([&] (float& l, float& r) { saturateStereo (l, r, mode, 0.7f, 1.0f); });
    {
        GlueCompressor glue;
        glue.prepare (rate);
        all["glue_a08"] = snapshot ([&] (float& l, float& r) { glue.process (l, r, 0.8f, 1.0f); });
    }
    return all;
}

std::string goldenPath()
{
    return std::string (DEZE_SOURCE_DIR) + "/tests/drums/engine/golden/drum_units.txt";
}

std::map<std::string, std::vector<float>> readGolden()
{
    std::map<std::string, std::vector<float>> all;
    std::ifstream in (goldenPath());
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        std::string name;
        fields >> name;
        float value = 0.0f;
        while (fields >> value)
            all[name].push_back (value);
    }
    return all;
}

void writeGolden (const std::map<std::string, std::vector<float>>& all)
{
    std::ofstream out (goldenPath());
    out.precision (9);
    for (const auto& [name, values] : all)
    {
        out << name;
        for (const float v : values)
            out << ' ' << v;
        out << '\n';
    }
}

TEST (DrumUnitsGolden, EveryUnitMatchesItsSnapshot)
{
    const auto current = currentSnapshots();
    if (const char* update = std::getenv ("DEZE_UPDATE_GOLDEN"); update != nullptr && std::string (update) == "1")
    {
        writeGolden (current);
        FAIL() << "golden file rewritten: " << goldenPath();
    }

    const auto golden = readGolden();
    ASSERT_FALSE (golden.empty()) << "missing golden file " << goldenPath();
    ASSERT_EQ (golden.size(), current.size());
    for (const auto& [name, values] : current)
    {
        SCOPED_TRACE (name);
        const auto found = golden.find (name);
        ASSERT_NE (found, golden.end());
        ASSERT_EQ (found->second.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_NEAR (values[i], found->second[i], goldenTolerance)
                << "sample " << i / 2 << (i % 2 ? " right" : " left");
    }
}
} // namespace
} // namespace deze::drums
