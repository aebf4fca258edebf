// Opening and closing each built bundle's editor (through JUCE's VST3 hosting, on this
// binary's private X server) never forks the host, so the pages its audio thread writes stay
// its own. A fork of the host write-protects every page it has; the next write to each page
// then takes a copy-on-write (minor) fault in the kernel, which is what delays an audio
// thread. The test writes one byte in every page of a 32 MiB buffer before and after each
// step and counts the minor faults of that pass (getrusage of the writing thread), and
// counts this process's forks (pthread_atfork). It first shows, with a fork of its own, that
// a fork makes every page fault here. No durations are measured.

#include "tests/common/ForkCounter.h"
#include "tests/common/TempHome.h"
#include "tests/common/TestTimeouts.h"
#include "tests/common/XvfbDisplay.h"
#include "tools/testhost/HostedEditor.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace
{
// Memory standing for what a host's audio thread writes: 4 KiB pages (no transparent huge
// pages, which would fault once per 2 MiB), every page written once on construction.
class WrittenPages
{
public:
    static constexpr size_t pages = 8192;

    WrittenPages()
        : size (pages * (size_t)::sysconf (_SC_PAGESIZE))
        , memory (
              static_cast<char*> (::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
        if (memory == MAP_FAILED)
            memory = nullptr;
        if (memory != nullptr)
        {
            ::madvise (memory, size, MADV_NOHUGEPAGE);
            writeAll();
        }
    }

    ~WrittenPages()
    {
        if (memory != nullptr)
            ::munmap (memory, size);
    }

    bool ok() const { return memory != nullptr; }

    /** Writes one byte in every page; the minor faults the calling thread took meanwhile. */
    long writeAll()
    {
        const auto before = minorFaults();
        const auto step = (size_t)::sysconf (_SC_PAGESIZE);
        for (size_t at = 0; at < size; at += step)
            memory[at] = (char) (memory[at] + 1);
        return minorFaults() - before;
    }

private:
    static long minorFaults()
    {
        rusage usage{};
        ::getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    }

    size_t size;
    char* memory;
};

// At most this many of the pages may fault in a pass after an editor step: a few for the
// kernel's own reasons, far from the every page a fork costs.
constexpr long fewFaults = (long) WrittenPages::pages / 16;

class EditorOpenPageFaults : public ::testing::TestWithParam<const char*>
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE (deze::test::XvfbDisplay::get().started()) << deze::test::XvfbDisplay::get().failure;
        home = std::make_unique<deze::test::TempHome>();
        // No catalog update leaves this machine.
        const auto maker = home->config().getChildFile ("Deze Audio");
        maker.createDirectory();
        maker.getChildFile ("settings.json")
            .replaceWithText ("{\"autoUpdateCatalog\": false, \"catalogEndpoint\": \"http://127.0.0.1:9/\"}");
        juce::Desktop::getInstance().getDisplays(); // JUCE opens its display and sets its X error handler
        deze::host::ignoreXErrors();
    }

    static void TearDownTestSuite() { home.reset(); }

    static inline std::unique_ptr<deze::test::TempHome> home;
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::string productName (const ::testing::TestParamInfo<const char*>& info)
{
    static const char* const names[] = {"Loops", "Zevir", "Sampler", "Drums"};
    return names[info.index];
}
} // namespace

TEST (EditorOpenPageFaultsMeasure, AForkOfTheHostMakesEveryWrittenPageFault)
{
    WrittenPages written;
    ASSERT_TRUE (written.ok());
    const auto forksBefore = deze::test::forkCount();
    EXPECT_LT (written.writeAll(), fewFaults);

    const auto child = ::fork();
    if (child == 0)
        ::_exit (0);
    ASSERT_GT (child, 0);
    ::waitpid (child, nullptr, 0);

    EXPECT_GE (written.writeAll(), (long) WrittenPages::pages) << "a fork should make every page fault once";
    EXPECT_LT (written.writeAll(), fewFaults);
    EXPECT_EQ (deze::test::forkCount(), forksBefore + 1);
}

TEST_P (EditorOpenPageFaults, OpeningAndClosingTheEditorNeverForksTheHost)
{
    const juce::File module (GetParam());
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    deze::host::preparePlugin (*plugin, 48000.0, 512);
    ASSERT_TRUE (plugin->hasEditor());

    WrittenPages written;
    ASSERT_TRUE (written.ok());
    const auto forksBefore = deze::test::forkCount();
    EXPECT_LT (written.writeAll(), fewFaults) << "before the editor opened";

    deze::host::HostedEditorWindow window (*plugin);
    ASSERT_TRUE (window.isOpen());
    ASSERT_TRUE (window.waitForBrowserProcess ((int) deze::test::pageOpenWait().count()))
        << "the editor's browser process did not start";
    pump (300); // the page starts loading and calls the plug-in
    EXPECT_LT (written.writeAll(), fewFaults) << "after the editor opened";

    window.close();
    pump (300);
    EXPECT_LT (written.writeAll(), fewFaults) << "after the editor closed";
    EXPECT_EQ (deze::test::forkCount(), forksBefore);

    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Bundles, EditorOpenPageFaults,
                          ::testing::Values (DEZE_LOOPS_VST3_MODULE, DEZE_ZEVIR_VST3_MODULE, DEZE_SAMPLER_VST3_MODULE,
                                             DEZE_DRUMS_VST3_MODULE),
                          productName);
