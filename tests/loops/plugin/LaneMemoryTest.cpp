// A loop longer than the memory the process has left: its lane refuses it with that cause
// (words the page shows), and the instance goes on. Run in a child process whose address
// space is limited to a little more than it uses, so "the machine" is small whatever this
// one holds.

#include "tests/loops/plugin/RenderTestSupport.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace
{
using namespace deze::test;

struct LaneMemory : LaneProcessorTest
{
};

// The process's address space in use now, in bytes ("VmSize" of /proc/self/status).
std::size_t addressSpaceInUse()
{
    std::ifstream in ("/proc/self/status");
    std::string key;
    while (in >> key)
    {
        long long kilobytes = 0;
        if (key == "VmSize:" && in >> kilobytes)
            return (std::size_t) kilobytes * 1024;
        in.ignore (1 << 16, '\n');
    }
    return 0;
}
} // namespace

TEST_F (LaneMemory, ALoopLargerThanTheMemoryLeftIsRefusedWithThatCause)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Two minutes at 44.1 kHz: 42 MB decoded, 46 MB at 48 kHz; the child has 24 MB to spare.
    const auto file = writeWav (scratch(), "Long 120bpm", makeTone (120.0, 44100.0), 44100.0);
    EXPECT_EXIT (
        {
            DazoVozovaAudioProcessor p;
            p.prepareToPlay (48000.0, 512);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = addressSpaceInUse() + (24u << 20);
            setrlimit (RLIMIT_AS, &limit);
            const bool loaded = p.loadLaneFromFile (0, file.getFullPathName(), "1", "Long 120bpm", 1.0f, 120.0, false);
            const auto cause = p.loadFailureOf (0);
            std::fprintf (stderr, "loaded: %d, cause: %s\n", (int) loaded, cause.toRawUTF8());
            std::_Exit (!loaded && !p.lanes[0].isLoaded.load() && cause.contains ("too little memory") ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "cause: this computer has too little memory free for it");
}
