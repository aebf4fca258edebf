// A host that prepares more than once around opening a project, through the built bundle
// (JUCE's VST3 hosting): prepared at 48 kHz, the project's state set (four stretched lanes
// streamed from the media host, one of them a 48 kHz file), prepared at 44.1 kHz and at 48 kHz
// again. The media host holds every lane's download until the test lets it go, before,
// between or after the two prepares, so each run takes the order the test chooses. Whatever
// it is, every lane plays its tone at its own pitch on its own bus, offline and live.

#include "loops/plugin/LoopsStateBlob.h"
#include "tests/common/BundleRecall.h"
#include "tests/loops/plugin/RenderTestSupport.h"

using deze::test::MediaHost;

namespace
{
constexpr double finalRate = 48000.0, otherRate = 44100.0;
constexpr int block = 256;
constexpr double tones[4] = {164.81, 220.0, 261.63, 329.63};
constexpr double fileRates[4] = {44100.0, 48000.0, 44100.0, 44100.0};

// When the held downloads are let go, relative to the two prepares after the state.
enum class Release
{
    beforeBoth,
    betweenThem,
    afterBoth,
    staggered // lane 1 before both, lane 2 between them, lanes 3 and 4 after both
};

juce::String idOf (int run, int lane)
{
    return juce::String (8000 + 10 * run + lane);
}

// Four lanes at 100 BPM (stretched to the host's 120), each on its own bus (channels 2 + 2i).
juce::MemoryBlock projectOf (MediaHost& media, int run)
{
    juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": [";
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto id = idOf (run, lane);
        media.serve (id, deze::test::toneWav (tones[lane], 4.8, fileRates[lane]));
        json << (lane > 0 ? "," : "") << "{\"id\": \"" << id << "\", \"title\": \"Tone " << id << "\", \"audioUrl\": \""
             << media.addressOf (id)
             << "\", \"localWavPath\": \"\", \"bpm\": 100, \"outputBusMode\": 1, \"volume\": 1}";
    }
    json << "]}";
    return deze::loops::writeStateBlob (json, {});
}

bool releasedAt (Release release, int lane, int point)
{
    switch (release)
    {
        case Release::beforeBoth:
            return point == 0;
        case Release::betweenThem:
            return point == 1;
        case Release::afterBoth:
            return point == 2;
        case Release::staggered:
            return point == std::min (lane, 2);
    }
    return false;
}

int busChannel (int lane)
{
    return 2 + 2 * lane;
}
} // namespace

TEST (RestoreBetweenPreparesBundle, EveryLanePlaysAtItsPitchWhateverOrderItsLoadTakes)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);

    const Release releases[] = {Release::beforeBoth, Release::betweenThem, Release::afterBoth, Release::staggered};
    for (int run = 0; run < 52; ++run)
    {
        const auto release = releases[run % 4];
        const bool offline = (run / 4) % 2 == 0;
        SCOPED_TRACE ("run " + std::to_string (run) + ", order " + std::to_string (run % 4) +
                      (offline ? ", offline" : ", live"));
        const auto project = projectOf (media, run);
        deze::tools::ServedFault held;
        held.held = true;
        for (int lane = 0; lane < 4; ++lane)
            media.fault (idOf (run, lane), held);

        auto plugin = deze::test::loadBundle (bundle, finalRate, block);
        ASSERT_NE (plugin, nullptr);
        plugin->setNonRealtime (offline);
        deze::host::preparePlugin (*plugin, finalRate, block);
        deze::host::setComponentState (*plugin, project);
        ASSERT_TRUE (deze::test::eventually (
            [&]
            {
                for (int lane = 0; lane < 4; ++lane)
                    if (media.requests (idOf (run, lane)) < 1)
                        return false;
                return true;
            }))
            << "the lanes' downloads never began";

        auto releaseAt = [&] (int point)
        {
            for (int lane = 0; lane < 4; ++lane)
                if (releasedAt (release, lane, point))
                    media.fault (idOf (run, lane), {});
        };
        releaseAt (0);
        deze::host::preparePlugin (*plugin, otherRate, block);
        releaseAt (1);
        deze::host::preparePlugin (*plugin, finalRate, block);
        releaseAt (2);

        // Offline, the render waits for the lanes; live, it plays on until each lane has come
        // in (on a bar line) and sounded for half a second (bounded).
        juce::AudioBuffer<float> audio (plugin->getTotalNumOutputChannels(), 0);
        std::array<int, 4> from{-1, -1, -1, -1};
        auto allHeard = [&]
        {
            for (int lane = 0; lane < 4; ++lane)
                if (from[(size_t) lane] < 0 || audio.getNumSamples() - from[(size_t) lane] < 24000)
                    return false;
            return true;
        };
        const int piece = 48;
        for (int p = 0; p < 200 && !allHeard(); ++p)
        {
            const auto part = deze::host::renderBlocks (*plugin, finalRate, block, piece, {}, audio.getNumSamples());
            const int at = audio.getNumSamples();
            audio.setSize (audio.getNumChannels(), at + part.getNumSamples(), true);
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.copyFrom (ch, at, part, ch, 0, part.getNumSamples());
            for (int lane = 0; lane < 4; ++lane)
                if (from[(size_t) lane] < 0)
                    from[(size_t) lane] = deze::test::firstSound (audio, busChannel (lane), 0.05f);
            if (!offline && !allHeard())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_GE (from[(size_t) lane], 0) << "lane " << lane + 1 << " never sounded";
            if (offline)
            {
                EXPECT_LT (from[(size_t) lane], 100) << "an offline render starts with lane " << lane + 1;
            }
            // The last quarter of a second, half a second or more after every lane came in (a
            // lane's landing can hold the audio thread out for a block or two in a render
            // faster than real time, which a stretched lane takes a moment to settle from).
            const int end = audio.getNumSamples();
            const double hz = deze::test::frequencyOf (audio, busChannel (lane), end - 12000, end, finalRate);
            EXPECT_NEAR (1200.0 * std::log2 (hz / tones[lane]), 0.0, 5.0) << "lane " << lane + 1 << ": " << hz << " Hz";
        }
        media.clearFaults();
        deze::test::deleteExpectingItReturns (std::move (plugin), "after the run");
    }
}

// A restored lane whose loop comes in while the host plays (its download held until then)
// joins on the next bar line and fades in: its first samples rise from zero instead of
// stepping to the loop's level.
TEST (RestoreBetweenPreparesBundle, ALaneThatComesInWhileTheHostPlaysJoinsOnABarLineFadingIn)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const juce::String id = "8901";
    media.serve (id, deze::test::toneWav (441.3, 2.0, finalRate)); // one bar at 120 BPM
    deze::tools::ServedFault held;
    held.held = true;
    media.fault (id, held);
    const auto project = deze::loops::writeStateBlob (
        "{\"syncEnabled\": true, \"arrangerTracks\": [{\"id\": \"" + id + "\", \"title\": \"Sine\", \"audioUrl\": \"" +
            media.addressOf (id) + "\", \"localWavPath\": \"\", \"bpm\": 120, \"outputBusMode\": 1, \"volume\": 1}]}",
        {});

    auto plugin = deze::test::loadBundle (bundle, finalRate, block);
    ASSERT_NE (plugin, nullptr);
    deze::host::preparePlugin (*plugin, finalRate, block);
    juce::AudioBuffer<float> audio (plugin->getTotalNumOutputChannels(), 0);
    auto play = [&] (int blocks)
    {
        const auto part = deze::host::renderBlocks (*plugin, finalRate, block, blocks, {}, audio.getNumSamples());
        const int at = audio.getNumSamples();
        audio.setSize (audio.getNumChannels(), at + part.getNumSamples(), true);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.copyFrom (ch, at, part, ch, 0, part.getNumSamples());
    };
    play (8);
    deze::host::setComponentState (*plugin, project);
    ASSERT_TRUE (deze::test::eventually ([&] { return media.requests (id) >= 1; }));
    play (40);
    media.clearFaults();

    int entry = -1;
    for (int p = 0; p < 400 && (entry < 0 || audio.getNumSamples() - entry < 24000); ++p)
    {
        play (16);
        if (entry < 0)
            entry = deze::test::firstSound (audio, busChannel (0), 1.0e-4f);
        if (entry < 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_GE (entry, 0) << "the lane never came in";
    const double bar = 2.0 * finalRate;
    EXPECT_LE (std::abs (entry - std::round (entry / bar) * bar), 48.0) << "entered at " << entry << ", off the bar";
    EXPECT_GT (entry, 40 * block) << "came in before its download was let go";

    const float level = audio.getMagnitude (busChannel (0), entry + 12000, 4800);
    ASSERT_GT (level, 0.1f);
    // A quarter of a millisecond in, the sine itself is at two thirds of its crest: faded, the
    // lane is far below it; 40 ms in, it is at full level.
    EXPECT_LT (audio.getMagnitude (busChannel (0), entry, 12), 0.15f * level) << "the lane stepped in";
    EXPECT_GT (audio.getMagnitude (busChannel (0), entry + 1920, 120), 0.9f * level) << "the fade is short";
    deze::test::deleteExpectingItReturns (std::move (plugin), "after the entry");
}
