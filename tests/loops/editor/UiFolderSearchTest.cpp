// The search for the page's folder: candidate order, what counts as a page folder, the log
// lines, the fall-backs, and the places read from this system.
#include "loops/editor/LoopsPageProfile.h"
#include "suite/editor/UiResourceProvider.h"
#include "suite/log/DiagnosticLog.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace deze;
using namespace deze::loops;

namespace
{
const auto loopsUi = loopsUiFolderProfile();

class UiFolderSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = home.home().getChildFile ("places");
        ASSERT_TRUE (root.createDirectory());
        module = root.getChildFile ("bundles/Deze Loops.vst3/Contents/x86_64-linux/Deze Loops.so");
        ASSERT_TRUE (module.create());

        places.overrideValue = root.getChildFile ("override").getFullPathName();
        places.developerFolder = root.getChildFile ("checkout/loops/ui");
        places.moduleFile = module;
        places.userMakerFolder = root.getChildFile ("config/Deze Audio");
        places.machineMakerFolder = root.getChildFile ("opt/Deze Audio");
        places.systemVst3Folder = root.getChildFile ("usr/lib/vst3");
        places.userVst3Folder = root.getChildFile ("home/.vst3");
    }

    static void makePage (const juce::File& folder) { ASSERT_TRUE (folder.getChildFile ("index.html").create()); }

    static juce::String lastLogMessage()
    {
        auto lines = juce::StringArray::fromLines (deze::diagnosticLogFile().loadFileAsString());
        lines.removeEmptyStrings();
        if (lines.isEmpty())
            return {};
        return lines[lines.size() - 1].fromFirstOccurrenceOf ("] ", false, false);
    }

    // logDiagnosticOnce skips a line equal to the one before: tests that expect a repeated
    // line in their own fresh log write a different one first.
    static void separateLog() { deze::logDiagnosticOnce ("test: " + juce::Uuid().toString()); }

    deze::test::TempHome home;
    juce::File root, module;
    UiFolderSearchPlaces places;
};
} // namespace

TEST_F (UiFolderSearch, CandidatesComeInOrderAndTheFirstFolderWithAPageWinsAndIsLogged)
{
    const auto bundle = root.getChildFile ("bundles/Deze Loops.vst3");
    struct Expected
    {
        juce::File folder;
        const char* message;
    };
    places.namedFolder = root.getChildFile ("named");
    const std::vector<Expected> order{
        {root.getChildFile ("named"), "UI: Using the page folder the program named: "},
        {root.getChildFile ("override"), "UI: Using DAZO_VOZOVA_UI_DIR override: "},
        {places.developerFolder, "UI: Using live developer workspace UI: "},
        {bundle.getChildFile ("Contents/Resources/ui"), "UI: Found in VST3 bundle: "},
        {bundle.getChildFile ("Resources/ui"), "UI: Found in VST3 bundle: "},
        {bundle.getChildFile ("ui"), "UI: Found in VST3 bundle: "},
        {bundle.getChildFile ("Contents/ui"), "UI: Found in VST3 bundle: "},
        {bundle.getChildFile ("Contents/x86_64-linux/ui"), "UI: Found in VST3 bundle: "},
        {root.getChildFile ("config/Deze Audio/ui"), "UI: Found in User AppData: "},
        {root.getChildFile ("opt/Deze Audio/ui"), "UI: Found in ProgramData: "},
        {root.getChildFile ("usr/lib/vst3/Deze Loops.vst3/Contents/Resources/ui"),
         "UI: Found in system VST3 directory: "},
        {root.getChildFile ("usr/lib/vst3/Deze Loops.vst3/ui"), "UI: Found in system VST3 directory: "},
        {root.getChildFile ("home/.vst3/Deze Loops.vst3/Contents/Resources/ui"),
         "UI: Found in system VST3 directory: "},
        {root.getChildFile ("home/.vst3/Deze Loops.vst3/ui"), "UI: Found in system VST3 directory: "},
        {root.getChildFile ("usr/lib/vst3/Dazo Vozova.vst3/Contents/Resources/ui"),
         "UI: Found in system VST3 directory: "},
        {root.getChildFile ("home/.vst3/Dazo Vozova.vst3/Contents/Resources/ui"),
         "UI: Found in system VST3 directory: "},
        {places.developerFolder, "UI: Falling back to dev workspace path: "}};

    const auto candidates = uiFolderCandidates (loopsUi, places);
    ASSERT_EQ (candidates.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ (candidates[i].folder, order[i].folder) << i;
        EXPECT_EQ (candidates[i].message, order[i].message) << i;
    }

    // With every folder holding a page, each in turn wins until its page goes.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        makePage (order[i].folder);
    for (size_t i = 0; i + 1 < order.size(); ++i)
    {
        SCOPED_TRACE (order[i].folder.getFullPathName());
        EXPECT_EQ (findUiDirectory (loopsUi, places), order[i].folder);
        EXPECT_EQ (lastLogMessage(), order[i].message + order[i].folder.getFullPathName());
        ASSERT_TRUE (order[i].folder.getChildFile ("index.html").deleteFile());
    }
}

TEST_F (UiFolderSearch, OnlyAFolderWithAnIndexHtmlFileCounts)
{
    makePage (places.developerFolder);

    // The override names a folder without a page, then a file, then a folder whose
    // "index.html" is itself a folder: each time the search goes on to the developer folder.
    ASSERT_TRUE (root.getChildFile ("override").createDirectory());
    EXPECT_EQ (findUiDirectory (loopsUi, places), places.developerFolder);
    places.overrideValue = module.getFullPathName();
    EXPECT_EQ (findUiDirectory (loopsUi, places), places.developerFolder);
    ASSERT_TRUE (root.getChildFile ("override/index.html").createDirectory());
    places.overrideValue = root.getChildFile ("override").getFullPathName();
    EXPECT_FALSE (hasIndexHtml (root.getChildFile ("override")));
    EXPECT_EQ (findUiDirectory (loopsUi, places), places.developerFolder);
}

TEST_F (UiFolderSearch, ARelativeOverrideNeverNamesTheHostsWorkingFolder)
{
    // The host's working folder holds a "ui" folder with a page: a relative override must not
    // reach it, and no candidate lies there.
    const auto working = root.getChildFile ("host-working-folder");
    makePage (working.getChildFile ("ui"));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (working.setAsCurrentWorkingDirectory());

    places.overrideValue = "ui";
    places.developerFolder = juce::File();
    places.moduleFile = juce::File();
    const auto found = findUiDirectory (loopsUi, places);
    for (const auto& candidate : uiFolderCandidates (loopsUi, places))
        EXPECT_FALSE (candidate.folder.isAChildOf (working)) << candidate.folder.getFullPathName();
    previous.setAsCurrentWorkingDirectory();
    EXPECT_FALSE (found.isAChildOf (working));
    EXPECT_TRUE (found.getFullPathName().isEmpty());
}

TEST_F (UiFolderSearch, ModuleFolderCandidatesNeedAnExistingModuleFile)
{
    places.moduleFile = root.getChildFile ("gone/Contents/x86_64-linux/Deze Loops.so");
    makePage (root.getChildFile ("gone/Contents/Resources/ui"));
    places.developerFolder = juce::File();
    for (const auto& candidate : uiFolderCandidates (loopsUi, places))
        EXPECT_NE (candidate.message, "UI: Found in VST3 bundle: ");

    places.moduleFile = root.getChildFile ("bundles/Deze Loops.vst3/Contents/x86_64-linux"); // a folder
    for (const auto& candidate : uiFolderCandidates (loopsUi, places))
        EXPECT_NE (candidate.message, "UI: Found in VST3 bundle: ");
}

TEST_F (UiFolderSearch, NothingValidLogsTheErrorAndNamesAFolderForTheErrorPage)
{
    const juce::String error = "UI ERROR: Could not locate a valid UI directory containing index.html! Returning "
                               "devPath fallback.";
    separateLog();
    EXPECT_EQ (findUiDirectory (loopsUi, places), places.developerFolder);
    EXPECT_EQ (lastLogMessage(), error);

    // A build without a developer folder names the bundle's own resource folder instead.
    places.developerFolder = juce::File();
    separateLog();
    EXPECT_EQ (findUiDirectory (loopsUi, places), root.getChildFile ("bundles/Deze Loops.vst3/Contents/Resources/ui"));
    EXPECT_EQ (lastLogMessage(), error);

    places.moduleFile = juce::File();
    EXPECT_EQ (findUiDirectory (loopsUi, places), juce::File());
}

TEST_F (UiFolderSearch, SystemPlacesOfThisBuild)
{
    const auto override = root.getChildFile ("from-environment");
    makePage (override);
    ASSERT_EQ (::setenv ("DAZO_VOZOVA_UI_DIR", override.getFullPathName().toRawUTF8(), 1), 0);
    const auto found = findUiDirectory (loopsUi);
    const auto system = UiFolderSearchPlaces::fromSystem (loopsUi);
    ::unsetenv ("DAZO_VOZOVA_UI_DIR");
    EXPECT_EQ (found, override);
    EXPECT_EQ (lastLogMessage(), "UI: Using DAZO_VOZOVA_UI_DIR override: " + override.getFullPathName());
    EXPECT_TRUE (UiFolderSearchPlaces::fromSystem (loopsUi).overrideValue.isEmpty());

    // The module is found from the code's own address: here the test program itself.
    char exe[4096] = {};
    ASSERT_GT (::readlink ("/proc/self/exe", exe, sizeof (exe) - 1), 0);
    EXPECT_EQ (system.moduleFile, juce::File (exe));

    EXPECT_EQ (system.userMakerFolder, home.config().getChildFile ("Deze Audio"));
    EXPECT_EQ (system.machineMakerFolder, juce::File ("/opt/Deze Audio"));
    EXPECT_EQ (system.systemVst3Folder, juce::File ("/usr/lib/vst3"));
    EXPECT_EQ (system.userVst3Folder, home.home().getChildFile (".vst3"));

    // The checkout's page and kit only when the developer asks for them: a bundle built here
    // serves the page it carries, whatever the checkout holds later. (The kit this test
    // program names for its editors is set aside meanwhile.)
    const auto namedBefore = namedPageFolders();
    setNamedPageFolders ({});
    EXPECT_EQ (system.developerFolder, juce::File());
    EXPECT_EQ (developerKitFolder(), juce::File());
    ASSERT_EQ (::setenv (checkoutPagesVariable, "1", 1), 0);
    const auto asked = UiFolderSearchPlaces::fromSystem (loopsUi);
    const auto askedKit = developerKitFolder();
    ASSERT_EQ (::setenv (checkoutPagesVariable, "0", 1), 0);
    EXPECT_EQ (UiFolderSearchPlaces::fromSystem (loopsUi).developerFolder, juce::File()) << "0 asks for nothing";
    EXPECT_EQ (developerKitFolder(), juce::File());
    ::unsetenv (checkoutPagesVariable);
    setNamedPageFolders (namedBefore);
#if DEZE_DEVELOPER_BUILD
    const juce::File checkoutUi (DEZE_SOURCE_DIR "/loops/ui");
    const juce::File checkoutKit (DEZE_SOURCE_DIR "/suite/ui");
    EXPECT_EQ (asked.developerFolder, isInTrustedPlace (checkoutUi) ? checkoutUi : juce::File());
    EXPECT_EQ (askedKit, isInTrustedPlace (checkoutKit) ? checkoutKit : juce::File());
#else
    EXPECT_EQ (asked.developerFolder, juce::File());
    EXPECT_EQ (askedKit, juce::File());
#endif

    // The folders a program names (as the editor-host tools do for tests) come first, the
    // kit in place of the checkout's.
    const auto named = namedPageFolders();
    setNamedPageFolders ({root.getChildFile ("named"), root.getChildFile ("kit")});
    const auto withNamed = UiFolderSearchPlaces::fromSystem (loopsUi);
    const auto kit = developerKitFolder();
    setNamedPageFolders (named);
    EXPECT_EQ (withNamed.namedFolder, root.getChildFile ("named"));
    EXPECT_EQ (uiFolderCandidates (loopsUi, withNamed).front().folder, root.getChildFile ("named"));
    EXPECT_EQ (kit, root.getChildFile ("kit"));
}

// A page folder of the checkout is used only where nobody but the user (or root) can have put
// files in it or swapped it: the folder and each folder above it belong to root or the user,
// and only a sticky folder above it (as /tmp) may be writable by others.
TEST (UiFolderSearchPlaces, OnlyAFolderNobodyElseCanFillIsTrusted)
{
    EXPECT_TRUE (isInTrustedPlace (juce::File ("/")));
    EXPECT_TRUE (isInTrustedPlace (juce::File ("/usr/share")));
    EXPECT_FALSE (isInTrustedPlace (juce::File ("/tmp"))) << "others may write into it";

    juce::TemporaryFile holder;
    const auto base = holder.getFile();
    ASSERT_TRUE (base.createDirectory());
    ASSERT_TRUE (isInTrustedPlace (base)) << "the system's temporary folder must be safe for this test";

    const auto folderWith = [&base] (const char* name, mode_t parentMode, mode_t folderMode)
    {
        const auto folder = base.getChildFile (name).getChildFile ("ui");
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_EQ (::chmod (folder.getParentDirectory().getFullPathName().toRawUTF8(), parentMode), 0);
        EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), folderMode), 0);
        return folder;
    };
    const struct
    {
        const char* name;
        mode_t parentMode, folderMode;
        bool trusted;
    } cases[] = {
        {"private", 0755, 0755, true},
        {"below-a-sticky-shared-folder", 01777, 0755, true},
        {"below-a-shared-folder", 0777, 0755, false},
        {"below-a-group-folder", 0775, 0755, false},
        {"itself-shared-even-if-sticky", 0755, 01777, false},
        {"itself-group-writable", 0755, 0775, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (isInTrustedPlace (folderWith (c.name, c.parentMode, c.folderMode)), c.trusted) << c.name;

    // A link is judged by where it leads.
    const auto link = base.getChildFile ("link");
    ASSERT_TRUE (base.getChildFile ("below-a-shared-folder/ui").createSymbolicLink (link, true));
    EXPECT_FALSE (isInTrustedPlace (link));
    EXPECT_FALSE (isInTrustedPlace (base.getChildFile ("missing")));

    // A folder of another user, here or above.
    const auto theirs = folderWith ("theirs", 0755, 0755);
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (theirs.getParentDirectory().getFullPathName().toRawUTF8(), 65534, 65534), 0);
        EXPECT_FALSE (isInTrustedPlace (theirs));
    }
    else
    {
        EXPECT_FALSE (isInTrustedPlace (theirs, ::geteuid() + 1));
    }
    EXPECT_TRUE (isInTrustedPlace (base.getChildFile ("private/ui"), ::geteuid()));

    for (const auto& c : cases) // let the temporary folder go
        ::chmod (base.getChildFile (c.name).getFullPathName().toRawUTF8(), 0755);
}

// The plug-in is a shared object inside its bundle: the search finds that object from an
// address inside it, whatever program loaded it, and its bundle's Contents/Resources/ui.
TEST_F (UiFolderSearch, ALoadedBundleModuleFindsItsOwnResourcesFolder)
{
    const auto bundle = root.getChildFile ("vst3/Deze Loops.vst3");
    const auto copy = bundle.getChildFile ("Contents/x86_64-linux/Deze Loops.so");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (DEZE_UI_PROBE_MODULE).copyFileTo (copy));
    makePage (bundle.getChildFile ("Contents/Resources/ui"));
    makePage (home.config().getChildFile ("Deze Audio/ui")); // a later candidate

    // Kept loaded: the module holds its own copy of JUCE's statics.
    void* handle = ::dlopen (copy.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << ::dlerror();
    using Probe = const char* (*) ();
    const auto moduleFile = reinterpret_cast<Probe> (::dlsym (handle, "dezeProbeModuleFile"));
    const auto findUiFolder = reinterpret_cast<Probe> (::dlsym (handle, "dezeProbeFindUiFolder"));
    ASSERT_NE (moduleFile, nullptr);
    ASSERT_NE (findUiFolder, nullptr);

    EXPECT_EQ (juce::String (moduleFile()), copy.getFullPathName());
    EXPECT_EQ (juce::String (findUiFolder()), bundle.getChildFile ("Contents/Resources/ui").getFullPathName());
    EXPECT_EQ (lastLogMessage(),
               "UI: Found in VST3 bundle: " + bundle.getChildFile ("Contents/Resources/ui").getFullPathName());
}
