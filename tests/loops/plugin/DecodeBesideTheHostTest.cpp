// A long sound decoding in the background holds nobody else up: a host that prepares (or
// changes its rate) while a lane's WAV is being read gets its prepareToPlay back at once,
// and another lane's load lands meanwhile. What the lane plays in the end is at the rate the
// host settled on. The decode is watched through the file it holds open and the bytes the
// process has read (Linux's /proc/self), so the checks ask for order, never for a duration.

#include "tests/common/TestTimeouts.h"
#include "tests/loops/plugin/RenderTestSupport.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace
{
using namespace deze::test;

struct DecodeBesideTheHost : LaneProcessorTest
{
};

// Whether this process holds a descriptor of `file` open.
bool isOpen (const juce::File& file)
{
    const auto wanted = file.getFullPathName().toStdString();
    DIR* fds = opendir ("/proc/self/fd");
    if (fds == nullptr)
        return false;
    bool open = false;
    while (const auto* entry = readdir (fds))
    {
        char target[4096];
        const auto link = std::string ("/proc/self/fd/") + entry->d_name;
        const auto length = readlink (link.c_str(), target, sizeof (target) - 1);
        if (length > 0 && std::string (target, (size_t) length) == wanted)
            open = true;
    }
    closedir (fds);
    return open;
}

// The bytes this process has read so far, by any call (/proc/self/io's "rchar").
juce::int64 bytesRead()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/io").loadFileAsString()))
        if (line.startsWith ("rchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

// Waits (a minute at most, longer under sanitizers: a bound on a hang) until `file` is open and at least 4 MB have
// been read since `before`: the file is being hashed or decoded, past its first check.
bool waitUntilRead (const juce::File& file, juce::int64 before)
{
    const auto deadline = std::chrono::steady_clock::now() + deze::test::scaledWait (std::chrono::seconds (60));
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (bytesRead() - before >= (4 << 20) && isOpen (file))
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Waits (a minute at most, longer under sanitizers) until `done` holds.
template <typename Done> bool waitFor (Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + deze::test::scaledWait (std::chrono::seconds (60));
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// Frequency of channel 0 from its rising zero crossings after `from`.
double frequencyOf (const juce::AudioBuffer<float>& audio, int from, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = std::max (1, from); i < audio.getNumSamples(); ++i)
    {
        const float a = audio.getSample (0, i - 1), b = audio.getSample (0, i);
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = (i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// A five-minute tone (53 MB of WAV): long enough that its decode is still reading when the
// host calls in.
juce::File longTone (const juce::File& dir)
{
    const auto file = dir.getChildFile ("long-tone.wav");
    if (!file.existsAsFile())
        writeWav (dir, "long-tone", makeTone (300.0, 44100.0, 0.3f), 44100.0);
    return file;
}
} // namespace

// A lane's long WAV decodes on a loader thread; meanwhile the host prepares at 48 kHz and the
// page loads a short sound into lane 2. Both return while the long WAV is still being read.
// The long sound, decoded for 44.1 kHz when the rate changed, lands at 48 kHz and in tune.
TEST_F (DecodeBesideTheHost, PrepareAndOtherLoadsNeverWaitForALaneDecode)
{
    const auto file = longTone (scratch());
    const auto shortTone = writeWav (scratch(), "short-tone", makeTone (2.0, 44100.0, 0.3f), 44100.0);

    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    std::atomic<bool> longLoaded{false};
    const auto before = bytesRead();
    std::thread loader (
        [&] { longLoaded = p.loadLaneFromFile (0, file.getFullPathName(), "long", "Long 120bpm", 1.0f, 120.0, true); });

    if (!waitUntilRead (file, before))
    {
        loader.join();
        FAIL() << "the long WAV was never read";
    }

    ASSERT_TRUE (p.loadLaneFromFile (1, shortTone.getFullPathName(), "short", "Short 120bpm", 1.0f, 120.0, false));
    EXPECT_FALSE (p.lanes[0].isLoaded.load()) << "the short sound's load waited for the long decode";

    rig.rate = 48000.0;
    rig.head.rate = 48000.0;
    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.lanes[0].isLoaded.load()) << "prepareToPlay waited for the long decode";

    loader.join();
    ASSERT_TRUE (longLoaded.load());
    EXPECT_EQ (p.lanes[0].audioSampleRate.load(), 48000.0);
    EXPECT_NEAR (p.lanes[0].durationSeconds.load(), 300.0, 0.001);
    ASSERT_TRUE (waitFor ([&] { return p.lanes[1].audioSampleRate.load() == 48000.0; }))
        << "the rate worker brings the short sound along";
    p.setLaneMix (1, 1.0f, true, false, false);
    const auto audio = rig.capture (200, 0, 1);
    EXPECT_NEAR (1200.0 * std::log2 (frequencyOf (audio, 9600, 48000.0) / 220.0), 0.0, 5.0);
}

// The rate worker decodes a lane's WAV again after the host moved to 48 kHz; before it is
// done the host moves on to 96 kHz. That second prepareToPlay returns without the 48 kHz
// decode having landed, and the lane ends up at 96 kHz, in tune.
TEST_F (DecodeBesideTheHost, ARateChangeNeverWaitsForTheDecodeOfTheOneBefore)
{
    const auto file = longTone (scratch());

    RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    ASSERT_TRUE (p.loadLaneFromFile (0, file.getFullPathName(), "long", "Long 120bpm", 1.0f, 120.0, true));
    ASSERT_EQ (p.lanes[0].audioSampleRate.load(), 44100.0);

    const auto before = bytesRead();
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitUntilRead (file, before)) << "the rate worker never read the WAV again";

    rig.rate = 96000.0;
    rig.head.rate = 96000.0;
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.lanes[0].audioSampleRate.load(), 44100.0)
        << "prepareToPlay waited for the 48 kHz decode, which landed";

    ASSERT_TRUE (waitFor ([&] { return p.lanes[0].audioSampleRate.load() == 96000.0; }));
    EXPECT_NEAR (p.lanes[0].durationSeconds.load(), 300.0, 0.001);
    const auto audio = rig.capture (400, 0, 1);
    EXPECT_NEAR (1200.0 * std::log2 (frequencyOf (audio, 19200, 96000.0) / 220.0), 0.0, 5.0);
}
