#include "tests/loops/plugin/LaneTestSupport.h"

#include <atomic>
#include <memory>
#include <thread>

using deze::platform::WorkerStop;
using namespace deze::test;

namespace
{
using ProcessorWorkers = LaneProcessorTest;
} // namespace

// The host may destroy the processor while the editor's workers are still loading lanes into
// it: the destructor must stop them and wait before anything they use goes away. Under
// AddressSanitizer a destructor that did not wait shows as a use after free.
TEST_F (ProcessorWorkers, DestroyingTheProcessorWaitsForWorkersStillLoadingLanes)
{
    auto processor = std::make_unique<DazoVozovaAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    const auto bytes = wavBytes (makeTone (2.0, 48000.0), 48000.0);

    constexpr int workerCount = 3;
    // One bit a lane: the processor goes only after every worker has loaded its own lane once
    // (a total count could be reached by one fast worker while another has not loaded yet).
    auto loadedLanes = std::make_shared<std::atomic<int>> (0);
    auto returned = std::make_shared<std::atomic<int>> (0);
    for (int lane = 0; lane < workerCount; ++lane)
    {
        ASSERT_TRUE (processor->workers.start (
            [owner = processor.get(), bytes, loadedLanes, returned, lane] (const WorkerStop& stop)
            {
                while (!stop.requested())
                {
                    juce::Array<float> peaks;
                    double seconds = 0.0;
                    if (owner->loadLaneFromBytes (lane, bytes, false, "sound-" + juce::String (lane), "Tone", 1.0f,
                                                  true, 120.0, false, &peaks, &seconds))
                        loadedLanes->fetch_or (1 << lane);
                }
                // Still inside the processor's life: the lane it loaded is there to read.
                if (owner->lanes[(size_t) lane].isLoaded.load())
                    ++*returned;
            }));
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    constexpr int allLanes = (1 << workerCount) - 1;
    while (loadedLanes->load() != allLanes && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_EQ (loadedLanes->load(), allLanes) << "a worker never loaded its lane";

    processor.reset(); // while the workers are mid-load
    EXPECT_EQ (returned->load(), workerCount) << "every worker returned before the processor was gone";
}
