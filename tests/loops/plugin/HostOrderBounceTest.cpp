// A project of "Deze Loops" bounced offline by the built bundle (JUCE's VST3 hosting, a
// temporary home) in each order a host may use: the state restored after the host prepared
// for the bounce, before it prepared at all, and while it was prepared at 44.1 kHz before the
// bounce's 48 kHz. Every order renders the same samples, stretched lanes included (before, a
// lane restored at one rate and brought to another kept what its first decode had measured,
// and its stretched hits landed a sample or two off those of a lane loaded at the final rate).

#include "loops/plugin/LoopsStateBlob.h"
#include "tests/common/BundleRecall.h"
#include "tests/loops/plugin/RenderTestSupport.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Lanes on their own buses from local WAVs: a click loop written at 44.1 kHz at 97 BPM and a
// tone at 48 kHz at 91 BPM, both stretched to the host's 120 (their lengths, whole samples at
// their own rates, come out a fraction of a sample longer at the other), and an unstretched
// click loop.
juce::MemoryBlock project (const juce::File& folder)
{
    const auto clicks =
        deze::test::writeWav (folder, "clicks_97", deze::test::makeClickLoop (44100.0, 97.0, 8.0), 44100.0);
    const auto tone =
        deze::test::writeWav (folder, "tone_91", deze::test::makeTone (8 * 60.0 / 91.0, 48000.0), 48000.0);
    const auto plain =
        deze::test::writeWav (folder, "clicks_120", deze::test::makeClickLoop (44100.0, 120.0, 4.0), 44100.0);
    juce::String json = "{\"syncEnabled\": true, \"arrangerTracks\": [";
    int lane = 0;
    for (const auto& [file, bpm] : {std::pair<juce::File, double> (clicks, 97.0), {tone, 91.0}, {plain, 120.0}})
    {
        ++lane;
        json << (lane > 1 ? "," : "") << "{\"id\": \"" << lane << "\", \"title\": \"" << file.getFileName()
             << "\", \"localWavPath\": \"" << file.getFullPathName() << "\", \"bpm\": " << bpm
             << ", \"outputBusMode\": 1, \"volume\": 1}";
    }
    json << "]}";
    return deze::loops::writeStateBlob (json, {});
}
} // namespace

TEST (HostOrderBounce, AProjectBouncesTheSameWhicheverOrderTheHostUses)
{
    deze::test::TempHome home;
    const auto bundle = deze::test::installBundle (home, DEZE_LOOPS_VST3_MODULE);
    const auto folder = home.home().getChildFile ("loops");
    folder.createDirectory();
    const auto state = project (folder);
    const int blocks = (int) (3.0 * rate / block);

    enum class Order
    {
        stateAfterPrepare,
        stateBeforePrepare,
        stateAt44100
    };
    std::vector<juce::AudioBuffer<float>> renders;
    for (const auto order : {Order::stateAfterPrepare, Order::stateBeforePrepare, Order::stateAt44100})
    {
        auto plugin = deze::test::loadBundle (bundle, rate, block);
        ASSERT_NE (plugin, nullptr);
        if (order == Order::stateAfterPrepare)
            deze::test::prepareOffline (*plugin, rate, block);
        if (order == Order::stateAt44100)
            deze::host::preparePlugin (*plugin, 44100.0, block);
        deze::host::setComponentState (*plugin, state);
        if (order != Order::stateAfterPrepare)
            deze::test::prepareOffline (*plugin, rate, block);
        renders.push_back (deze::host::renderBlocks (*plugin, rate, block, blocks, {}));
        for (const int bus : {2, 4, 6})
            EXPECT_GT (renders.back().getRMSLevel (bus, 0, renders.back().getNumSamples()), 0.005f)
                << "order " << (int) order << ": the lane on channel " << bus << " is not heard";
    }
    for (size_t i = 1; i < renders.size(); ++i)
        for (const int bus : {2, 4, 6})
        {
            juce::AudioBuffer<float> a (2, renders[0].getNumSamples()), b (2, renders[i].getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
            {
                a.copyFrom (ch, 0, renders[0], bus + ch, 0, a.getNumSamples());
                b.copyFrom (ch, 0, renders[i], bus + ch, 0, b.getNumSamples());
            }
            EXPECT_EQ (deze::test::differingSamples (a, b, 1.0e-5f), 0)
                << "order " << i << " against the state restored after the prepare, lane on channel " << bus;
        }
}
