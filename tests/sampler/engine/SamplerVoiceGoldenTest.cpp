// Golden snapshots of the voice engine's output in busy scenes: grain reading with unison and
// ping-pong loops, pitch by speed through a forward loop's crossfade, a reversed one-shot,
// with glide, drift, the LFO on pitch, the mod wheel, a driven resonant filter and a voice
// stolen into a tail every block; and grains whose A/B mix the LFO moves across the mute of a
// layer while notes are released and end. They guard rewrites of the reading and rendering
// code whose output must stay the same.
//
// To print new values (after a deliberate change of the sound), run
//   DEZE_PRINT_GOLDEN=1 ./sampler_engine_tests --gtest_filter='SamplerVoiceGolden*'
// and paste the printed rows over `expected` below.

#include "sampler/engine/SamplerVoices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace deze::sampler;

namespace
{
// The expected tables depend on these constants and on the tone below; changing any of them calls
// for newly printed values.
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr int warmUpBlocks = 150; // 0.2 s: grains restart, tails start and fade
constexpr int snapshotPoints = 24;
// 97 shares no factor with the block size of 64, so the points fall at different offsets within
// their blocks: 0, 33, 2, 35 and so on. A fault at one place in a block is then less likely to
// slip between them.
constexpr int pointSpacing = 97; // samples between snapshot points

/** A few partials with a slow swell, so every grain restart finds real zero crossings. */
std::vector<float> tone (double hz, double sourceRate, double seconds, double phase)
{
    std::vector<float> out ((size_t) (seconds * sourceRate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Time comes from the source's own rate, so the pitch in Hz is the same whichever rate a
        // layer is stored at.
        const double t = (double) i / sourceRate;
        double v = 0.0;
        // Partial h has level 1/h and phase * h, which shifts all four partials by the same time
        // and keeps the wave's shape. At 110 Hz a phase of 0.3 is a shift of about 0.43 ms.
        for (int h = 1; h <= 4; ++h)
            v += std::sin (2.0 * M_PI * hz * h * t + phase * h) / h;
        // The swell factor moves between 0.2 and 1.0 over two seconds, so the tone never fades out
        // completely. The partials sum to at most 2.083, which keeps the peak below 0.3 * 2.083 =
        // 0.625.
        out[i] = (float) (0.3 * v * (0.6 + 0.4 * std::sin (2.0 * M_PI * 0.5 * t)));
    }
    return out;
}

// Settings that differ between the golden cases; index 0 of each pair is layer A and index 1 is
// layer B. The cases fill it by position, so reordering fields changes their meaning. The last
// field has a default, which lets the first three cases omit it.
struct Scene
{
    int pitchMode[2], loopMode[2];
    bool reverse[2];
    int unison;
    int filterMode;
    // The LFO sweeps the A/B mix past layer A's mute; a key goes up every block, B's release short.
    bool mixLfoAndReleases = false;
};

// Owns an engine together with the parameter values and sample data it points into. The engine
// holds raw addresses of these members, so a Rig has to stay where it was built and its channel
// vectors must not be resized afterwards.
struct Rig
{
    SamplerVoiceEngine engine;
    std::atomic<float> layerValues[2][(int) LayerValue::count];
    std::atomic<float> voiceValues[(int) VoiceValue::count];
    std::vector<float> channels[2][2];
    int nextNote = 0;
    bool releases = false;

    explicit Rig (const Scene& scene)
    {
        // Every parameter gets its default before its address is handed over. The scene's changes
        // further down write to the same atomics, so the pointers need no second pass.
        for (int L = 0; L < 2; ++L)
            for (int p = 0; p < (int) LayerValue::count; ++p)
            {
                layerValues[L][p] = layerParameterDefault ((LayerValue) p);
                engine.params.layer[L][p] = &layerValues[L][p];
            }
        for (int p = 0; p < (int) VoiceValue::count; ++p)
        {
            voiceValues[p] = voiceParameterDefault ((VoiceValue) p);
            engine.params.voice[p] = &voiceValues[p];
        }
        // Layer B's source is at 44.1 kHz while the engine is prepared at 48 kHz, so the scenes
        // cover a source rate that differs from the output rate as well as one that matches.
        const double rates[2] = {48000.0, 44100.0};
        for (int L = 0; L < 2; ++L)
        {
            // The right channel gets a phase of 0.3 and the left 0, so swapped or merged channels
            // would show up in the snapshot.
            for (int c = 0; c < 2; ++c)
                channels[L][c] = tone (L == 0 ? 110.0 : 164.8, rates[L], 3.0, 0.3 * c);
            auto& in = engine.layers[L];
            in.loaded = true;
            in.left = channels[L][0].data();
            in.right = channels[L][1].data();
            in.length = (int) channels[L][0].size();
            in.sourceRate = rates[L];
            in.rootMidiNote = 48;
            in.pitchMode = scene.pitchMode[L];
            in.loopMode = scene.loopMode[L];
            in.reverse = scene.reverse[L];
            in.filterMode = scene.filterMode;
            in.loopStartNorm = 0.1f;
            in.loopEndNorm = 0.35f;
            in.loopXfadeNorm = 0.05f;
            layerValues[L][(int) LayerValue::filterCutoff] = 2500.0f;
            layerValues[L][(int) LayerValue::filterResonance] = 0.6f;
            layerValues[L][(int) LayerValue::filterDrive] = 0.5f;
            layerValues[L][(int) LayerValue::filterEnvAmt] = 0.4f;
            layerValues[L][(int) LayerValue::ampAttack] = 5.0f;
        }
        auto& settings = *engine.settings;
        settings.unisonVoices = scene.unison;
        settings.lfoTarget = 1;
        settings.modWheelValue = 0.5f;
        voiceValues[(int) VoiceValue::lfoDepth] = 0.3f;
        voiceValues[(int) VoiceValue::analogDrift] = 0.6f;
        voiceValues[(int) VoiceValue::glideTime] = 120.0f;
        voiceValues[(int) VoiceValue::unisonDetune] = 0.4f;
        // Has to follow the common values above, because it overrides the LFO target and depth set
        // there.
        if (scene.mixLfoAndReleases)
        {
            settings.lfoTarget = 2;
            voiceValues[(int) VoiceValue::abMix] = 0.6f;
            voiceValues[(int) VoiceValue::lfoDepth] = 1.0f;
            voiceValues[(int) VoiceValue::lfoRate] = 7.0f;
            for (int L = 0; L < 2; ++L)
                layerValues[L][(int) LayerValue::ampRelease] = L == 0 ? 150.0f : 20.0f;
        }
        releases = scene.mixLfoAndReleases;
        // Parameters, layers and settings are all in place before prepare, and prepare runs before
        // the first note.
        engine.prepare (rate);
        // Starts as many notes as there are playing voices, three semitones apart from key 36, so
        // the engine is already full when block() adds its first note.
        for (int i = 0; i < numPlayingVoices; ++i)
            engine.noteOn (36 + 3 * i, 0.5f + 0.03f * (float) i);
    }

    // Plays one new key, optionally releases an earlier one, then renders, so note events come
    // before the block's audio. Keys run from 84 to 107 and repeat after 24 blocks.
    void block (float* left, float* right)
    {
        engine.noteOn (84 + (nextNote++ % 24), 0.8f); // steals the oldest voice into a tail
        // nextNote is already incremented here, so adding 20 modulo 24 means three keys back
        // without going negative. In the fourth block key 87 is played, nextNote is 4 and key 84
        // is released. The first three blocks name keys 105 to 107, which block() hasn't played
        // yet.
        if (releases)
            engine.noteOff (84 + (nextNote + 20) % 24); // the key played three blocks ago
        engine.render (blockSize, left, right, true);
    }
};

// Renders a scene from a fresh rig and returns 24 stereo points as left, right, left, right.
// Building a new rig each time keeps voices and LFO state from carrying over between scenes.
std::vector<float> snapshot (const Scene& scene)
{
    // On the heap, which keeps the engine and its value arrays off the stack.
    auto rig = std::make_unique<Rig> (scene);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    for (int b = 0; b < warmUpBlocks; ++b)
    {
        // Cleared before each block so that the buffers hold this block's output alone, even where
        // render adds to what is there.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        rig->block (left.data(), right.data());
    }
    std::vector<float> out;
    // Counts from the end of the warm-up and runs on across blocks, so the spacing ignores block
    // borders: sample 97 is offset 33 of the second block.
    int sample = 0;
    // The last point is sample 23 * 97 = 2231, so this takes 35 blocks.
    while ((int) out.size() < 2 * snapshotPoints)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        rig->block (left.data(), right.data());
        for (int t = 0; t < blockSize && (int) out.size() < 2 * snapshotPoints; ++t, ++sample)
            if (sample % pointSpacing == 0)
            {
                out.push_back (left[(size_t) t]);
                out.push_back (right[(size_t) t]);
            }
    }
    return out;
}
} // namespace

TEST (SamplerVoiceGolden, BusyScenesRenderAsBefore)
{
    struct Case
    {
        const char* name;
        Scene scene;
        // Same layout as snapshot() returns, three stereo points to a row. Raising snapshotPoints
        // without new values would still compile, with the added entries set to zero.
        float expected[2 * snapshotPoints];
    };
    // clang-format off
    const Case cases[] = {
        {"grains, ping-pong, unison 4", {{1, 1}, {2, 2}, {false, false}, 4, 0}, {
          2.0970568e-01f, 1.1293513e-01f, -1.2108214e+00f, 4.9338669e-02f, -9.3751587e-03f, 5.3652382e-01f,
          4.7316602e-01f, -1.8210348e-01f, -7.1953118e-01f, -2.7591360e-01f, -2.9881656e-01f, 3.4499902e-01f,
          -4.5499980e-02f, -2.4427015e-01f, -3.2736126e-02f, -8.2654518e-01f, -5.7489461e-01f, -3.5372260e-01f,
          2.9971966e-01f, 1.1248074e-01f, 2.9797387e-01f, 6.6060759e-02f, -6.7510295e-01f, -3.3504426e-01f,
          1.3952543e+00f, 5.3463447e-01f, 6.1635457e-02f, 5.2878940e-01f, -4.1432160e-01f, -8.1517923e-01f,
          3.1565848e-01f, 8.0112296e-01f, 1.5743617e-02f, -2.6807135e-01f, 1.6613749e-01f, -1.0289607e+00f,
          2.7999541e-01f, 5.7813305e-01f, -6.2259030e-01f, 2.7033257e-01f, 4.7796589e-01f, 3.7345409e-01f,
          4.1745558e-01f, -1.6307645e-01f, -3.2715452e-01f, 8.8789910e-02f, -9.3303519e-01f, -2.5984126e-01f,
         }},
        {"speed, forward loop crossfade, unison 2", {{0, 0}, {1, 1}, {false, false}, 2, 1}, {
          -3.8893074e-03f, 7.9424715e-01f, -1.0147980e+00f, -3.5704091e-01f, -2.7770117e-01f, 1.2201411e+00f,
          4.9080044e-01f, -2.1575965e-01f, -1.0073746e+00f, -5.3760648e-01f, -8.9862198e-01f, 1.1374679e+00f,
          5.5180776e-01f, -1.0249568e+00f, 5.7427156e-01f, -4.2491347e-01f, -6.8953937e-01f, 4.0322208e-01f,
          -5.2968079e-01f, 3.5441068e-01f, 1.1974093e+00f, -1.0778978e+00f, -1.2888771e+00f, -8.1219101e-01f,
          6.3236904e-01f, 1.0445726e+00f, 3.3872142e-01f, 4.5209855e-02f, -1.1329894e+00f, -8.4609270e-01f,
          6.2283897e-01f, 1.6284646e+00f, 6.4881343e-01f, -7.5842631e-01f, -8.1295604e-01f, -5.5689864e-02f,
          7.2794604e-01f, 8.7147689e-01f, -6.2590137e-02f, -1.5339723e+00f, -3.5801077e-01f, 3.7731230e-04f,
          7.1070051e-01f, 2.9689026e-01f, -1.5844401e+00f, 4.6433565e-01f, -3.5611829e-01f, -2.9480401e-01f,
         }},
        {"grains and speed, reversed one-shots, unison 4", {{1, 0}, {0, 0}, {true, true}, 4, 3}, {
          1.8159254e-01f, 2.4557488e-01f, 9.2918903e-02f, -4.1139781e-02f, -2.8829411e-01f, -2.4852239e-01f,
          -5.8029264e-02f, 6.5287516e-02f, 1.3951004e-01f, 1.5128839e-01f, 9.4821081e-03f, 2.3228724e-02f,
          -1.8061535e-01f, -1.7614438e-01f, -3.8819116e-02f, 5.9875296e-03f, 3.4959514e-03f, 1.3584825e-01f,
          -1.2048415e-01f, -6.1648812e-02f, 4.3036796e-02f, 5.0564643e-02f, -2.9804979e-02f, 5.8099985e-02f,
          -1.2357200e-02f, -3.1519458e-02f, -6.7529306e-03f, -5.9955776e-02f, -2.1663316e-02f, 1.0513296e-01f,
          1.5631990e-01f, 1.0140955e-01f, -8.2211755e-03f, -1.9985171e-01f, -1.2598138e-01f, 4.3745153e-03f,
          1.7714836e-01f, 2.9031068e-01f, 6.9935136e-02f, -8.7215707e-02f, -2.6808643e-01f, -1.5780286e-01f,
          1.2350118e-02f, 6.3127726e-02f, 2.2309873e-01f, 2.0863524e-01f, -6.3500628e-02f, -8.9719757e-02f,
         }},
        {"grains, forward loops, the mix LFO muting a layer, notes released", {{1, 1}, {1, 1}, {false, false}, 3, 2, true}, {
          -1.0765553e-01f, -6.2410805e-02f, -6.6032954e-02f, 9.2987426e-02f, 6.8990111e-02f, 2.0957073e-02f,
          3.4380309e-02f, 9.4319887e-02f, 2.9854054e-02f, 7.4210718e-02f, 7.5483009e-02f, 7.0492275e-02f,
          -1.2122178e-01f, -3.7105639e-02f, 4.5588285e-02f, 5.1366106e-02f, 1.4865817e-01f, 5.4527640e-02f,
          -4.5549486e-02f, -1.2325747e-01f, -1.5653642e-01f, -1.1488526e-01f, 2.2775801e-02f, 1.8255647e-01f,
          -3.4487996e-02f, 2.8166002e-02f, 4.5468789e-02f, -6.6041298e-02f, -5.4217605e-03f, 4.4778060e-02f,
          -1.0089257e-01f, -7.4824551e-03f, 5.4474931e-02f, -1.1178321e-01f, -4.7764694e-04f, 3.5934143e-02f,
          -7.1238503e-02f, -7.1962669e-02f, 8.7275088e-02f, -3.9813761e-02f, 2.3725251e-02f, 8.3335005e-02f,
          -1.3683914e-01f, -9.6956186e-02f, 4.5274176e-02f, 3.4963254e-02f, 1.3448958e-01f, 9.6058689e-02f,
         }},
    };
    // clang-format on

    const bool print = std::getenv ("DEZE_PRINT_GOLDEN") != nullptr;
    for (const auto& c : cases)
    {
        const auto got = snapshot (c.scene);
        // Only the variable's presence counts, so even an empty or 0 value turns printing on.
        // Printing skips the checks, so a run in this mode says nothing about whether the sound
        // has changed.
        if (print)
        {
            std::printf ("%s:\n", c.name);
            // Writes eight significant digits with an f suffix and six values to a line, ready to
            // paste as float literals.
            for (size_t i = 0; i < got.size(); ++i)
                std::printf ("%.7ef,%s", got[i], i % 6 == 5 ? "\n" : " ");
            continue;
        }
        float loudest = 0.0f;
        for (size_t i = 0; i < got.size(); ++i)
        {
            // The tolerance is absolute, so it is looser in proportion for quiet points: at an
            // expected 3.77e-04 it allows about 5 percent. In the message i / 2 is the point and
            // an odd i the right channel, so index 7 reads as point 3 right.
            EXPECT_NEAR (got[i], c.expected[i], 2.0e-5f)
                << c.name << " point " << i / 2 << (i % 2 ? " right" : " left");
            loudest = std::max (loudest, std::abs (got[i]));
        }
        // Without this, a silent engine would pass against a table printed while it was silent.
        EXPECT_GT (loudest, 0.01f) << c.name << ": the scene must sound";
    }
}
