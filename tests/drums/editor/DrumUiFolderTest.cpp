// Where the drum editor finds its page and how its resource provider serves the files:
// folders laid out by the test, candidates as the drum editor has them.
#include "drums/editor/DrumUiFolder.h"
#include "suite/editor/UiResourceProvider.h"

#include <gtest/gtest.h>

namespace
{
// A scratch folder of the test, removed afterwards.
struct Scratch
{
    Scratch()
        : root (
              juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("drums-ui-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        root.createDirectory();
    }
    ~Scratch() { root.deleteRecursively(); }

    // A page folder with an "index.html" naming `label`.
    juce::File page (const juce::String& path, const juce::String& label)
    {
        const auto folder = root.getChildFile (path);
        folder.createDirectory();
        folder.getChildFile ("index.html").replaceWithText ("<title>" + label + "</title>");
        return folder;
    }

    // An installed bundle's module file: <bundle>/Contents/x86_64-linux/Deze Drums.so.
    juce::File module (const juce::String& bundlePath)
    {
        const auto file = root.getChildFile (bundlePath).getChildFile ("Contents/x86_64-linux/Deze Drums.so");
        file.create();
        return file;
    }

    juce::File root;
};

// The drum editor's search as a release build has it, plus the working folders a
// development build adds (its checkout folder left out, so the other candidates show).
deze::UiFolderProfile searchWithWorkingFolders()
{
    auto profile = deze::drums::uiFolderProfile();
    profile.developerFolderPath = {};
    profile.workingFolderLevels = 5;
    return profile;
}
} // namespace

TEST (DrumUiFolder, ReleaseBuildsLookInTheirBundleAloneDevelopmentBuildsAlsoAroundTheWorkingFolder)
{
    const auto profile = deze::drums::uiFolderProfile();
    EXPECT_TRUE (profile.overrideVariable.isEmpty());
    EXPECT_FALSE (profile.triesMakerFolders);
    EXPECT_TRUE (profile.installedBundles.empty());
#if DEZE_DEVELOPER_BUILD
    EXPECT_TRUE (profile.developerFolderPath.endsWith ("/drums/ui")) << profile.developerFolderPath;
    EXPECT_EQ (profile.workingFolderLevels, 5);
#else
    EXPECT_TRUE (profile.developerFolderPath.isEmpty());
    EXPECT_EQ (profile.workingFolderLevels, 0);
#endif
}

TEST (DrumUiFolder, TheBundleWinsThenTheWorkingFolderAndFourFoldersAboveIt)
{
    Scratch s;
    const auto profile = searchWithWorkingFolders();
    deze::UiFolderSearchPlaces places;
    places.moduleFile = s.module ("plugins/Deze Drums.vst3");
    places.workingFolder = s.root.getChildFile ("a/b/c/d/e/host");
    places.workingFolder.createDirectory();

    // The bundle's page wins whatever the working folder holds.
    const auto bundlePage = s.page ("plugins/Deze Drums.vst3/Contents/Resources/ui", "bundle");
    s.page ("a/b/c/d/e/host/ui", "working");
    EXPECT_EQ (deze::findUiDirectory (profile, places), bundlePage);

    // Without it: the working folder's own "ui", else one of its four nearest ancestors'.
    bundlePage.deleteRecursively();
    EXPECT_EQ (deze::findUiDirectory (profile, places), s.root.getChildFile ("a/b/c/d/e/host/ui"));
    s.root.getChildFile ("a/b/c/d/e/host/ui").deleteRecursively();
    const auto fourUp = s.page ("a/b/ui", "four levels up");
    EXPECT_EQ (deze::findUiDirectory (profile, places), fourUp);
    fourUp.deleteRecursively();
    s.page ("a/ui", "five levels up");
    // Not found: the bundle's folder, which has no page.
    EXPECT_EQ (deze::findUiDirectory (profile, places), bundlePage);

    // A folder named "index.html" does not make a page folder.
    bundlePage.getChildFile ("index.html").createDirectory();
    EXPECT_EQ (deze::findUiDirectory (profile, places), bundlePage);
    EXPECT_FALSE (deze::hasIndexHtml (bundlePage));
}

TEST (DrumUiFolder, TheProviderServesTheFilesOfTheFolderItFinds)
{
    Scratch s;
    const auto ui = s.page ("ui", "drums");
    ui.getChildFile ("assets").createDirectory();
    ui.getChildFile ("assets/app.js").replaceWithText ("var a = 1;");
    ui.getChildFile ("assets/Pad.PNG").replaceWithText ("png");
    juce::TemporaryFile outside;
    outside.getFile().replaceWithText ("secret");

    // The provider over a fixed folder here; the editor's own looks the folder up per request.
    deze::UiResourceCache cache;
    const auto rules = deze::UiResourceRules::shellDefaults();
    const auto serve = [&] (const juce::String& url) { return deze::serveUiResource (rules, cache, ui, url); };
    const auto text = [] (const std::optional<deze::platform::Resource>& r)
    { return juce::String::fromUTF8 ((const char*) r->data.data(), (int) r->data.size()); };

    const struct
    {
        const char* url;
        const char* mime; // nullptr: no resource
    } cases[] = {{"", "text/html"},
                 {"/", "text/html"},
                 {"/index.html?v=2.3.3_1765800000000", "text/html"},
                 {"/assets/app.js?x#y", "text/javascript"},
                 {"/assets/Pad.PNG", "image/png"},
                 {"/assets", nullptr},
                 {"/missing.css", nullptr},
                 {"/../ui/index.html", nullptr},
                 {"/assets/../index.html", nullptr},
                 {"/..%2Fsecret", nullptr}};
    for (const auto& c : cases)
    {
        const auto resource = serve (c.url);
        ASSERT_EQ (resource.has_value(), c.mime != nullptr) << c.url;
        if (resource)
        {
            EXPECT_EQ (resource->mimeType, c.mime) << c.url;
        }
    }
    // A file changed on disk is read again; one rewritten with the same size and time is not.
    // (Times set here are whole seconds: the file system keeps no finer time JUCE can set.)
    const auto js = ui.getChildFile ("assets/app.js");
    const juce::Time time (juce::Time::currentTimeMillis() / 1000 * 1000 - 60000);
    js.setLastModificationTime (time);
    EXPECT_EQ (text (serve ("/assets/app.js")), "var a = 1;");
    js.replaceWithText ("var b = 2;");
    js.setLastModificationTime (time);
    EXPECT_EQ (text (serve ("/assets/app.js")), "var a = 1;") << "same size and time: from the cache";
    js.setLastModificationTime (time + juce::RelativeTime::seconds (5));
    EXPECT_EQ (text (serve ("/assets/app.js")), "var b = 2;");
    js.replaceWithText ("var longer = 3;");
    js.setLastModificationTime (time + juce::RelativeTime::seconds (5));
    EXPECT_EQ (text (serve ("/assets/app.js")), "var longer = 3;");
}

TEST (DrumUiFolder, TheEditorsProviderLooksTheFolderUpForEachRequest)
{
    Scratch s;
    deze::UiFolderSearchPlaces places;
    places.moduleFile = s.module ("Deze Drums.vst3");
    const auto profile = searchWithWorkingFolders();
    const auto provider = deze::drums::makeUiResourceProvider ([&] { return deze::findUiDirectory (profile, places); });

    // No page anywhere: nothing, so the browser shows an empty page on the background colour.
    EXPECT_FALSE (provider ("/").has_value());

    // A page installed while the window is open is found by the next request; deleted, it is
    // gone; restored, it serves again.
    const auto ui = s.page ("Deze Drums.vst3/Contents/Resources/ui", "drums");
    ASSERT_TRUE (provider ("/").has_value());
    ui.deleteRecursively();
    EXPECT_FALSE (provider ("/").has_value());
    EXPECT_FALSE (provider ("/index.html").has_value());
    s.page ("Deze Drums.vst3/Contents/Resources/ui", "drums again");
    const auto again = provider ("/index.html");
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) again->data.data(), (int) again->data.size()),
               "<title>drums again</title>");
}
